#pragma once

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

    // The values this build was configured with.
    static Settings fromBuild();

    // Whether a Wine runtime can be downloaded at all: Linux builds ship without endpoints.
    bool canDownloadWine() const { return !wineFallbackURL.isEmpty() && !wineArchiveSHA256.isEmpty(); }
};

}  // namespace tolvan
