/*
 * Judges and words a run's outcome, each by a switch over kind.
 */
#include "runoutcome.h"

namespace tolvan {

bool RunOutcome::failed() const
{
    switch (kind) {
    case Kind::AppExited:
    case Kind::AppKilled:
    case Kind::AppCrashed:
    case Kind::AppStartFailed:
    case Kind::AppCannotStart:
        return true;
    case Kind::AppStarting:
    case Kind::AppRunning:
    case Kind::AppEnded:
        return false;
    }
    // Reached only by a value outside the enum; with no default, compilers can warn of an
    // unhandled kind.
    return false;
}

QString RunOutcome::text() const
{
    // Used by the two start failures only; empty when no failure is set.
    const QString reason = failure ? failure->reason : QString();
    switch (kind) {
    case Kind::AppStarting:
        return tr("Starting %1...").arg(name);
    case Kind::AppRunning:
        return tr("%1 is running").arg(name);
    case Kind::AppEnded:
        return tr("%1 has quit").arg(name);
    case Kind::AppExited:
        // One arg() call fills both places at once: an app named "A%2" with status 3 keeps its
        // name, where chained calls would put 3 into it.
        return tr("%1 exited with status %2 - see its log").arg(name, QString::number(number));
    case Kind::AppKilled:
        return tr("%1 was killed by signal %2 - see its log").arg(name, QString::number(number));
    case Kind::AppCrashed:
        return tr("%1 crashed - see its log").arg(name);
    case Kind::AppStartFailed:
        return tr("Could not start %1: %2").arg(name, reason);
    case Kind::AppCannotStart:
        return tr("%1 can't start: %2").arg(name, reason);
    }
    return QString();
}

} // namespace tolvan
