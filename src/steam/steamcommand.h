#pragma once

#include "base/downloadcommand.h"
#include "base/paths.h"

#include <QString>
#include <QStringList>

namespace tolvan {

// The installer weighs a few MiB; anything this large is not it.
inline constexpr qint64 kSteamInstallerMaxBytes = qint64(256) << 20;

// Where the Windows Steam installer comes from and the digest it must have.
struct SteamInstallerSettings {
    QString url;
    QString sha256;
    DownloadLimits limits = { .maxBytes = kSteamInstallerMaxBytes };
};

// The two places a ready-made "Steam Tolvan.app" is looked for, Desktop first.
QStringList steamLauncherApps(const Paths& paths);

// The Wine prefix every Steam command runs in: <home>/TolvanBottles/Steam Tolvan.
QString steamBottle(const Paths& paths);

// steam.exe inside a Wine prefix.
QString steamExecutableIn(const QString& prefix);

// steam.exe in the older prefix of the support folder; only ever run, never created.
QString legacySteamExecutable(const Paths& paths);

// Where a Highball engine keeps its D3DMetal shared libraries, derived from its Wine executable: three
// path components up from winePath, then "frameworks/renderer/d3dmetal/external". For Wine found
// elsewhere it names a folder that may not exist; it is used all the same.
QString rendererDirectory(const QString& winePath);

// "export WINEARCH=win64 WINEPREFIX=... DYLD_FRAMEWORK_PATH=...": the environment every Steam
// command begins with. The shared-library search paths put rendererDir in front of what the variables held.
QString steamEnvironment(const QString& bottle, const QString& rendererDir);

// The environment, then Wine running steamExecutable with the Steam client options.
QString steamLaunchCommand(
    const QString& bottle, const QString& rendererDir, const QString& winePath, const QString& steamExecutable);

// The environment, then: download the installer into a private temporary folder, check its
// digest, run it silently under Wine, and start the steam.exe it put into the bottle. Each step
// runs only when the one before it succeeded; the folder is removed when the command ends. The
// download is bounded by the installer's limits and reports on the download channel, which the
// command closes once the digest matched: from there on it is an install, not a download.
QString steamInstallCommand(const QString& bottle, const QString& rendererDir, const QString& winePath,
    const SteamInstallerSettings& installer, HostPlatform platform);

} // namespace tolvan
