#include "steamcommand.h"

#include "base/bashquote.h"
#include "base/downloadcommand.h"
#include "base/paths.h"
#include "base/wineenvironment.h"

namespace tolvan {

namespace {

const QLatin1String kClientOptions(" -no-dwrite -nofriendsui");

} // namespace

QStringList steamLauncherApps(const Paths& paths)
{
    return { paths.desktop() + QStringLiteral("/Steam Tolvan.app"),
        paths.system(QStringLiteral("/Applications/Steam Tolvan.app")) };
}

QString steamBottle(const Paths& paths)
{
    return paths.home + QStringLiteral("/TolvanBottles/Steam Tolvan");
}

QString steamExecutableIn(const QString& prefix)
{
    return prefix + QStringLiteral("/drive_c/Program Files (x86)/Steam/steam.exe");
}

QString legacySteamExecutable(const Paths& paths)
{
    return steamExecutableIn(paths.supportDir() + QStringLiteral("/steam_prefix"));
}

QString rendererDirectory(const QString& winePath)
{
    // A trailing "/" does not make a path component of its own.
    QString dir = withoutTrailingSlash(winePath);
    // Wine paths are absolute; going up from the root stays at the root (the empty string here).
    for (int i = 0; i < 3; ++i) {
        const qsizetype slash = dir.lastIndexOf(QLatin1Char('/'));
        dir = slash > 0 ? dir.left(slash) : QString();
    }
    return dir + QStringLiteral("/frameworks/renderer/d3dmetal/external");
}

QString steamEnvironment(const QString& bottle, const QString& rendererDir)
{
    const QString quotedBottle = quoteForBash(bottle);
    const QString quotedRenderer = quoteForBash(rendererDir);
    return QStringLiteral("export WINEARCH=win64 WINEPREFIX=\"") + quotedBottle + QStringLiteral("\" ")
        + dx12MetalVariables() + QStringLiteral(" MTL_SHADER_CACHE_DIR=\"") + quotedBottle
        + QStringLiteral("/metal_cache\" DYLD_FALLBACK_LIBRARY_PATH=\"") + quotedRenderer
        + QStringLiteral(":$DYLD_FALLBACK_LIBRARY_PATH\" DYLD_FRAMEWORK_PATH=\"") + quotedRenderer
        + QStringLiteral(":$DYLD_FRAMEWORK_PATH\"");
}

QString steamLaunchCommand(
    const QString& bottle, const QString& rendererDir, const QString& winePath, const QString& steamExecutable)
{
    return steamEnvironment(bottle, rendererDir) + QStringLiteral(" && \"") + quoteForBash(winePath)
        + QStringLiteral("\" \"") + quoteForBash(steamExecutable) + QLatin1Char('"') + kClientOptions;
}

QString steamInstallCommand(const QString& bottle, const QString& rendererDir, const QString& winePath,
    const SteamInstallerSettings& installer, HostPlatform platform)
{
    const QString setup = QStringLiteral("\"$TP_TMP/SteamSetup.exe\"");
    const QString wine = QLatin1Char('"') + quoteForBash(winePath) + QLatin1Char('"');
    // The private folder joins the chain with " && " rather than ";": the environment part comes
    // first, and a folder that cannot be made stops the install like any other failed step.
    const QString tempFolder = makePrivateTempFolder() + QStringLiteral(" && ") + removePrivateTempFolderOnExit();
    return steamEnvironment(bottle, rendererDir) + QStringLiteral(" && ") + tempFolder + QStringLiteral(" && ")
        + reportDownloadFile(setup) + QStringLiteral(" && ")
        + limitedDownload(singleQuotedForBash(installer.url), setup, installer.limits) + QStringLiteral(" && ")
        + sha256CheckCommand(setup, installer.sha256, platform) + QStringLiteral(" && ") + reportVerified()
        + QStringLiteral(" && exec 3>&- && ") + wine + QLatin1Char(' ') + setup + QStringLiteral(" /S && ") + wine
        + QStringLiteral(" \"") + quoteForBash(steamExecutableIn(bottle)) + QLatin1Char('"') + kClientOptions;
}

} // namespace tolvan
