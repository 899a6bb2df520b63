/*
 * Builds the plain-text help of the tolvanpacker command. WindowHelp::text() joins the usage line,
 * description, option list and exit status, with a blank line between the parts. Each option
 * passes through formatHelpEntry(), which sets it in two columns. No state is kept, so the calls
 * can come in any order.
 */
#include "helptext.h"

namespace tolvan {

namespace {

// Counts the term and the gap after it but not the two leading blanks, so descriptions start after
// 17 + 2 = 19 characters.
constexpr qsizetype kTermWidth = 17;

} // namespace

QString formatHelpEntry(const HelpEntry& entry)
{
    const QString indent(kTermWidth + 2, QLatin1Char(' '));
    QString line = QStringLiteral("  ") + entry.term;
    // At least two blanks must follow the term: "-h, --help" has 10 characters and gets 7, while
    // one of 16 pushes its description onto the next line.
    if (entry.term.size() <= kTermWidth - 2)
        line += QString(kTermWidth - entry.term.size(), QLatin1Char(' '));
    else
        line += QLatin1Char('\n') + indent;
    // replace() edits in place, so it works on a copy of the const entry's text.
    line += QString(entry.text).replace(QLatin1Char('\n'), QLatin1Char('\n') + indent);
    return line + QLatin1Char('\n');
}

QString WindowHelp::usage()
{
    return QStringLiteral("tolvanpacker [--help | --version]");
}

QString WindowHelp::description()
{
    return QStringLiteral("Opens the TolvanPacker window. Drop a Windows executable on it (or click the drop zone to\n"
                          "pick one), choose the packing mode with the tabs (DX12 Metal or Classic) and press\n"
                          "Pack .exe -> .app: the app bundle NAME.app is written to the Desktop and runs the program\n"
                          "under Wine, in a Wine prefix of its own. Dropping an existing .app adopts it into the\n"
                          "Library instead. The Steam Online tab runs the Windows Steam client in a Wine prefix of\n"
                          "its own; the Library tab lists the packed apps on the Desktop and starts them.\n"
                          "\n"
                          "The window needs a display: without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM it says so\n"
                          "in one line and exits. Qt's own options, such as -platform NAME, are accepted as well.\n"
                          "The same work is done without a window by tolvanpack.");
}

QList<HelpEntry> WindowHelp::options()
{
    return {
        { QStringLiteral("-h, --help"), QStringLiteral("show this help and exit") },
        { QStringLiteral("-v, --version"), QStringLiteral("show the version and exit") },
    };
}

QString WindowHelp::exitStatus()
{
    return QStringLiteral("Exit status: 0 when the window was closed, 1 when it could not open (no display, no home\n"
                          "folder).");
}

QString WindowHelp::text()
{
    QString text = QStringLiteral("Usage: ") + usage() + QStringLiteral("\n\n") + description();
    text += QStringLiteral("\n\nOptions:\n");
    for (const HelpEntry& option : options())
        text += formatHelpEntry(option);
    // The last option already ended its own line, so one newline here is enough for a blank line.
    text += QLatin1Char('\n') + exitStatus() + QLatin1Char('\n');
    return text;
}

} // namespace tolvan
