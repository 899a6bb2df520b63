#include "provisioning.h"

#include "base/bashquote.h"

namespace tolvan {

QString quoteSettingForBash(const QString& value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString privateTempFolderCommand()
{
    // ${TMPDIR:-/tmp} rather than mktemp -t: the two platforms read -t differently.
    return QStringLiteral("TP_TMP=$(mktemp -d \"${TMPDIR:-/tmp}/tolvanpack.XXXXXX\") || exit 1; "
                          "trap 'rm -rf \"$TP_TMP\"' EXIT");
}

QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform)
{
    // Both tools print "<digest>  -" for standard input, in lower case.
    const QString tool = platform == HostPlatform::MacOS ? QStringLiteral("shasum -a 256") : QStringLiteral("sha256sum");
    return QStringLiteral("[ \"$(") + tool + QStringLiteral(" < ") + fileWord + QStringLiteral(")\" = ") +
           quoteSettingForBash(digest.toLower() + QStringLiteral("  -")) + QStringLiteral(" ]");
}

QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform)
{
    const QString archive = QStringLiteral("\"$TP_TMP/tp_wine.tar.xz\"");
    const QString support = quoteForBash(supportDir);

    QString command = privateTempFolderCommand() + QStringLiteral("; ");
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
