/*
 * Builds the help text of the window program from separate pieces. text() joins usage,
 * description, options and exit status in that order, and formatHelpEntry lays out each option in
 * two columns. The pieces carry neither the heading before them nor a line feed at their end, so
 * text() supplies both; a formatted entry does end its own line.
 */
#include "base/helptext.h"

namespace tolvan {

namespace {

// Width of the term column, counted after the two leading spaces and including the gap before the
// text.
constexpr qsizetype kTermWidth = 17;

} // namespace

QString formatHelpEntry(const HelpEntry& entry)
{
    // The text starts 19 characters in: two leading spaces plus the 17 of the term column.
    const QString indent(kTermWidth + 2, QLatin1Char(' '));
    QString line = QStringLiteral("  ") + entry.term;
    // Keeps at least two spaces between term and text. "-v, --version" has 13 characters and gets
    // 4 spaces, while a term of 16 would leave a single space, so its text moves to the next line.
    if (entry.term.size() <= kTermWidth - 2)
        line += QString(kTermWidth - entry.term.size(), QLatin1Char(' '));
    else
        line += QLatin1Char('\n') + indent;
    // Works on a copy, as the entry is const. Each line break in the text is followed by the
    // indent, which keeps later lines in the column.
    line += QString(entry.text).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
    return line + QLatin1Char('\n');
}

QString WindowHelp::usage()
{
    return QStringLiteral("tolvanpacker [--help | --version] [[--] PATH]");
}

QString WindowHelp::description()
{
    // Printed as it stands, with no wrapping later, so a changed sentence needs its line breaks
    // set again by hand.
    return QStringLiteral("Opens the TolvanPacker window. Drop a Windows executable on it (or click the drop zone to\n"
                          "pick one), choose the packing mode with the tabs (DX12 Metal or Classic) and press\n"
                          "Pack .exe -> .app: the app bundle NAME.app is written to the Desktop and runs the program\n"
                          "under Wine, in a Wine prefix of its own. Dropping an existing .app adopts it into the\n"
                          "Library instead. The Steam Online tab runs the Windows Steam client in a Wine prefix of\n"
                          "its own; the Library tab lists the packed apps on the Desktop and starts them.\n"
                          "\n"
                          "With PATH the window opens with it chosen, exactly as if it had been dropped: a setup\n"
                          "program is offered for installing, a program with what its pack will take, a folder\n"
                          "with its programs, a .app adopted. A PATH that does not exist or cannot be read is\n"
                          "reported in the window. One window serves each user and display: a later\n"
                          "tolvanpacker hands its PATH to the window already open, brings it to the front and\n"
                          "exits; file managers offer TolvanPacker in \"Open With\" for Windows programs and\n"
                          "installers this way.\n"
                          "\n"
                          "The window needs a display: without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM it says so\n"
                          "in one line and exits. Qt's own options, such as -platform NAME, are accepted as well.\n"
                          "The same work is done without a window by tolvanpack.");
}

QList<HelpEntry> WindowHelp::options()
{
    // Printed in this order. The second line of the PATH text gets its indent from
    // formatHelpEntry, so it has none here.
    return {
        { QStringLiteral("-h, --help"), QStringLiteral("show this help and exit") },
        { QStringLiteral("-v, --version"), QStringLiteral("show the version and exit") },
        { QStringLiteral("PATH"),
            QStringLiteral("a Windows program or setup (.exe, .msi), a folder or a .app to open as a drop;\n"
                           "a file:// URL is taken too. Put -- before a PATH that begins with -") },
    };
}

QString WindowHelp::exitStatus()
{
    return QStringLiteral("Exit status: 0 when the window was closed or a window already open took PATH, 1 when it\n"
                          "could not open (no display, no home folder), 2 for arguments it cannot use.");
}

QString WindowHelp::text()
{
    QString text = QStringLiteral("Usage: ") + usage() + QStringLiteral("\n\n") + description();
    text += QStringLiteral("\n\nOptions:\n");
    for (const HelpEntry& option : options())
        text += formatHelpEntry(option);
    // The last option has already ended its line, so one line feed is enough for the blank line
    // before the exit status.
    text += QLatin1Char('\n') + exitStatus() + QLatin1Char('\n');
    return text;
}

} // namespace tolvan
