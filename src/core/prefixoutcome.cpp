/*
 * Tells from the kind whether making Windows ahead failed and words that as a translated status
 * line, an empty name choosing the sentence about new apps in general.
 */
#include "prefixoutcome.h"

namespace tolvan {

bool PrefixOutcome::failed() const
{
    switch (kind) {
    case Kind::WindowsNotPrepared:
        return true;
    case Kind::PreparingWindows:
        return false;
    }
    return false;
}

QString PrefixOutcome::text() const
{
    // A kind without a failure gets an empty reason, which its text does not use.
    const QString reason = failure ? failure->reason : QString();
    switch (kind) {
    case Kind::PreparingWindows:
        return tr("Preparing Windows (once)\u2026");
    case Kind::WindowsNotPrepared:
        if (name.isEmpty())
            return tr("Could not prepare Windows for new apps: %1. Their first starts will be slower, as Wine sets "
                      "up each one itself")
                .arg(reason);
        return tr("Could not prepare Windows for %1: %2. Its first start will be slower, as Wine sets it up itself")
            .arg(name, reason);
    }
    return QString();
}

} // namespace tolvan
