/*
 * Prints the kept log of one of an app's runs, or just the path of that log. execute checks the
 * run number before it opens a Session, turns the argument into a bundle path, and asks the
 * library first which log to show and then for its text. When there is no log, a second lookup
 * decides whether the app itself is missing.
 */
#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"

#include "library/apprun.h"

namespace tolvan::cli {

namespace {

class LogCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("log"); }
    QString usage() const override { return QStringLiteral("log NAME [--path] [--run N]"); }
    QString summary() const override { return QStringLiteral("print the log of an app's last run"); }
    Operand operand() const override { return Operand::App; }
    QString description() const override
    {
        return QStringLiteral(
            "Prints the log of the last run of the packed app NAME (the name of an app on the Desktop,\n"
            "or a path to a bundle): a header (time, bundle, Wine, prefix, environment, command line),\n"
            "the program's output, and how it ended. The logs of the last 5 runs are kept, each at\n"
            "most about 8 MiB (the start and the end of a longer output).");
    }
    QList<QCommandLineOption> options() const override
    {
        return {
            QCommandLineOption(QStringLiteral("path"), QStringLiteral("print the log's path instead of its text")),
            QCommandLineOption(QStringLiteral("run"), QStringLiteral("the run before the last (1) and so on, up to 4"),
                QStringLiteral("N")),
        };
    }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("log takes one app: tolvanpack log NAME"));
        int run = 0;
        if (call.parser.isSet(QStringLiteral("run"))) {
            bool number = false;
            // On text such as "x" toInt returns 0, which by itself would mean the last run; number
            // is what tells the two apart.
            run = call.parser.value(QStringLiteral("run")).toInt(&number);
            if (!number || run < 0 || run >= kKeptLogs)
                return badInput(QStringLiteral("--run takes a number from 0 to ") + QString::number(kKeptLogs - 1));
        }
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const AppLibrary& library = session->library();
        const QString& argument = call.positional.first();
        // Whether the bundle exists is not asked yet. existingBundle is called only when no log is
        // found, so a log that is there is shown without that test.
        const QString bundle = bundleForArgument(session->paths(), argument);
        const std::expected<QString, LibraryOutcome> shown = library.logToShow(bundle, run);
        if (!shown) {
            if (shown.error().kind != LibraryOutcome::Kind::NoLog)
                return failed(
                    QStringLiteral("cannot read the log: ") + shown.error().failure.value_or(Failure {}).reason);
            // An app that is not there at all is bad input, as for launch and stop; one that is
            // there and has not run yet is not.
            if (const Result<QString> found = existingBundle(session->paths(), argument); !found)
                return lookupFailed(found.error());
            return failed(shown.error().name + QStringLiteral(" has no log")
                + (run > 0 ? QStringLiteral(" of that run") : QString()));
        }
        const QString& log = *shown;
        // The path is given without opening the log, so a log that cannot be read does not matter
        // here.
        if (call.parser.isSet(QStringLiteral("path"))) {
            printLine(stdout, log);
            return kOk;
        }
        const Result<QByteArray> text = library.readLog(log);
        if (!text)
            return failed(QStringLiteral("cannot read the log: ") + text.error().reason);
        printBytes(stdout, *text);
        // lastRunOf speaks of the latest run only, so the closing line is added for run 0 and not
        // for older logs.
        if (run == 0 && library.lastRunOf(bundle).kind == RunState::Kind::Lost) {
            // Output may stop in the middle of a line; the extra line feed puts the notice on a
            // line of its own. An empty log needs none.
            if (!text->isEmpty() && !text->endsWith('\n'))
                printBytes(stdout, "\n");
            printLine(
                stdout, QStringLiteral("[TolvanPacker: the run ended; how is not known (its watcher was stopped)]"));
        }
        return kOk;
    }
};

} // namespace

std::unique_ptr<Command> makeLogCommand()
{
    return std::make_unique<LogCommand>();
}

} // namespace tolvan::cli
