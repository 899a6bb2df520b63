#pragma once

#include "base/downloadcommand.h"
#include "steam/steamcommand.h"

#include <QString>

namespace tolvan {

// Download endpoints and the digests of what is downloaded. Fixed when the program is built
// (CMake cache variables, checked at configure time); tests hand in their own.
struct Settings {
    QString wineIndexURL;
    QString wineFallbackURL;
    QString wineArchiveSHA256;
    QString steamInstallerURL;
    QString steamInstallerSHA256;
    // What keeps each download from hanging or filling the disk: the fixed production values
    // unless a test hands in shorter ones.
    DownloadLimits wineDownloadLimits = {};
    DownloadLimits steamDownloadLimits = { .maxBytes = kSteamInstallerMaxBytes };

    // The values this build was configured with.
    static Settings fromBuild();

    // Whether a Wine runtime can be downloaded at all: Linux builds ship without endpoints.
    bool canDownloadWine() const { return !wineFallbackURL.isEmpty() && !wineArchiveSHA256.isEmpty(); }
};

} // namespace tolvan
