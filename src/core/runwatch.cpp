#include "runwatch.h"

#include "core/programcheck.h"

#include "base/background.h"
#include "base/childprocess.h"

#include <QFileSystemWatcher>
#include <QTimer>

namespace tolvan {

RunWatch::RunWatch(Services services, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
    , m_launching(m_services)
{
}

RunWatch::~RunWatch()
{
    *m_closing = true;
}

Result<> RunWatch::openApp(const QUrl& bundle)
{
    const QString path = bundle.toLocalFile();
    const QString name = appNameOf(path);
    const OperationId operation = newOperation();
    if (!m_services.startRun) {
        Result<> opened = m_services.openBundle(path);
        if (!opened)
            report(RunOutcome { RunOutcome::Kind::AppStartFailed, name, opened.error() }, operation);
        return opened;
    }
    // The helper is started on a background thread: reading the launcher for the log's header
    // and spawning a process cost the press that asked for it milliseconds otherwise.
    const quint64 launch = ++m_launches;
    RunState starting;
    starting.kind = RunState::Kind::Running;
    starting.started = QDateTime::currentDateTimeUtc();
    m_runs.insert(path,
        TrackedRun { QString(), runFiles(m_services.paths, name).state, starting.started, starting, launch, operation,
            QString() });
    report(RunOutcome { RunOutcome::Kind::AppStarting, name }, operation);
    ++m_startsUnderWay;
    emit stateChanged();
    emit runChanged(path);

    const MainThreadPoster postToMain = m_services.postToMain;
    const MainThreadPoster post = postWhileAlive(postToMain);
    runInBackground(
        m_services.startInBackground, postToMain, this,
        [launching = m_launching, path, name, postToMain, post, closing = m_closing, operation,
            this]() -> Result<StartedRun> {
            // A new app's prefix is made here, before its launcher starts Wine in it. While the
            // template itself is made the status says so, and afterwards again that it starts.
            bool told = false;
            const Result<> ready = launching.preparePrefix(
                path,
                [&] {
                    told = true;
                    post([this, operation] {
                        report(PrefixOutcome { PrefixOutcome::Kind::PreparingWindows }, operation);
                    });
                },
                closing.get());
            if (told)
                post([this, name, operation] {
                    report(RunOutcome { RunOutcome::Kind::AppStarting, name }, operation);
                });
            if (!ready)
                return failure(ready.error());
            Result<StartedRun> run = launching.startDetached(path);
            // The helper is reaped whether or not anyone still watches its run.
            if (run)
                reapWhenEnded(run->helper);
            return run;
        },
        [this, path, launch](const Result<StartedRun>& run) {
            --m_startsUnderWay;
            emit stateChanged();
            finishStart(path, launch, run);
        });
    return {};
}

void RunWatch::finishStart(const QString& bundlePath, quint64 launch, const Result<StartedRun>& run)
{
    const auto tracked = m_runs.find(bundlePath);
    // A later launch of the same app (or its removal) has taken over the row.
    if (tracked == m_runs.end() || tracked->launch != launch)
        return;
    const QString name = appNameOf(bundlePath);
    if (!run) {
        tracked->state.kind = RunState::Kind::Failed;
        tracked->state.error = run.error().reason;
        tracked->state.ended = QDateTime::currentDateTimeUtc();
        report(RunOutcome { RunOutcome::Kind::AppStartFailed, name, run.error() }, tracked->operation);
        emit runChanged(bundlePath);
        return;
    }
    tracked->runId = run->runId;
    tracked->statePath = run->files.state;
    tracked->state.runId = run->runId;
    watchRuns();
}

std::optional<RunState> RunWatch::runState(const QString& bundlePath) const
{
    const auto found = m_runs.constFind(bundlePath);
    if (found == m_runs.constEnd())
        return std::nullopt;
    return found->state;
}

void RunWatch::watchRuns()
{
    if (!m_runWatcher) {
        m_runWatcher = new QFileSystemWatcher(this);
        connect(m_runWatcher, &QFileSystemWatcher::directoryChanged, this, [this] { refreshRuns(); });
        m_runPoll = new QTimer(this);
        m_runPoll->setInterval(2000);
        connect(m_runPoll, &QTimer::timeout, this, [this] { refreshRuns(); });
    }
    const QString folder = logsDir(m_services.paths);
    if (!m_runWatcher->directories().contains(folder))
        m_runWatcher->addPath(folder);
    m_runPoll->start();
    // The helper may have written its state before the watch began. Read in the next turn of
    // the loop: the press that started the run is answered first.
    QTimer::singleShot(0, this, [this] { refreshRuns(); });
}

void RunWatch::refreshRuns()
{
    bool anyRunning = false;
    for (auto it = m_runs.begin(); it != m_runs.end(); ++it) {
        const RunState read = readRunState(it->statePath);
        // Until our helper has written, the file is missing or tells of an earlier run; a run
        // started later (from elsewhere) is the app's latest and is shown.
        const bool ours = read.runId == it->runId;
        const bool stale = read.kind == RunState::Kind::None
            || (!ours
                && (!read.started.isValid() || read.started.toSecsSinceEpoch() < it->startedHere.toSecsSinceEpoch()));
        if (stale) {
            anyRunning = anyRunning || it->state.kind == RunState::Kind::Running;
            continue;
        }
        const RunState before = it->state;
        it->state = read;
        if (ours)
            it->state.cannotStart = it->cannotStart;
        anyRunning = anyRunning || read.kind == RunState::Kind::Running;
        // The state made at the start has no pid yet: the helper's first word is news.
        if (read.kind == before.kind && read.runId == before.runId && read.pid == before.pid
            && read.ended == before.ended)
            continue;
        const QString bundle = it.key();
        const QString name = appNameOf(bundle);
        // The status line follows a run of ours while it still speaks of that run (and not of a
        // newer start of the same app); a run that ends badly within a few seconds most likely
        // never got going, and says so whatever the status line held.
        const OperationId operation = it->operation;
        const bool statusIsOurs = isShown(operation)
            && (lastOutcome().is(RunOutcome::Kind::AppStarting) || lastOutcome().is(RunOutcome::Kind::AppRunning));
        const bool quick = read.started.isValid() && read.ended.isValid() && read.started.secsTo(read.ended) <= 10;
        // A run the user stopped is told of by the stop's own outcome.
        if (ours && !read.stopped) {
            switch (read.kind) {
            case RunState::Kind::Running:
                if (statusIsOurs)
                    report(RunOutcome { RunOutcome::Kind::AppRunning, name }, operation);
                break;
            case RunState::Kind::Exited:
                if (!read.crash.isEmpty() && (quick || statusIsOurs)) {
                    report(RunOutcome { RunOutcome::Kind::AppCrashed, name }, operation);
                } else if (read.status != 0 && (quick || statusIsOurs)) {
                    RunOutcome exited { RunOutcome::Kind::AppExited, name };
                    exited.number = read.status;
                    report(exited, operation);
                } else if (statusIsOurs) {
                    report(RunOutcome { RunOutcome::Kind::AppEnded, name }, operation);
                }
                break;
            case RunState::Kind::Killed:
                if (quick || statusIsOurs) {
                    RunOutcome killed { RunOutcome::Kind::AppKilled, name };
                    killed.number = read.signal;
                    report(killed, operation);
                }
                break;
            case RunState::Kind::Failed:
                report(RunOutcome { RunOutcome::Kind::AppStartFailed, name,
                           Failure { FailureKind::NotStarted, read.error } },
                    operation);
                break;
            case RunState::Kind::Lost:
            case RunState::Kind::None:
                break;
            }
            // A run that never got going is looked into off this thread: the check reads the
            // program's and its DLLs' headers, and the log. Once per run: its end may be the first
            // word of it read here (a program that fails at once, or a row that showed the end of
            // the run before, started in the same second).
            if (isFailedStart(read) && (before.runId != read.runId || before.kind == RunState::Kind::Running))
                explain(bundle, read);
        }
        emit runChanged(bundle);
    }
    if (!anyRunning && m_runPoll)
        m_runPoll->stop();
}

void RunWatch::explain(const QString& bundlePath, const RunState& ended)
{
    const Paths paths = m_services.paths;
    const QString runId = ended.runId;
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [paths, bundlePath, ended] { return explainFailedStart(paths, bundlePath, ended); },
        [this, bundlePath, runId](const QString& reason) { finishExplaining(bundlePath, runId, reason); });
}

void RunWatch::finishExplaining(const QString& bundlePath, const QString& runId, const QString& reason)
{
    const auto tracked = m_runs.find(bundlePath);
    // A later run of the app has taken over the row, or nothing was found to say.
    if (reason.isEmpty() || tracked == m_runs.end() || tracked->runId != runId)
        return;
    tracked->cannotStart = reason;
    tracked->state.cannotStart = reason;
    const QString name = appNameOf(bundlePath);
    // Said in place of how the run ended, while the status line still tells of it.
    const Outcome& shown = lastOutcome();
    if (isShown(tracked->operation)
        && (shown.is(RunOutcome::Kind::AppExited) || shown.is(RunOutcome::Kind::AppCrashed)
            || shown.is(RunOutcome::Kind::AppKilled) || shown.is(RunOutcome::Kind::AppStarting)
            || shown.is(RunOutcome::Kind::AppRunning)))
        report(RunOutcome { RunOutcome::Kind::AppCannotStart, name, Failure { FailureKind::NotStarted, reason } },
            tracked->operation);
    emit runChanged(bundlePath);
}

} // namespace tolvan
