/*
 * Starts a packed app's launcher through a helper program and later works out from small files how
 * that run stands. startWatchedRun() reads the bundle, makes the log folder and gives the helper a
 * fresh run id and file paths derived from the app's name. readRunState() parses the state file
 * found under the same name and checks that the supervising process still exists. markStopped()
 * builds on that to leave a request naming the run, which has to happen before the processes are
 * ended. The remaining calls take the Wine and prefix from the launcher's values and run from the
 * root folder.
 */
#include "apprun.h"

#include "runprogram.h"

#include "base/atomicwrite.h"
#include "base/bashquote.h"
#include "base/fileops.h"
#include "base/fsname.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <signal.h>

namespace tolvan {

namespace {

// Room for ".log.4" and the temporary name of the state file inside NAME_MAX.
constexpr qsizetype kMaxStemBytes = 200;

// The limit counts encoded bytes, not characters, so a name in a non-Latin script reaches it
// sooner. A name that fits comes back unchanged.
QString fileStem(const QString& appName)
{
    const QByteArray bytes = encodeFsName(appName);
    if (bytes.size() <= kMaxStemBytes)
        return appName;
    // Cut at a character boundary, and keep long names that share a start apart.
    QString cut = appName;
    // Nine bytes stay free for the dash and eight hash digits: a name of 300 ASCII letters is cut
    // to 191 and ends up at exactly 200.
    while (encodeFsName(cut).size() > kMaxStemBytes - 9)
        cut.chop(1);
    // Hashed from the full name, not the cut one, and the same on every call, so a later lookup
    // finds the files an earlier run left.
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(8);
    return cut + QLatin1Char('-') + QString::fromLatin1(hash);
}

// Cuts by length without looking: the mode's line must start with "export " and end in exactly one
// character to drop, as "export A=1" with its line end becomes "A=1".
QString environmentWithoutExport(Mode mode)
{
    QString line = environmentLine(mode);
    line.remove(0, QStringLiteral("export ").size());
    line.chop(1);
    return line;
}

} // namespace

QString appNameOf(const QString& bundlePath)
{
    return Bundle(bundlePath).name();
}

QString logsDir(const Paths& paths)
{
    return paths.supportDir() + QStringLiteral("/logs");
}

// Only builds paths; nothing is created or checked. Bundles of the same name in different folders
// get the same files.
RunFiles runFiles(const Paths& paths, const QString& appName)
{
    const QString stem = logsDir(paths) + QLatin1Char('/') + fileStem(appName);
    return RunFiles { stem + QStringLiteral(".log"), stem + QStringLiteral(".state"), stem + QStringLiteral(".stop") };
}

QStringList RunFiles::all() const
{
    QStringList files { log };
    // kKeptLogs counts the current log too, so 5 gives the suffixes .1 to .4. With the state and
    // stop files that makes seven paths, whether or not they exist.
    for (int i = 1; i < kKeptLogs; ++i)
        files.append(log + QLatin1Char('.') + QString::number(i));
    files.append(state);
    files.append(stopRequest);
    return files;
}

std::optional<AppWine> appWineOf(const BundleInfo& bundle)
{
    // A launcher that is a link gives no values: what it leads to belongs to something else, and
    // removal must never take that other app's prefix.
    if (!bundle.values)
        return std::nullopt;
    const LauncherValues& values = *bundle.values;
    return AppWine { values.winePath, values.prefixPath, environmentWithoutExport(values.mode),
        values.settings.isDefault() ? QString() : settingsSummary(values.settings) };
}

std::optional<AppWine> appWineOf(const QString& bundlePath)
{
    return appWineOf(Bundle(bundlePath).read());
}

QByteArray runLogHeader(const BundleInfo& bundle, const QStringList& commandLine, const QDateTime& when)
{
    const std::optional<AppWine> wine = appWineOf(bundle);
    const QString unknown = QStringLiteral("unknown (the launcher was not written by TolvanPacker)");
    QStringList quoted;
    for (const QString& word : commandLine)
        quoted.append(singleQuotedForBash(word));
    QString header = QStringLiteral("TolvanPacker run of ") + appNameOf(bundle.root) + QLatin1Char('\n');
    // Converted to UTC first, so the caller may pass a time in any zone.
    header += QStringLiteral("Time: ") + when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        + QStringLiteral(" UTC\n");
    header += QStringLiteral("Bundle: ") + bundle.root + QLatin1Char('\n');
    header += QStringLiteral("Wine: ") + (wine ? wine->wine : unknown) + QLatin1Char('\n');
    header += QStringLiteral("Prefix: ") + (wine ? wine->prefix : unknown) + QLatin1Char('\n');
    header += QStringLiteral("Environment: ")
        + (wine ? QStringLiteral("WINEPREFIX=") + singleQuotedForBash(wine->prefix) + QStringLiteral(" WINEARCH=win64 ")
                    + wine->environment
                : unknown)
        + QLatin1Char('\n');
    // What the launcher adds for the app's settings (its block shows them in full).
    if (wine && !wine->settings.isEmpty())
        header += QStringLiteral("Settings: ") + wine->settings + QLatin1Char('\n');
    header += QStringLiteral("Command: ") + quoted.join(QLatin1Char(' ')) + QLatin1Char('\n');
    header += QString(60, QLatin1Char('-')) + QLatin1Char('\n');
    return encodeFsName(header);
}

// Everything before "--" is for the helper and everything after it is the app's command line, so
// an app argument that starts with a dash is not taken for a helper option. The whole header
// travels as one argument.
QByteArrayList watchedRunCommand(const QString& helper, const Paths& paths, const BundleInfo& bundle,
    const QStringList& arguments, const QString& runId, RunStyle style)
{
    const RunFiles files = runFiles(paths, appNameOf(bundle.root));
    const QStringList commandLine = runCommandLine(bundle.root, bundle.launcher.value_or(QString()), arguments);
    QByteArrayList command { encodeFsName(helper),
        style == RunStyle::Wait ? QByteArray("--wait") : QByteArray("--detach"), "--log", encodeFsName(files.log),
        "--keep", QByteArray::number(kKeptLogs), "--state", encodeFsName(files.state), "--stop-request",
        encodeFsName(files.stopRequest), "--run-id", runId.toUtf8(), "--header",
        runLogHeader(bundle, commandLine, QDateTime::currentDateTimeUtc()), "--" };
    for (const QString& word : std::as_const(commandLine))
        command.append(encodeFsName(word));
    return command;
}

Result<StartedRun> startWatchedRun(
    const QString& helper, const Paths& paths, const QString& bundlePath, const QStringList& arguments)
{
    const BundleInfo bundle = Bundle(bundlePath).read();
    // Checked before the folder is made, so a bundle with nothing to run leaves nothing behind.
    if (!bundle.launcher)
        return failure(bundle.launcher.error());
    const int made = makeDirectories(logsDir(paths));
    if (made != 0)
        return failure(
            kindOfFileError(made), QStringLiteral("the log folder could not be made: ") + describeFileError(made));

    StartedRun run;
    // A new id for each run is what lets a stop request name this run and not an earlier one of
    // the same app.
    run.runId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    run.files = runFiles(paths, appNameOf(bundlePath));
    const QByteArrayList command = watchedRunCommand(helper, paths, bundle, arguments, run.runId, RunStyle::Detached);
    // The first word is the program and the loop passes on the rest. The words are bytes by now
    // and go back to strings for ProgramCall, so decodeFsName() has to undo encodeFsName().
    ProgramCall call { decodeFsName(command.first()), {}, {} };
    for (qsizetype i = 1; i < command.size(); ++i)
        call.arguments.append(decodeFsName(command.at(i)));
    // Not startDetached: the helper forks and sets up the run's session itself, and its first
    // process, which exits at once, is reaped by the caller on its own schedule.
    const Result<pid_t> started = ChildProcess(call)
                                      .setName(QStringLiteral("the run helper"))
                                      .setInput(ChildProcess::Streams::Null)
                                      .setOutput(ChildProcess::Streams::Null)
                                      .start();
    if (!started)
        return failure(started.error());
    run.helper = *started;
    return run;
}

// A file that is missing, unreadable or over 64 KiB gives the default state, Kind::None. Unknown
// keys are skipped, a repeated key keeps its last value, and a number that does not parse becomes
// 0.
RunState readRunState(const QString& statePath)
{
    RunState state;
    QFile file(statePath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024)
        return state;
    // Held back until every line is read, so the keys may come in any order.
    qint64 supervisor = 0;
    QString kind;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Split at the first equals sign only: "error=a=b" gives the value "a=b".
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (key == "run")
            state.runId = value;
        else if (key == "state")
            kind = value;
        else if (key == "pid")
            state.pid = value.toLongLong();
        else if (key == "supervisor")
            supervisor = value.toLongLong();
        else if (key == "status")
            state.status = value.toInt();
        else if (key == "signal")
            state.signal = value.toInt();
        else if (key == "started")
            state.started = QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (key == "ended")
            state.ended = QDateTime::fromSecsSinceEpoch(value.toLongLong(), Qt::UTC);
        else if (key == "error")
            state.error = value;
        else if (key == "crash")
            state.crash = value;
        else if (key == "stopped")
            state.stopped = true;
    }
    // Signal 0 only asks whether the process exists, and EPERM means it does but belongs to
    // another user. The test for a positive number matters: kill() with 0 addresses the caller's
    // own process group, so a file without a supervisor line would pass as running.
    if (kind == QLatin1String("running")) {
        // A helper killed outright cannot say how the run ended.
        const bool alive = supervisor > 0 && (::kill(static_cast<pid_t>(supervisor), 0) == 0 || errno == EPERM);
        state.kind = alive ? RunState::Kind::Running : RunState::Kind::Lost;
    } else if (kind == QLatin1String("exited")) {
        state.kind = RunState::Kind::Exited;
    } else if (kind == QLatin1String("killed")) {
        state.kind = RunState::Kind::Killed;
    } else if (kind == QLatin1String("failed")) {
        state.kind = RunState::Kind::Failed;
    }
    return state;
}

bool markStopped(const RunFiles& files)
{
    const RunState state = readRunState(files.state);
    if (state.kind != RunState::Kind::Running || state.runId.isEmpty())
        return false;
    // Written in one step, so a reader never sees half an id. The id ties the request to this run,
    // should the file still be there when the next one starts.
    return bool(writeFileAtomically(files.stopRequest, "run=" + state.runId.toUtf8() + '\n', 0600));
}

// The server beside the app's Wine comes first because Wine's client and server must match in
// version: /opt/x/bin/wine leads to /opt/x/bin/wineserver. changeAppSettings() reuses this call
// with -w in place of -k.
ProgramCall stopCall(const AppWine& wine)
{
    const QString beside = QFileInfo(wine.wine).path() + QStringLiteral("/wineserver");
    QString server
        = QFileInfo(beside).isExecutable() ? beside : QStandardPaths::findExecutable(QStringLiteral("wineserver"));
    // With none found the bare name stays, so the failure shows up when the call is started.
    if (server.isEmpty())
        server = QStringLiteral("wineserver");
    return ProgramCall { server, { QStringLiteral("-k") }, { QStringLiteral("WINEPREFIX=") + wine.prefix } };
}

// WINEARCH counts when the prefix does not exist yet, as Wine settles a prefix's architecture on
// creating it.
ProgramCall winecfgCall(const AppWine& wine)
{
    return ProgramCall { wine.wine, { QStringLiteral("winecfg") },
        { QStringLiteral("WINEPREFIX=") + wine.prefix, QStringLiteral("WINEARCH=win64") } };
}

namespace {

// Relative paths among the arguments are therefore resolved from /, whatever folder the caller is
// in, and the child does not keep that folder in use.
ChildProcess fromRoot(const ProgramCall& call)
{
    ChildProcess child(call);
    child.setWorkingDirectory(QStringLiteral("/"));
    return child;
}

} // namespace

// Null streams keep a process that outlives the caller from holding on to its terminal or pipes.
Result<> startDetached(const ProgramCall& call)
{
    return fromRoot(call).setInput(ChildProcess::Streams::Null).setOutput(ChildProcess::Streams::Null).startDetached();
}

// A program that ends with a non-zero status is still a success here: callers must check the
// number as well as the Result.
Result<int> runAndWait(const ProgramCall& call, int timeoutMs)
{
    const Result<CapturedRun> ran = fromRoot(call).run(timeoutMs);
    if (!ran)
        return failure(ran.error());
    return ran->code;
}

Result<CapturedRun> runAndCapture(const ProgramCall& call, int timeoutMs)
{
    return fromRoot(call)
        .setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Capture)
        .run(timeoutMs);
}

} // namespace tolvan
