#pragma once

#include "base/downloadcommand.h"

#include <QString>

namespace tolvan {

// Where a Wine runtime is downloaded from, and the digest the archive must have.
struct WineDownloadSettings {
    QString indexURL;
    QString fallbackURL;
    QString archiveSHA256;
    // For the archive; the index page gets the same times and a cap of its own.
    DownloadLimits limits = {};
};

// The most an index page may weigh: a release page is a few hundred KiB.
inline constexpr qint64 kIndexPageMaxBytes = qint64(8) << 20;

// The one line of bash that downloads a Wine runtime archive, checks its digest and unpacks it
// into supportDir: the first wine-stable osx64 link of the index page, else the fallback URL.
// Each step after the download runs only when the one before it succeeded. The archive lives in a
// private temporary folder that is gone when the command ends. Both fetches are bounded by the
// settings' limits, and the archive is unpacked into a staging folder inside supportDir and moved
// into place only when whole, so a stopped or failed command leaves no half-unpacked runtime.
// It reports on the download channel (see downloadcommand.h). Pure: no disk, no process.
QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform);

} // namespace tolvan
