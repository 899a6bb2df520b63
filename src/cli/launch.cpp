#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "stoponsignals.h"

#include "base/fileops.h"
#include "base/spawn.h"
#include "core/outcome.h"
#include "core/programcheck.h"
#include "core/services.h"
#include "library/apprun.h"
#include "wine/prefixstate.h"
#include "wine/prefixtemplate.h"

#include <QUuid>

#include <atomic>
#include <cerrno>
#include <vector>

#include <csignal>

#include <signal.h>

namespace tolvan::cli {

namespace {

// Makes a new app's prefix from its Wine's template while Ctrl-C and SIGTERM give the making up
// (its Wine processes ended, nothing left). Returns the signal that stopped it, 0 when none did.
int preparePrefixStoppably(const Paths& paths, const AppWine& wine)
{
    return runStoppably([&](const std::atomic<bool>* stop) {
        // When it cannot be made from the template, Wine makes the prefix itself, as it always did.
        (void)makePrefixFromTemplate(
            paths, wine.wine, wine.prefix,
            [] { printLine(stderr, statusText(Outcome { Outcome::Kind::PreparingWindows })); }, stop);
    });
}

volatile sig_atomic_t g_helper = 0;

void passOn(int signalNumber)
{
    if (g_helper > 0)
        ::kill(pid_t(g_helper), signalNumber);
}

// Waits for the helper; a request to stop this process is a request to stop the run. Ctrl-C and
// Ctrl-\ reach the helper from the terminal itself, so this process waits them out.
int waitPassingSignalsOn(pid_t pid)
{
    g_helper = pid;
    struct sigaction pass { };
    pass.sa_handler = passOn;
    sigemptyset(&pass.sa_mask);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldTerm {
    }, oldHup {}, oldInt {}, oldQuit {};
    ::sigaction(SIGTERM, &pass, &oldTerm);
    ::sigaction(SIGHUP, &pass, &oldHup);
    ::sigaction(SIGINT, &ignore, &oldInt);
    ::sigaction(SIGQUIT, &ignore, &oldQuit);
    const int status = waitForChild(pid);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    g_helper = 0;
    return status;
}

class LaunchCommand final : public Command {
public:
    QString name() const override { return QStringLiteral("launch"); }
    QString usage() const override { return QStringLiteral("launch BUNDLE [--wait] [-- ARGS...]"); }
    QString summary() const override
    {
        return QStringLiteral("start a packed app as the Library's Launch button does, its output in its log");
    }
    QString description() const override
    {
        return QStringLiteral(
            "Starts the packed app BUNDLE (a path, or the name of an app on the Desktop) as the\n"
            "Library's Launch button does. Its output goes to its log (see tolvanpack log), and the\n"
            "app runs on by itself. ARGS after -- are handed to the Windows program as they are.\n"
            "With --wait the output is shown here as well, and tolvanpack exits with the program's\n"
            "exit status (128 + the signal number when a signal ended it). When the program never got\n"
            "going, what it lacks is said on standard error and added to its log. An app that runs\n"
            "already is started again as asked, with a note on standard error.");
    }
    QList<QCommandLineOption> options() const override
    {
        return { QCommandLineOption(QStringLiteral("wait"),
            QStringLiteral("stay until the program ends, showing its output; exit with its status")) };
    }
    Operand operand() const override { return Operand::App; }
    bool passesArgumentsOn() const override { return true; }

    int execute(const Invocation& call) override
    {
        if (call.positional.size() != 1)
            return badInput(QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE"));
        const std::unique_ptr<Session> session = Session::open();
        if (!session)
            return kFailed;
        const Paths& paths = session->paths();
        const QString& argument = call.positional.first();
        const Result<QString> found = existingBundle(paths, argument);
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        const QString helper = Services::runHelper();
        // A script may well want a second copy, so it is started; a person is told.
        if (session->library().isRunning(bundle))
            printLine(stderr,
                QStringLiteral("tolvanpack: note: ") + appNameOf(bundle)
                    + QStringLiteral(" is running already; starting another copy"));
        // A new app's prefix is made from its Wine's template before the launcher starts Wine in
        // it; when that cannot be done, Wine makes the prefix itself, as it always did.
        // A prefix whose first start was stopped half-way is made again.
        if (const std::optional<AppWine> wine = appWineOf(bundle)) {
            if (const Result<bool> discarded = discardHalfMadePrefix(paths, wine->prefix); !discarded)
                return failed(
                    QStringLiteral("could not open ") + argument + QStringLiteral(": ") + discarded.error().reason);
            if (const int signal = preparePrefixStoppably(paths, *wine); signal != 0) {
                (void)failed(QStringLiteral("not started: preparing Windows was stopped"));
                return 128 + signal;
            }
        }

        if (!call.parser.isSet(QStringLiteral("wait"))) {
            const Result<StartedRun> run = startWatchedRun(helper, paths, bundle, call.passedOn);
            if (!run)
                return failed(QStringLiteral("could not open ") + argument + QStringLiteral(": ") + run.error().reason);
            (void)waitForChild(run->helper);
            return kOk;
        }

        const BundleInfo read = readBundle(bundle);
        if (!read.launcher)
            return failed(
                QStringLiteral("could not open ") + argument + QStringLiteral(": ") + read.launcher.error().reason);
        if (const int made = makeDirectories(logsDir(paths)); made != 0)
            return failed(QStringLiteral("could not make the log folder: ") + describeFileError(made));
        // The helper streams the output here and exits with the program's status, which is
        // passed on; a run that never got going is then looked into and explained.
        const QString runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QByteArrayList command = watchedRunCommand(helper, paths, read, call.passedOn, runId, RunStyle::Wait);
        std::vector<char*> argv;
        for (QByteArray& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        std::fflush(stdout);
        pid_t pid = 0;
        // In this process's group, so that a terminal's Ctrl-C reaches the helper as it did
        // when the helper took this process's place; a stop sent to this process is passed on.
        if (const int error = spawnChild(pid, argv.data(), SpawnOptions {}); error != 0)
            return failed(ChildProcess::notStarted(QStringLiteral("the run helper ") + helper, error).reason);
        const int status = shellStatus(waitPassingSignalsOn(pid));
        const RunState ended = readRunState(runFiles(paths, appNameOf(bundle)).state);
        if (ended.runId == runId && isFailedStart(ended)) {
            const QString reason = explainFailedStart(paths, bundle, ended);
            if (!reason.isEmpty())
                printLine(stderr,
                    QStringLiteral("tolvanpack: ") + appNameOf(bundle) + QStringLiteral(" can't start: ") + reason);
        }
        return status;
    }
};

} // namespace

std::unique_ptr<Command> makeLaunchCommand()
{
    return std::make_unique<LaunchCommand>();
}

} // namespace tolvan::cli
