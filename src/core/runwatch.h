#pragma once

#include "core/usecase.h"

#include "core/launching.h"
#include "core/services.h"

#include "library/apprun.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace tolvan {

// Starting packed apps and following their runs. Owns the runs started here, by bundle path,
// as their helpers last recorded them, and what keeps them fresh: a watch on the log folder, and
// a poll every few seconds while one runs (a helper killed outright writes nothing). Says in an
// outcome how a run started here went, while the status still speaks of that run.
class RunWatch : public UseCase {
    Q_OBJECT

public:
    explicit RunWatch(Services services, QObject* parent = nullptr);
    // Gives up the making of a template that a start still waits for.
    ~RunWatch() override;

    // Starts a packed app and returns at once: a watched run, its output in the app's log, when
    // the services start runs (the run is started by a background job, and runState() says
    // "starting" until its helper has written); else opened as the file manager would. When
    // nothing could be started, an AppStartFailed outcome says why, then or when the job ends.
    Result<> openApp(const QUrl& bundle);

    // How the last run of the bundle at path that was started here stands; nothing when none
    // was. runChanged() tells when it changes.
    std::optional<RunState> runState(const QString& bundlePath) const;

    // While a start's job runs (the prefix made, the helper started); the runs themselves are
    // the helper's and outlive us.
    bool isBusy() const override { return m_startsUnderWay > 0; }
    // Gives up the making of a template that a start waits for.
    void cancel() override { *m_closing = true; }

    // Forgets the run of a bundle that is gone.
    void forget(const QString& bundlePath) { m_runs.remove(bundlePath); }

signals:
    void runChanged(const QString& bundlePath);

private:
    void finishStart(const QString& bundlePath, quint64 launch, const Result<StartedRun>& run);
    void watchRuns();
    void refreshRuns();
    void explain(const QString& bundlePath, const RunState& ended);
    void finishExplaining(const QString& bundlePath, const QString& runId, const QString& reason);

    Services m_services;
    Launching m_launching;
    struct TrackedRun {
        QString runId;
        QString statePath;
        QDateTime startedHere;
        RunState state;
        quint64 launch = 0; // which openApp() made it
        OperationId operation = 0; // what its outcomes belong to
        QString cannotStart; // why the run never got going, once found
    };
    QHash<QString, TrackedRun> m_runs;
    quint64 m_launches = 0;
    int m_startsUnderWay = 0;
    std::shared_ptr<std::atomic<bool>> m_closing = std::make_shared<std::atomic<bool>>(false);
    QFileSystemWatcher* m_runWatcher = nullptr;
    QTimer* m_runPoll = nullptr;
};

} // namespace tolvan
