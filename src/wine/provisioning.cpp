#include "provisioning.h"

#include "base/bashquote.h"

namespace tolvan {

QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform)
{
    const QString archive = QStringLiteral("\"$TP_TMP/tp_wine.tar.xz\"");
    const QString support = quoteForBash(supportDir);

    QString command = makePrivateTempFolder() + QStringLiteral(" || exit 1; ") + removePrivateTempFolderOnExit() + QStringLiteral("; ");
    command += QStringLiteral("URL=$(curl -fsSL ");
    command += quoteSettingForBash(settings.indexURL);
    command += QStringLiteral(" | grep -o 'https://[^\"]*wine-stable[^\"]*osx64\\.tar\\.xz' | head -n 1); [ -z \"$URL\" ] && URL=");
    command += quoteSettingForBash(settings.fallbackURL);
    command += QStringLiteral("; curl -fL \"$URL\" -o ") + archive;
    command += QStringLiteral(" && ") + sha256CheckCommand(archive, settings.archiveSHA256, platform);
    command += QStringLiteral(" && tar -xf ") + archive + QStringLiteral(" -C \"");
    command += support;
    // Quarantine attributes exist only on macOS, and Linux usually has no xattr tool.
    if (platform == HostPlatform::MacOS) {
        command += QStringLiteral("\" && xattr -cr \"");
        command += support;
    }
    command += QStringLiteral("\" && rm -f ") + archive;
    return command;
}

}  // namespace tolvan
