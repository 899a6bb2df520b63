#pragma once

#include "core/outcome.h"
#include "core/services.h"

#include "base/processrunner.h"

#include <QObject>

#include <functional>

namespace tolvan {

// What the window's model and the command line both listen to on a use case: what happened, as
// an Outcome, and that the state it shows (busy flags, progress) changed. Both are emitted on
// the main thread; the use case's getters have the new values by then.
class UseCase : public QObject {
    Q_OBJECT

public:
    explicit UseCase(QObject* parent = nullptr);

    // Which operation (a start, a pack, an install) an outcome belongs to; 0 for one of none.
    using OperationId = quint64;

    // Some words come late (an install that ended, an icon that could not be written, a run that
    // exited) and must not overwrite the outcome of a newer operation, which may be another use
    // case's, or a newer one of the same app: they are said only while the outcome shown is still
    // their operation's. The one who shows outcomes says whose is shown (the operation that came
    // with reported()); until told, it is the last one this use case reported.
    void setShownOperation(std::function<OperationId()> shown) { m_shown = std::move(shown); }
    bool isShown(OperationId operation) const
    {
        return operation != 0 && (m_shown ? m_shown() : m_lastOperation) == operation;
    }
    // The outcome this use case reported last: the one shown, while isShown() of its operation.
    const Outcome& lastOutcome() const { return m_last; }

    // Whether work of this use case runs now (a job on a background thread, or one waiting for
    // another to end); stateChanged() tells when it changes. The window waits for none of it to
    // run before it closes, and a command before it returns.
    virtual bool isBusy() const = 0;
    // Asks all work of this use case to end, as its own Stop would, and returns at once: what
    // cannot be cut without leaving something half-done (a removal, a settings change, a bundle
    // already in place) is finished instead. The owner then waits for its jobs (JobRunner).
    virtual void cancel() = 0;

signals:
    // operation: the one it belongs to (0 for none), for the presenter to hand back through
    // setShownOperation.
    void reported(const tolvan::Outcome& outcome, quint64 operation);
    void stateChanged();

protected:
    // A new operation: its number, unique in this process. Main thread.
    static OperationId newOperation();
    void report(const Outcome& outcome, OperationId operation = 0);

    // Posts a job to the main thread that runs only while this use case still lives: for what a
    // background job hands over before it ends (progress, a first result). What it hands over at
    // its end goes through runInBackground.
    MainThreadPoster postWhileAlive(const MainThreadPoster& postToMain);

    // A step for a background job, before Wine first runs in a prefix: makes the prefix from its
    // Wine's template (Services::preparePrefix). While the template itself is made the status
    // says "Preparing Windows (once)…", and afterwards again what it said before, then.
    // stop, when given, gives the making up (see Services::preparePrefix).
    using PrefixPreparation
        = std::function<void(const QString& winePath, const QString& prefix, const std::atomic<bool>* stop)>;
    PrefixPreparation prefixPreparation(const Services& services, const Outcome& then, OperationId operation = 0);

private:
    std::function<OperationId()> m_shown;
    Outcome m_last;
    OperationId m_lastOperation = 0;
};

} // namespace tolvan
