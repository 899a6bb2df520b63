#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "statusecho.h"
#include "stoponsignals.h"

#include "base/fsname.h"
#include "core/packing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvan::cli {

namespace {

// The arguments as one Windows command line would carry them, for people to read.
QString joinedArguments(const QStringList& arguments)
{
    QStringList words;
    for (const QString& argument : arguments)
        words << (argument.isEmpty() || argument.contains(QLatin1Char(' '))
                ? QLatin1Char('"') + argument + QLatin1Char('"')
                : argument);
    return words.join(QLatin1Char(' '));
}

class ProgramsCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("programs"); }
    QString usage() const override { return QStringLiteral("programs NAME [-0 | --json]"); }
    QString summary() const override { return QStringLiteral("list the programs installed in an app's Wine prefix"); }
    QString description() const override
    {
        return QStringLiteral(
            "Lists the programs found in the Wine prefix of the app NAME: what the shortcuts of its Start\n"
            "Menu and Desktop folders start, then the executables in drive_c that no shortcut names,\n"
            "leaving out uninstallers, setup, update and crash-report helpers and Wine's own programs.\n"
            "Each line gives the name (as tolvanpack add takes it), the path in the prefix, and the\n"
            "arguments; a target outside the prefix is marked so, and so is a shortcut's working folder\n"
            "outside drive_c, which is not used (the program starts in its own folder). With -0 each\n"
            "program is its name, its path, the number of its arguments and then each argument, every\n"
            "one ended by a NUL byte (so an empty argument is one too). With --json: a JSON array of\n"
            "objects (name, path, windowsPath, arguments, workingDirectory, menuFolder, fromShortcut,\n"
            "missing, outside).");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption({ QStringLiteral("0"), QStringLiteral("null") },
                     QStringLiteral("fields ended by NUL bytes instead of columns")),
            QCommandLineOption(QStringLiteral("json"), QStringLiteral("print a JSON array, for tools")) };
    }

    int execute(const Invocation& call) override
    {
        const bool json = call.parser.isSet(QStringLiteral("json"));
        if (json && call.parser.isSet(QStringLiteral("null")))
            return badInput(QStringLiteral("--json and -0 are two ways of printing; give one"));
        const OneApp app = oneExistingApp(call, QStringLiteral("programs NAME"));
        if (!app)
            return app.status;
        const Result<QList<PrefixProgram>> found = app.session->library().programsOf(app.bundle);
        if (!found)
            return failed(call.positional.first() + QStringLiteral(": ") + found.error().reason);
        const QList<PrefixProgram>& programs = *found;
        if (json) {
            QJsonArray listed;
            for (const PrefixProgram& program : programs)
                listed.append(QJsonObject { { QStringLiteral("name"), program.name },
                    { QStringLiteral("path"), program.path }, { QStringLiteral("windowsPath"), program.windowsPath },
                    { QStringLiteral("arguments"), QJsonArray::fromStringList(program.arguments) },
                    { QStringLiteral("workingDirectory"), program.workingDirectory },
                    { QStringLiteral("menuFolder"), program.menuFolder },
                    { QStringLiteral("fromShortcut"), program.fromShortcut },
                    { QStringLiteral("missing"), program.missing }, { QStringLiteral("outside"), program.outside } });
            printBytes(stdout, QJsonDocument(listed).toJson(QJsonDocument::Indented));
            return kOk;
        }
        if (call.parser.isSet(QStringLiteral("null"))) {
            // The count first: an empty argument is a field like any other.
            QByteArray out;
            for (const PrefixProgram& program : programs) {
                out += encodeFsName(program.name) + '\0' + encodeFsName(program.path) + '\0'
                    + QByteArray::number(program.arguments.size()) + '\0';
                for (const QString& argument : program.arguments)
                    out += encodeFsName(argument) + '\0';
            }
            printBytes(stdout, out);
            return kOk;
        }
        for (const PrefixProgram& program : programs) {
            QString line = shownText(program.name) + QLatin1Char('\t') + shownText(program.windowsPath);
            if (program.missing)
                line += QStringLiteral(" (missing)");
            else if (program.outside)
                line += QStringLiteral(" (outside the prefix: ") + shownText(program.path) + QLatin1Char(')');
            if (!program.workingDirectorySetAside.isEmpty())
                line += QStringLiteral(" (starts in its own folder, not in the shortcut's ")
                    + shownText(program.workingDirectorySetAside) + QStringLiteral(", which is outside the prefix)");
            line += QLatin1Char('\t') + shownText(joinedArguments(program.arguments));
            printLine(stdout, line);
        }
        return kOk;
    }
};

class AddCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("add"); }
    QString usage() const override { return QStringLiteral("add NAME PROGRAM [--name NEWNAME]"); }
    QString summary() const override
    {
        return QStringLiteral("write one more app for a program in an app's Wine prefix");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Writes one more app on the Desktop for PROGRAM, a program in the Wine prefix of the app\n"
            "NAME, named as tolvanpack programs NAME prints it. The new app is \"NAME - PROGRAM.app\"\n"
            "unless --name says otherwise; it shares NAME's prefix, Wine and mode, and starts the\n"
            "program where it lies in the prefix, from its working folder, with the shortcut's\n"
            "arguments. Removing one of the apps keeps the prefix while another uses it.");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption(
            QStringLiteral("name"), QStringLiteral("the new app's name"), QStringLiteral("NEWNAME")) };
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 2)
            return badInput(QStringLiteral("add takes an app and a program: tolvanpack add NAME PROGRAM"));
        const QString newName = call.parser.isSet(QStringLiteral("name"))
            ? call.parser.values(QStringLiteral("name")).constLast()
            : QString();
        if (hasEscapedBytes(newName))
            return badInput(QStringLiteral("the name is not UTF-8: ") + newName);
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Result<QString> found = existingBundle(session->paths(), call.positional.first());
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        const Result<QList<PrefixProgram>> listed = session->library().programsOf(bundle);
        if (!listed)
            return failed(call.positional.first() + QStringLiteral(": ") + listed.error().reason);
        const QList<PrefixProgram>& programs = *listed;
        const std::optional<PrefixProgram> program = programNamed(programs, call.positional.at(1));
        if (!program) {
            QStringList names;
            for (const PrefixProgram& each : programs)
                names << shownText(each.name);
            return badInput(QStringLiteral("no program ") + call.positional.at(1) + QStringLiteral(" in the prefix of ")
                + call.positional.first()
                + (names.isEmpty()
                        ? QStringLiteral(" (it has none)")
                        : QStringLiteral(" (it has: ") + names.join(QStringLiteral(", ")) + QLatin1Char(')')));
        }

        WineProvisioning& wine = session->useCases().wine();
        Packing& packing = session->useCases().packing();
        const CommandWork work(session->jobs(), { &wine, &packing });
        StatusEcho echo({ &packing });
        StopOnSignals stop(work);
        if (Result<> started = packing.addLauncher(bundle, *program, newName); !started)
            return failed(started.error().reason);
        echo.waitUntilSettled([&] { return packing.isPacking(); });
        const Outcome& outcome = echo.outcome();
        if (stop.signalNumber() != 0 && outcome.failed())
            return 128 + stop.signalNumber();
        if (outcome.failed())
            (void)failed(statusText(outcome));
        return exitStatusFor(outcome);
    }
};

} // namespace

std::unique_ptr<Command> makeProgramsCommand()
{
    return std::make_unique<ProgramsCommand>();
}

std::unique_ptr<Command> makeAddCommand()
{
    return std::make_unique<AddCommand>();
}

} // namespace tolvan::cli
