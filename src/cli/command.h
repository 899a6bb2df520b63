#pragma once

#include "base/helptext.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tolvan::cli {

// Exit statuses of tolvanpack, the same for every command.
constexpr int kOk = 0; // the command did what was asked
constexpr int kFailed = 1; // it tried and failed
constexpr int kBadInput = 2; // it was asked something it cannot do

// What a command's argument is, so that a shell can complete it.
enum class Operand {
    None, // no argument
    App, // a packed app: its name on the Desktop, or a path to its bundle
    Executable, // a Windows executable
    Bundle, // a path to an app bundle (a folder)
};

// What a command is given: its options as parsed, its positional arguments, and, for a command
// that passes arguments on, everything after the first "--" untouched.
struct Invocation {
    const QCommandLineParser& parser;
    QStringList positional;
    QStringList passedOn;
};

// One subcommand: its name, its options, its help, and what it does. A command is a small class
// that parses, calls the use case and prints; it lives in a file of its own, or beside the
// commands it shares its work with (stop and winecfg, programs and add). The registry
// (CommandLine) parses the arguments with QCommandLineParser, answers --help from these texts,
// and calls execute() with the result.
class Command {
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // The usage after "tolvanpack ", such as "launch BUNDLE [--wait] [-- ARGS...]".
    virtual QString usage() const = 0;
    // A line or two for the list of commands in `tolvanpack --help`.
    virtual QString summary() const = 0;
    // The text under the usage in `tolvanpack help NAME`; the summary unless a command says more.
    virtual QString description() const { return summary(); }
    // The command's own options; -h/--help comes with every command.
    virtual QList<QCommandLineOption> options() const { return {}; }
    // What the command's argument names.
    virtual Operand operand() const { return Operand::None; }
    // The values an option takes, when they are a fixed few (for shell completion).
    virtual QStringList choicesFor(const QString& optionName) const
    {
        Q_UNUSED(optionName);
        return {};
    }
    // Whether arguments after "--" are handed on as they are rather than parsed.
    virtual bool passesArgumentsOn() const { return false; }
    // The error for an option given without its value, without the "tolvanpack: " prefix.
    virtual QString missingValue(const QString& optionName) const
    {
        return QStringLiteral("--") + optionName + QStringLiteral(" needs a value");
    }

    // Runs the command; returns its exit status. Errors are printed here, on stderr.
    virtual int execute(const Invocation& call) = 0;
};

// Every command of tolvanpack, and the front end that picks one from the arguments.
class CommandLine {
public:
    CommandLine();

    // Runs tolvanpack with arguments (without the program name), decoded byte for byte from
    // the raw command line. Returns the exit status.
    int run(QStringList arguments);

    const Command* find(const QString& name) const;
    const std::vector<std::unique_ptr<Command>>& commands() const { return m_commands; }
    QString overview() const;
    QString helpFor(const Command& command) const;

    // The pieces of the help texts, which the manual pages are made of too.
    static QString introduction();
    static QList<HelpEntry> globalOptions();
    static HelpEntry helpCommand();
    static QList<HelpEntry> optionEntries(const Command& command);
    static QString exitStatus();

private:
    std::vector<std::unique_ptr<Command>> m_commands;
};

// The commands, defined in the files of their names (stop and winecfg in winetools.cpp, add in
// programs.cpp).
std::unique_ptr<Command> makePackCommand();
std::unique_ptr<Command> makeListCommand();
std::unique_ptr<Command> makeWineCommand();
std::unique_ptr<Command> makeLaunchCommand();
std::unique_ptr<Command> makeSteamCommand();
std::unique_ptr<Command> makeLogCommand();
std::unique_ptr<Command> makeStopCommand();
std::unique_ptr<Command> makeWinecfgCommand();
std::unique_ptr<Command> makeRemoveCommand();
std::unique_ptr<Command> makeAdoptCommand();
std::unique_ptr<Command> makeSettingsCommand();
std::unique_ptr<Command> makeInstallCommand();
std::unique_ptr<Command> makeProgramsCommand();
std::unique_ptr<Command> makeAddCommand();
std::unique_ptr<Command> makeExportCommand();
std::unique_ptr<Command> makeImportCommand();
std::unique_ptr<Command> makeCheckCommand();

} // namespace tolvan::cli
