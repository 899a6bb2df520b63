#include "appargument.h"
#include "command.h"
#include "output.h"
#include "session.h"
#include "stoponsignals.h"

#include "core/launching.h"
#include "core/outcome.h"

#include <atomic>
#include <cerrno>

#include <csignal>

#include <signal.h>

namespace tolvan::cli {

namespace {

// Gets the app's prefix ready (see Launching::preparePrefix) while Ctrl-C and SIGTERM give the
// making up (its Wine processes ended, nothing left). Returns the signal that stopped it, 0 when
// none did; ready says how the step went.
int preparePrefixStoppably(const Launching& launching, const QString& bundle, Result<>& ready)
{
    return runStoppably([&](const std::atomic<bool>* stop) {
        ready = launching.preparePrefix(
            bundle, [] { printLine(stderr, statusText(PrefixOutcome { PrefixOutcome::Kind::PreparingWindows })); },
            stop);
    });
}

volatile sig_atomic_t g_helper = 0;

void passOn(int signalNumber)
{
    if (g_helper > 0)
        ::kill(pid_t(g_helper), signalNumber);
}

// While the helper is waited for, a request to stop this process is a request to stop the run.
// Ctrl-C and Ctrl-\ reach the helper from the terminal itself, so this process waits them out.
class PassSignalsOn {
public:
    void begin(pid_t pid)
    {
        g_helper = pid;
        struct sigaction pass { };
        pass.sa_handler = passOn;
        sigemptyset(&pass.sa_mask);
        struct sigaction ignore { };
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGTERM, &pass, &m_oldTerm);
        ::sigaction(SIGHUP, &pass, &m_oldHup);
        ::sigaction(SIGINT, &ignore, &m_oldInt);
        ::sigaction(SIGQUIT, &ignore, &m_oldQuit);
    }
    void end()
    {
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        ::sigaction(SIGHUP, &m_oldHup, nullptr);
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGQUIT, &m_oldQuit, nullptr);
        g_helper = 0;
    }

private:
    struct sigaction m_oldTerm {
    }, m_oldHup {}, m_oldInt {}, m_oldQuit {};
};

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
        const QString& argument = call.positional.first();
        const Result<QString> found = existingBundle(session->paths(), argument);
        if (!found)
            return lookupFailed(found.error());
        const QString& bundle = *found;
        const Launching& launching = session->useCases().launching();
        // A script may well want a second copy, so it is started; a person is told.
        if (session->library().isRunning(bundle))
            printLine(stderr,
                QStringLiteral("tolvanpack: note: ") + appNameOf(bundle)
                    + QStringLiteral(" is running already; starting another copy"));
        Result<> ready;
        if (const int signal = preparePrefixStoppably(launching, bundle, ready); signal != 0) {
            (void)failed(QStringLiteral("not started: preparing Windows was stopped"));
            return 128 + signal;
        }
        if (!ready)
            return failed(QStringLiteral("could not open ") + argument + QStringLiteral(": ") + ready.error().reason);

        if (!call.parser.isSet(QStringLiteral("wait"))) {
            if (const Result<> started = launching.startAndLeave(bundle, call.passedOn); !started)
                return failed(
                    QStringLiteral("could not open ") + argument + QStringLiteral(": ") + started.error().reason);
            return kOk;
        }

        // A stop sent to this process is passed on to the helper, which is in this process's
        // group, so that a terminal's Ctrl-C reaches it as it reaches the program.
        PassSignalsOn pass;
        const Result<Launching::WaitedRun> ran = launching.runWaited(bundle, call.passedOn,
            Launching::WhileWaiting { [&](pid_t helper) { pass.begin(helper); }, [&] { pass.end(); } });
        if (!ran)
            return failed(QStringLiteral("could not open ") + argument + QStringLiteral(": ") + ran.error().reason);
        if (!ran->cannotStart.isEmpty())
            printLine(stderr,
                QStringLiteral("tolvanpack: ") + appNameOf(bundle) + QStringLiteral(" can't start: ")
                    + ran->cannotStart);
        return ran->status;
    }
};

} // namespace

std::unique_ptr<Command> makeLaunchCommand()
{
    return std::make_unique<LaunchCommand>();
}

} // namespace tolvan::cli
