#pragma once

#include "result.h"
#include "spawn.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace tolvan {

// Reaps a child of ours once it has ended, without anyone waiting for it: the one place where
// children nobody waits for are reaped (those started detached, a helper that forks and exits).
void reapWhenEnded(pid_t pid);

// A program to run, as a value: what, with which arguments and which added variables.
struct ProgramCall {
    QString program;
    QStringList arguments;
    QStringList environment; // NAME=value, added to the inherited environment
};

// How a child ended, all of it: the code it exited with, or the signal that ended it, or, when it
// could not be waited for (no child of ours any more), the errno of that wait.
struct ProcessEnd {
    int code = 0;
    int signal = 0;
    int error = 0;

    static ProcessEnd fromWaitStatus(int waitStatus);
    bool exited() const { return signal == 0 && error == 0; }
    // As a shell gives it: the code, or 128 + the signal; -1 when it was lost.
    int shellStatus() const { return error != 0 ? -1 : signal != 0 ? 128 + signal : code; }
    bool operator==(const ProcessEnd&) const = default;
};

// How a program that was run to its end ended, with what it printed when that was kept.
struct CapturedRun {
    int code = 0;
    QByteArray out;
    QByteArray err;
};

// A child of this program, started in one of three ways: run to its end (its output passed on,
// dropped or kept, within a time limit after which it is killed with everything it started);
// detached in a session of its own, outliving us, with nothing left behind when it ends; or
// started and then waited for by its caller through watch() or waitFor() (downloads, installs).
// Every way starts through spawnChild, so a failure to start reads the same wherever it happens;
// run() and watch() wait through one loop, and waitFor() is where a waited-for child is reaped.
//
// A program named without a slash is looked for on PATH. The child inherits the environment
// with the call's variables added, and by default the working folder and standard streams.
class ChildProcess {
public:
    enum class Streams {
        Inherit, // the parent's
        Null, // /dev/null
        Capture, // kept, up to captureLimit bytes of each of stdout and stderr (run only)
    };
    static constexpr qsizetype kDefaultCaptureLimit = 16 << 20;

    explicit ChildProcess(ProgramCall call);
    ~ChildProcess();
    ChildProcess(ChildProcess&&) = default;
    ChildProcess& operator=(ChildProcess&&) = default;

    // What failures call it ("the app could not be started: ..."); the program by default.
    ChildProcess& setName(const QString& name);
    ChildProcess& setInput(Streams streams); // Inherit or Null
    ChildProcess& setOutput(Streams streams, qsizetype captureLimit = kDefaultCaptureLimit);
    ChildProcess& setWorkingDirectory(const QString& folder);
    ChildProcess& setGroup(SpawnOptions::Group group);
    // Signals the child starts with at their default action.
    ChildProcess& setDefaultSignals(std::vector<int> signalNumbers);
    // Hands the parent's parentFd to the child as childFd.
    ChildProcess& giveDescriptor(int parentFd, int childFd);

    // Runs it and waits for its end, for at most timeoutMs (no limit when negative). The child
    // gets a process group of its own when there is a limit, so that when the limit passes
    // whatever it started is killed along with it. Fails with NotStarted when it could not be
    // started, and with Io when it did not finish in time or a signal ended it.
    Result<CapturedRun> run(int timeoutMs);

    // Starts it in a session of its own and returns at once; it runs on after we exit. A
    // thread of ours waits for it, so that its end leaves no zombie; nobody else may.
    Result<> startDetached();

    // Starts it and returns its process id; the caller waits for it (waitFor, or waitForChild).
    Result<pid_t> start();

    // Waits for the started child to end, for at most timeoutMs (for ever when negative), and
    // returns its wait status; nothing while it still runs.
    std::optional<int> waitFor(int timeoutMs);

    // What watch() does while the started child runs.
    struct Watch {
        // A descriptor the child writes to (the read end of a pipe), read as it comes: each whole
        // line goes to line, without its newline; closed tells once when it reaches its end. -1
        // for none. It is closed by watch().
        int fd = -1;
        std::function<void(const QByteArray& line)> line = {};
        std::function<void()> closed = {};
        // Called every pollMs while the child runs (a progress to look at, a stop to pass on).
        std::function<void()> tick = {};
        // Once it returns true, the child is stopped: TERM to its process group (the child
        // alone when it shares ours), and KILL after graceMs to what is left; when the child
        // has ended, to what it left behind in its group too.
        std::function<bool()> stop = {};
        // Once it returns true after fd was closed, the child is no longer waited for: it runs
        // on, and is reaped when it ends (reapWhenEnded).
        std::function<bool()> release = {};
        int pollMs = 200;
        int graceMs = 2000;
    };
    // Waits for the started child, doing what watch says while it runs. Returns how it ended;
    // nothing when it was released.
    std::optional<ProcessEnd> watch(const Watch& watch);

    // Stops the started child as Watch::stop does (TERM, then KILL after graceMs) and waits for
    // it.
    ProcessEnd stopGroup(int graceMs);

    // The failure of what could not be started, for the errno spawnChild gave:
    // "<what> could not be started: <reason>".
    static Failure notStarted(const QString& what, int error);
    const QString& name() const { return m_name; }

private:
    struct Loop;
    struct LoopEnd;

    Result<pid_t> spawn(SpawnOptions options);
    // The one loop that waits for a started child: reads what it writes, looks at a tick and a
    // stop, stops it, and reaps it (waitFor) or hands it to reapWhenEnded when released.
    LoopEnd waitWhile(Loop& loop);

    ProgramCall m_call;
    QString m_name;
    Streams m_input = Streams::Inherit;
    Streams m_output = Streams::Inherit;
    qsizetype m_captureLimit = kDefaultCaptureLimit;
    QByteArray m_workingDirectory;
    SpawnOptions::Group m_group = SpawnOptions::Group::Parent;
    std::vector<int> m_defaultSignals;
    std::vector<std::pair<int, int>> m_descriptors;
    pid_t m_pid = 0;
    bool m_leadsGroup = false; // the started child leads a process group (or session) of its own
};

} // namespace tolvan
