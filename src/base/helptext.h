#pragma once

#include <QList>
#include <QString>

namespace tolvan {

// One line of a list in a help text: an option or a command, and what it does.
struct HelpEntry {
    QString term; // "-n, --name NAME", "pack EXE [--name NAME]"
    QString text; // may hold line breaks
};

// "  term" with its text beside it in one column; a term too wide for the column gets the text
// on the lines below. Every line of text is indented to the column. Ends with a line feed.
QString formatHelpEntry(const HelpEntry& entry);

// The help of tolvanpacker, the window. `tolvanpacker --help` prints it and its manual page is
// made from the same pieces, so the two say the same.
struct WindowHelp {
    static QString usage(); // after "Usage: "
    static QString description(); // paragraphs separated by blank lines, lines broken by hand
    static QList<HelpEntry> options();
    static QString exitStatus();
    // The whole text, as printed.
    static QString text();
};

} // namespace tolvan
