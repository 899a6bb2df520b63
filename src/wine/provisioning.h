#pragma once

#include "base/downloadcommand.h"

#include <QString>

namespace tolvan {

// Where a Wine runtime is downloaded from, and the digest the archive must have.
struct WineDownloadSettings {
    QString indexURL;
    QString fallbackURL;
    QString archiveSHA256;
};

// The one line of bash that downloads a Wine runtime archive, checks its digest and unpacks it
// into supportDir: the first wine-stable osx64 link of the index page, else the fallback URL.
// Each step after the download runs only when the one before it succeeded. The archive lives in a
// private temporary folder that is gone when the command ends. Pure: no disk, no process.
QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform);

}  // namespace tolvan
