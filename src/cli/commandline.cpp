#include "command.h"

#include "output.h"

namespace tolvan::cli {

namespace {

const QString kHelpOption = QStringLiteral("help");

QString optionTerm(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
    QString term = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        term += QLatin1Char(' ') + option.valueName();
    return term;
}

QCommandLineOption helpOption()
{
    return QCommandLineOption({ QStringLiteral("h"), kHelpOption }, QStringLiteral("show this help and exit"));
}

// The argument as the user typed it, for an option QCommandLineParser reports by name only.
QString typedOption(const QStringList& arguments, const QString& name)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            break;
        for (const QString& dashes : { QStringLiteral("--"), QStringLiteral("-") }) {
            const QString form = dashes + name;
            if (argument == form || argument.startsWith(form + QLatin1Char('=')))
                return form;
        }
    }
    return QStringLiteral("--") + name;
}

} // namespace

CommandLine::CommandLine()
{
    m_commands.push_back(makePackCommand());
    m_commands.push_back(makeListCommand());
    m_commands.push_back(makeWineCommand());
    m_commands.push_back(makeLaunchCommand());
    m_commands.push_back(makeSteamCommand());
    m_commands.push_back(makeLogCommand());
    m_commands.push_back(makeStopCommand());
    m_commands.push_back(makeWinecfgCommand());
    m_commands.push_back(makeSettingsCommand());
    m_commands.push_back(makeRemoveCommand());
    m_commands.push_back(makeAdoptCommand());
    m_commands.push_back(makeInstallCommand());
    m_commands.push_back(makeProgramsCommand());
    m_commands.push_back(makeAddCommand());
    m_commands.push_back(makeExportCommand());
    m_commands.push_back(makeImportCommand());
    m_commands.push_back(makeCheckCommand());
}

const Command* CommandLine::find(const QString& name) const
{
    for (const auto& command : m_commands) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

QString CommandLine::introduction()
{
    return QStringLiteral("Turns a Windows executable into an app bundle on the Desktop that runs it under Wine.");
}

QList<HelpEntry> CommandLine::globalOptions()
{
    return {
        { QStringLiteral("-h, --help"), QStringLiteral("show this help and exit") },
        { QStringLiteral("-v, --version"), QStringLiteral("show the version and exit") },
    };
}

HelpEntry CommandLine::helpCommand()
{
    return { QStringLiteral("help COMMAND"), QStringLiteral("show the help of one command") };
}

QList<HelpEntry> CommandLine::optionEntries(const Command& command)
{
    QList<QCommandLineOption> options = command.options();
    options.append(helpOption());
    QList<HelpEntry> entries;
    for (const QCommandLineOption& option : std::as_const(options))
        entries.append({ optionTerm(option), option.description() });
    return entries;
}

QString CommandLine::exitStatus()
{
    return QStringLiteral("Exit status: 0 when the command did what was asked, 1 when it failed, 2 on bad input.");
}

QString CommandLine::overview() const
{
    QString text = QStringLiteral("Usage: tolvanpack COMMAND [ARGUMENTS]\n\n") + introduction()
        + QStringLiteral("\n\nCommands:\n");
    for (const auto& command : m_commands)
        text += formatHelpEntry({ command->usage(), command->summary() });
    text += formatHelpEntry(helpCommand());
    text += QStringLiteral("\nOptions:\n");
    for (const HelpEntry& option : globalOptions())
        text += formatHelpEntry(option);
    text += QLatin1Char('\n') + exitStatus() + QLatin1Char('\n');
    return text;
}

QString CommandLine::helpFor(const Command& command) const
{
    QString text = QStringLiteral("Usage: tolvanpack ") + command.usage() + QStringLiteral("\n\n");
    text += command.description() + QStringLiteral("\n\nOptions:\n");
    for (const HelpEntry& option : optionEntries(command))
        text += formatHelpEntry(option);
    text += QLatin1Char('\n') + exitStatus() + QLatin1Char('\n');
    return text;
}

int CommandLine::run(QStringList arguments)
{
    if (arguments.isEmpty()) {
        std::fputs(qPrintable(overview()), stderr);
        return kBadInput;
    }
    const QString name = arguments.takeFirst();
    if (name == QLatin1String("-h") || name == QLatin1String("--help") || name == QLatin1String("help")) {
        // "help help" asks about help itself, which the overview explains.
        if (name == QLatin1String("help") && arguments == QStringList { QStringLiteral("help") }) {
            printBytes(stdout, overview().toUtf8());
            return kOk;
        }
        if (name == QLatin1String("help") && !arguments.isEmpty()) {
            const Command* command = find(arguments.first());
            if (!command || arguments.size() > 1)
                return badInput(QStringLiteral("help takes one command name (try tolvanpack --help)"));
            printBytes(stdout, helpFor(*command).toUtf8());
            return kOk;
        }
        printBytes(stdout, overview().toUtf8());
        return kOk;
    }
    if (name == QLatin1String("-v") || name == QLatin1String("--version")) {
        printLine(stdout, QStringLiteral("tolvanpack " TOLVAN_VERSION));
        return kOk;
    }
    Command* command = nullptr;
    for (const auto& candidate : m_commands) {
        if (candidate->name() == name)
            command = candidate.get();
    }
    if (!command)
        return badInput(QStringLiteral("unknown command \"") + name + QStringLiteral("\" (try tolvanpack --help)"));

    QStringList passedOn;
    if (command->passesArgumentsOn()) {
        const qsizetype dashes = arguments.indexOf(QStringLiteral("--"));
        if (dashes >= 0) {
            passedOn = arguments.mid(dashes + 1);
            arguments = arguments.first(dashes);
        }
    }

    QCommandLineParser parser;
    // One dash or two mean the same, and "-abc" is one option rather than three: the commands
    // have few options, and a clustered reading would turn a mistyped name into other options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(helpOption());
    for (const QCommandLineOption& option : command->options())
        parser.addOption(option);
    // The parser reads its first argument as the program name.
    if (!parser.parse(QStringList { QStringLiteral("tolvanpack") } + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return badInput(QStringLiteral("unknown option ") + typedOption(arguments, unknown.first())
                + QStringLiteral(" for ") + name);
        // The only other failure is an option without its value, which can only be the last one.
        for (const QCommandLineOption& option : command->options()) {
            if (option.valueName().isEmpty())
                continue;
            for (const QString& optionName : option.names()) {
                const QString& last = arguments.last();
                if (last == QStringLiteral("--") + optionName || last == QStringLiteral("-") + optionName)
                    return badInput(command->missingValue(optionName));
            }
        }
        return badInput(parser.errorText());
    }
    if (parser.isSet(kHelpOption)) {
        printBytes(stdout, helpFor(*command).toUtf8());
        return kOk;
    }
    return command->execute(Invocation { parser, parser.positionalArguments(), passedOn });
}

} // namespace tolvan::cli
