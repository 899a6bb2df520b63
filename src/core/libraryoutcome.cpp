/*
 * Sorts the result of an operation on a Library app into failed or not, and words it for the
 * status line. failed() depends on kind alone, while text() also draws on name, failure and, for a
 * stop, others. A new kind needs a place in both switches, or it counts as no failure and shows an
 * empty text.
 */
#include "libraryoutcome.h"

#include "outcome.h"

namespace tolvan {

bool LibraryOutcome::failed() const
{
    switch (kind) {
    case Kind::AdoptFailed:
    case Kind::AppStopFailed:
    case Kind::WineSettingsFailed:
    // Counts as a failure although its text gives no reason: there is no log to show.
    case Kind::NoLog:
    case Kind::ShowLogFailed:
    case Kind::ShowInFilesFailed:
    case Kind::RemoveFailed:
    case Kind::SettingsFailed:
        return true;
    case Kind::Adopted:
    case Kind::AppStopped:
    // Finding nothing to stop is no failure: the app is already in the state asked for.
    case Kind::AppNotRunning:
    case Kind::OpeningWineSettings:
    case Kind::ShowingInFiles:
    case Kind::Removing:
    case Kind::Removed:
    case Kind::SettingsChanged:
        return false;
    }
    return false;
}

QString LibraryOutcome::text() const
{
    // failure is optional even for the failed kinds; without one the sentence ends after its
    // colon.
    const QString reason = failure ? failure->reason : QString();
    // Whole sentences with their places marked, so that a translation may order them its own way.
    switch (kind) {
    case Kind::Adopted:
        return tr("Added %1 to Library!").arg(name);
    case Kind::AdoptFailed:
        return tr("Could not add %1 to Library: %2").arg(name, reason);
    case Kind::AppStopped:
        if (others.isEmpty())
            return tr("Stopped %1").arg(name);
        // The count of other apps picks the verb: with name A and others B and C it reads "Stopped
        // A, and with it B and C, which share its Windows"; with B alone, "which shares".
        return (others.size() == 1 ? tr("Stopped %1, and with it %2, which shares its Windows")
                                   : tr("Stopped %1, and with it %2, which share its Windows"))
            .arg(name, listedNames(others));
    case Kind::AppNotRunning:
        return tr("%1 was not running").arg(name);
    case Kind::AppStopFailed:
        return tr("Could not stop %1: %2").arg(name, reason);
    case Kind::OpeningWineSettings:
        return tr("Opening Wine settings for %1...").arg(name);
    case Kind::WineSettingsFailed:
        return tr("Could not open Wine settings for %1: %2").arg(name, reason);
    case Kind::NoLog:
        return tr("%1 has no log yet: launch it from the Library first").arg(name);
    case Kind::ShowLogFailed:
        return tr("Could not show the log of %1: %2").arg(name, reason);
    case Kind::ShowingInFiles:
        return tr("Showing %1 in the file manager").arg(name);
    case Kind::ShowInFilesFailed:
        return tr("Could not show %1 in the file manager: %2").arg(name, reason);
    case Kind::Removing:
        return tr("Removing %1...").arg(name);
    case Kind::Removed:
        return tr("Removed %1").arg(name);
    case Kind::RemoveFailed:
        return tr("Could not remove %1: %2").arg(name, reason);
    case Kind::SettingsChanged:
        return tr("Changed the settings of %1").arg(name);
    case Kind::SettingsFailed:
        return tr("Could not change the settings of %1: %2").arg(name, reason);
    }
    return QString();
}

} // namespace tolvan
