/*
 * Sorts each kind of Steam outcome into failed or not, and gives the translated line that tells
 * the user about it. Only a failed start puts the name and the reason into its text.
 */
#include "steamoutcome.h"

namespace tolvan {

bool SteamOutcome::failed() const
{
    switch (kind) {
    case Kind::SteamInstallFailed:
    case Kind::DownloadStopped:
    case Kind::SteamStartFailed:
        return true;
    case Kind::OpeningSteamApp:
    case Kind::LaunchingSteam:
    case Kind::InstallingSteam:
        return false;
    }
    return false;
}

QString SteamOutcome::text() const
{
    switch (kind) {
    case Kind::OpeningSteamApp:
        return tr("Launching Steam Tolvan (DX12 MetalFX)...");
    case Kind::LaunchingSteam:
        return tr("Launching Steam (DX12 MetalFX)...");
    case Kind::InstallingSteam:
        return tr("Installing Steam (DX12 MetalFX)...");
    case Kind::SteamInstallFailed:
        return tr("Steam installation failed");
    case Kind::DownloadStopped:
        return tr("Download stopped");
    case Kind::SteamStartFailed:
        // arg() with two values fills both places in one pass, so a "%2" inside name stays as it
        // is.
        return tr("Could not start %1: %2").arg(name, failure ? failure->reason : QString());
    }
    return QString();
}

} // namespace tolvan
