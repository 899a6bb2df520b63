/*
 * Maps each Wine outcome kind to a failure flag and to a translated status text. Neither switch
 * has a default, so a new kind needs a case in both.
 */
#include "wineoutcome.h"

namespace tolvan {

bool WineOutcome::failed() const
{
    switch (kind) {
    case Kind::NoWine:
    case Kind::WineDownloadFailed:
    case Kind::DownloadStopped:
        return true;
    case Kind::DownloadingWine:
    case Kind::WineInstalled:
        return false;
    }
    // A value outside the enumerators ends here and counts as no failure.
    return false;
}

QString WineOutcome::text() const
{
    switch (kind) {
    case Kind::NoWine:
        return tr("No Wine found: install Wine with your package manager");
    case Kind::DownloadingWine:
        return tr("Downloading Wine runtime (first time only)...");
    case Kind::WineInstalled:
        return tr("Wine installed!");
    case Kind::WineDownloadFailed:
        return tr("Wine download failed");
    case Kind::DownloadStopped:
        return tr("Download stopped");
    }
    return QString();
}

} // namespace tolvan
