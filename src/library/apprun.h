#pragma once

#include "base/childprocess.h"
#include "base/paths.h"
#include "base/result.h"
#include "packer/bundlereader.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

namespace tolvan {

// Watched runs of packed apps. A run is started through the tolvan-run helper, which starts the
// bundle's launcher (the launcher itself stays as it was written; on macOS the system opens the
// bundle, see runCommandLine), keeps its output in a capped
// log of the app's own and records in a small state file how the run stands. The helper runs on
// by itself, so a run outlives the window or command that started it.

// The name a packed app goes by: its bundle's file name without the last extension.
QString appNameOf(const QString& bundlePath);

// The folder of run logs: <support>/logs.
QString logsDir(const Paths& paths);

// The files of an app's runs: <logs>/<name>.log (the last run; older ones are .log.1 to .log.4)
// and <logs>/<name>.state. A name too long for a file name is shortened and given a hash.
struct RunFiles {
    QString log;
    QString state;
    // <logs>/<name>.stop: where a stop on the user's word names the run it ends (see markStopped).
    QString stopRequest;
    // Every file the runs of the app may have left, the current log first.
    QStringList all() const;
};
RunFiles runFiles(const Paths& paths, const QString& appName);
constexpr int kKeptLogs = 5;

// The Wine and the prefix a bundle's launcher uses, when the launcher is one TolvanPacker wrote.
struct AppWine {
    QString wine;
    QString prefix;
    QString environment; // the mode's line, without "export " and the line end
    QString settings; // the app's own settings in a few words; empty for the defaults
};
std::optional<AppWine> appWineOf(const BundleInfo& bundle);
std::optional<AppWine> appWineOf(const QString& bundlePath);

// The text at the start of a run's log: when, which bundle, its Wine, prefix and environment,
// and the command line, shell-quoted.
QByteArray runLogHeader(const BundleInfo& bundle, const QStringList& commandLine, const QDateTime& when);

// How to start the helper for one run of bundle's launcher (which the caller has found
// runnable): the helper and its arguments, as bytes. RunStyle::Detached makes a run that goes
// on by itself; with RunStyle::Wait the helper streams the output to its own stdout too, and
// exits with the program's status.
enum class RunStyle { Detached, Wait };
QByteArrayList watchedRunCommand(const QString& helper, const Paths& paths, const BundleInfo& bundle,
    const QStringList& arguments, const QString& runId, RunStyle style);

struct StartedRun {
    QString runId;
    RunFiles files;
    pid_t helper = 0; // the helper's first process: it exits at once and must be reaped
};
// Starts a detached watched run and returns at once. Fails when the bundle has nothing to run or
// the helper could not be started. The caller reaps started.helper (reapWhenEnded, or waits).
Result<StartedRun> startWatchedRun(
    const QString& helper, const Paths& paths, const QString& bundlePath, const QStringList& arguments = {});

// How a run stands, from its state file.
struct RunState {
    enum class Kind { None, Running, Exited, Killed, Failed, Lost };
    Kind kind = Kind::None; // Lost: it said running, but its helper is gone
    QString runId;
    qint64 pid = 0;
    int status = 0; // Exited
    int signal = 0; // Killed
    QDateTime started;
    QDateTime ended;
    QString error; // Failed
    // Exited or Killed: the user asked for the stop that ended it (see markStopped), so it did
    // not go wrong, whatever its status says.
    bool stopped = false;
    // Exited or Killed: the line in which Wine reported that the Windows program crashed, when
    // it did (Wine ends a crashed program with a status that may well be 0).
    QString crash;
    // Exited or Killed: why the program never got going, when a check after the run found it
    // (not read from the state file: whoever watched the run adds it).
    QString cannotStart;
};
RunState readRunState(const QString& statePath);

// Tells the watcher of the app's run, when one runs now, that the end about to come is a stop
// the user asked for; it then records the run as stopped. Call it before ending the processes.
// Returns whether a running run was marked. Best effort: a mark that cannot be written leaves the
// end recorded as it comes.
bool markStopped(const RunFiles& files);

// `wineserver -k` in the app's prefix: ends every Wine process of the app. The wineserver is
// the one beside the app's Wine, else the first on PATH.
ProgramCall stopCall(const AppWine& wine);
// `wine winecfg` with the app's Wine in its prefix.
ProgramCall winecfgCall(const AppWine& wine);

// The usual ways of running a call, through ChildProcess, all from the root folder.
// Starts call detached (a session of its own, streams on /dev/null) and returns at once.
Result<> startDetached(const ProgramCall& call);
// Runs call and waits for it; its exit status, or why it could not run. What it started is
// killed with it when it takes longer than timeoutMs.
Result<int> runAndWait(const ProgramCall& call, int timeoutMs = 30000);
// The same, with what it printed kept rather than passed through (standard input on /dev/null).
Result<CapturedRun> runAndCapture(const ProgramCall& call, int timeoutMs);

} // namespace tolvan
