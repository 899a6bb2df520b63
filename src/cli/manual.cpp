#include "manual.h"

#include "command.h"

#include <QStringList>

namespace tolvan::cli {

namespace {

// Every "-" is written as the minus sign (\-), which man renders as an ASCII hyphen-minus, so that
// an option can be copied, and at which groff never breaks a line: "--no-menu-entry" stays whole,
// and so does a hyphenated word such as "re-pack", which a wide terminal would otherwise break
// after its hyphen.
QString roffEscape(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\e");
        else if (c == QLatin1Char('-'))
            out += QStringLiteral("\\-");
        else
            out += c;
    }
    return out;
}

// A text line that starts with "." or "'" would be read as a request.
QString textLine(const QString& line)
{
    if (line.startsWith(QLatin1Char('.')) || line.startsWith(QLatin1Char('\'')))
        return QStringLiteral("\\&") + line;
    return line;
}

// "-0, --null" or "--name NAME": the option's names in bold, its value in italics.
QString optionTag(const QString& term)
{
    QStringList words;
    for (const QString& word : term.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1Char('-'))) {
            QString name = word;
            const bool comma = name.endsWith(QLatin1Char(','));
            if (comma)
                name.chop(1);
            words.append(QStringLiteral("\\fB") + roffEscape(name) + QStringLiteral("\\fR")
                + (comma ? QStringLiteral(",") : QString()));
        } else {
            words.append(QStringLiteral("\\fI") + roffEscape(word) + QStringLiteral("\\fR"));
        }
    }
    return textLine(words.join(QLatin1Char(' ')));
}

// "pack EXE [--name NAME]": the command's name in bold, the rest as it is.
QString usageTag(const QString& usage)
{
    const qsizetype space = usage.indexOf(QLatin1Char(' '));
    const QString name = space < 0 ? usage : usage.left(space);
    const QString rest = space < 0 ? QString() : usage.mid(space);
    return textLine(QStringLiteral("\\fB") + roffEscape(name) + QStringLiteral("\\fR") + roffEscape(rest));
}

QString header(const QString& title, const QString& summary, const ManualFacts& facts)
{
    return QStringLiteral(".\\\" Made at build time from the program's own help texts; edit those instead.\n")
        + QStringLiteral(".TH ") + title.toUpper() + QStringLiteral(" 1 \"") + facts.date
        + QStringLiteral("\" \"TolvanPacker ") + facts.version
        + QStringLiteral("\" \"User Commands\"\n")
        // Words stay whole, so that what the page says can be searched for as the help says it.
        + QStringLiteral(".nh\n.SH NAME\n") + title + QStringLiteral(" \\- ") + roffEscape(summary)
        + QStringLiteral("\n");
}

QString entries(const QList<HelpEntry>& list, QString (*tag)(const QString&))
{
    QString out;
    for (const HelpEntry& entry : list)
        out += QStringLiteral(".TP\n") + tag(entry.term) + QLatin1Char('\n') + roffParagraphs(entry.text);
    return out;
}

// The files and environment both programs share.
QList<HelpEntry> sharedFiles()
{
    return {
        { QStringLiteral("~/Desktop/NAME.app"), QStringLiteral("a packed app") },
        { QStringLiteral("~/Library/Application Support/TolvanPacker/prefixes/NAME"),
            QStringLiteral("the app's Wine prefix, kept when the app is packed again") },
        { QStringLiteral("~/Library/Application Support/TolvanPacker/templates/KEY"),
            QStringLiteral("the prefix that new prefixes of one Wine build are copied from (cloned where the file\n"
                           "system can share blocks); made once by Wine, made again when the Wine changes") },
        { QStringLiteral("~/Library/Application Support/TolvanPacker/logs/NAME.log"),
            QStringLiteral("the log of the app's last run; NAME.log.1 to NAME.log.4 are the runs before, NAME.state\n"
                           "says how the last run stands") },
        { QStringLiteral("~/Library/Application Support/TolvanPacker/icons/NAME.png"),
            QStringLiteral("the program's icon, stored when it was packed") },
        { QStringLiteral("$XDG_DATA_HOME/applications/tolvanpacker-ID.desktop"),
            QStringLiteral("the app's menu entry") },
        { QStringLiteral("~/TolvanBottles/Steam Tolvan"), QStringLiteral("the Wine prefix of Steam Online") },
    };
}

QList<HelpEntry> sharedEnvironment()
{
    return {
        { QStringLiteral("HOME"),
            QStringLiteral("the home folder, which holds the Desktop and TolvanPacker's folders") },
        { QStringLiteral("XDG_DATA_HOME"),
            QStringLiteral("where menu entries (applications) and the trash (Trash) are; ~/.local/share when unset") },
        { QStringLiteral("TMPDIR"),
            QStringLiteral("where a download is checked, in a private folder removed afterwards; /tmp when unset") },
    };
}

QString fileTag(const QString& path)
{
    return textLine(QStringLiteral("\\fI") + roffEscape(path) + QStringLiteral("\\fR"));
}

QString variableTag(const QString& name)
{
    return textLine(QStringLiteral("\\fB") + roffEscape(name) + QStringLiteral("\\fR"));
}

// A shell word list: names are plain ASCII words, so no quoting is needed beyond the
// single quotes around the list.
QString words(const QStringList& list)
{
    return QLatin1Char('\'') + list.join(QLatin1Char(' ')) + QLatin1Char('\'');
}

QString operandName(Operand operand)
{
    switch (operand) {
    case Operand::None:
        return QStringLiteral("none");
    case Operand::App:
        return QStringLiteral("app");
    case Operand::Executable:
        return QStringLiteral("executable");
    case Operand::Bundle:
        return QStringLiteral("bundle");
    }
    return QStringLiteral("none");
}

QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

} // namespace

QString roffParagraphs(const QString& text)
{
    QString out;
    const QStringList paragraphs = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            out += QStringLiteral(".IP\n");
        QStringList lines = paragraphs.at(i).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString& line : lines)
            line = line.trimmed();
        out += textLine(roffEscape(lines.join(QLatin1Char(' ')))) + QLatin1Char('\n');
    }
    return out;
}

QString tolvanpackManual(const CommandLine& commandLine, const ManualFacts& facts)
{
    QString page = header(QStringLiteral("tolvanpack"),
        QStringLiteral("pack Windows executables into app bundles that run under Wine"), facts);
    page += QStringLiteral(".SH SYNOPSIS\n.nf\n\\fBtolvanpack\\fR COMMAND [ARGUMENTS]\n");
    for (const auto& command : commandLine.commands())
        page += QStringLiteral("\\fBtolvanpack\\fR ") + roffEscape(command->usage()) + QLatin1Char('\n');
    page += QStringLiteral("\\fBtolvanpack\\fR ") + roffEscape(CommandLine::helpCommand().term) + QLatin1Char('\n');
    page += QStringLiteral("\\fBtolvanpack\\fR \\-\\-help | \\-\\-version\n.fi\n");
    page += QStringLiteral(".SH DESCRIPTION\n") + roffParagraphs(CommandLine::introduction());

    page += QStringLiteral(".SH COMMANDS\n");
    for (const auto& command : commandLine.commands()) {
        page += QStringLiteral(".TP\n") + usageTag(command->usage()) + QLatin1Char('\n');
        page += roffParagraphs(command->description());
        page += QStringLiteral(".RS\n") + entries(CommandLine::optionEntries(*command), optionTag)
            + QStringLiteral(".RE\n");
    }
    page += entries({ CommandLine::helpCommand() }, usageTag);
    page += QStringLiteral(".SH OPTIONS\n") + entries(CommandLine::globalOptions(), optionTag);
    page += QStringLiteral(".SH EXIT STATUS\n") + roffParagraphs(CommandLine::exitStatus());
    page += QStringLiteral(".SH ENVIRONMENT\n") + entries(sharedEnvironment(), variableTag);
    QList<HelpEntry> files = sharedFiles();
    files.append({ facts.runHelper, QStringLiteral("the helper that starts a packed app and keeps its log") });
    page += QStringLiteral(".SH FILES\n") + entries(files, fileTag);
    page += QStringLiteral(".SH SEE ALSO\n.BR tolvanpacker (1),\n.BR wine (1),\n.BR winecfg (1)\n");
    return page;
}

QString tolvanpackerManual(const ManualFacts& facts)
{
    QString page = header(QStringLiteral("tolvanpacker"),
        QStringLiteral("the window that packs Windows executables into app bundles for Wine"), facts);
    page += QStringLiteral(".SH SYNOPSIS\n") + usageTag(WindowHelp::usage()) + QLatin1Char('\n');
    page += QStringLiteral(".SH DESCRIPTION\n") + roffParagraphs(WindowHelp::description());
    page += QStringLiteral(".SH OPTIONS\n") + entries(WindowHelp::options(), optionTag);
    page += QStringLiteral(".SH EXIT STATUS\n") + roffParagraphs(WindowHelp::exitStatus());
    QList<HelpEntry> environment = {
        { QStringLiteral("DISPLAY"), QStringLiteral("the X11 display the window opens on") },
        { QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("the Wayland display the window opens on") },
        { QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("the Qt platform to use, such as xcb or wayland") },
    };
    environment.append(sharedEnvironment());
    page += QStringLiteral(".SH ENVIRONMENT\n") + entries(environment, variableTag);
    QList<HelpEntry> files = sharedFiles();
    files.append({ QStringLiteral("$XDG_RUNTIME_DIR/tolvanpacker/window-UID-DISPLAY"),
        QStringLiteral("the socket through which a later start hands its PATH to the window open on that display, in "
                       "a folder only the user can enter") });
    page += QStringLiteral(".SH FILES\n") + entries(files, fileTag);
    page += QStringLiteral(".SH SEE ALSO\n.BR tolvanpack (1),\n.BR wine (1)\n");
    return page;
}

QString bashCompletion(const CommandLine& commandLine, const QString& completionTemplate)
{
    QStringList names;
    QString describe = QStringLiteral("_tolvanpack_describe()\n{\n    case $1 in\n");
    QString choices = QStringLiteral("_tolvanpack_choices()\n{\n    case $1 in\n");
    for (const auto& command : commandLine.commands()) {
        names.append(command->name());
        QStringList options;
        QStringList valued;
        QList<QCommandLineOption> all = command->options();
        all.append(QCommandLineOption({ QStringLiteral("h"), QStringLiteral("help") }, QString()));
        for (const QCommandLineOption& option : std::as_const(all)) {
            for (const QString& name : option.names()) {
                options.append(dashed(name));
                if (!option.valueName().isEmpty())
                    valued.append(dashed(name));
                const QStringList values = command->choicesFor(name);
                if (!values.isEmpty())
                    choices += QStringLiteral("        '") + command->name() + QLatin1Char(' ') + dashed(name)
                        + QStringLiteral("') values=") + words(values) + QStringLiteral(" ;;\n");
            }
        }
        describe += QStringLiteral("        ") + command->name() + QStringLiteral(")\n            options=")
            + words(options) + QStringLiteral("\n            valued=") + words(valued)
            + QStringLiteral("\n            operand=") + operandName(command->operand())
            + QStringLiteral("\n            passes_on=")
            + (command->passesArgumentsOn() ? QStringLiteral("1") : QStringLiteral("0"))
            + QStringLiteral("\n            ;;\n");
    }
    describe += QStringLiteral("        *) return 1 ;;\n    esac\n}\n");
    choices += QStringLiteral("        *) values= ;;\n    esac\n}\n");

    QString table = QStringLiteral("# The commands of tolvanpack and, for each, what it takes. The caller's locals\n"
                                   "# options, valued, operand and passes_on (values) are set.\n");
    table += QStringLiteral("_tolvanpack_commands=") + words(names) + QStringLiteral("\n\n");
    table += describe + QLatin1Char('\n') + choices;
    QString script = completionTemplate;
    return script.replace(QStringLiteral("@COMMAND_TABLE@\n"), table);
}

} // namespace tolvan::cli
