#include "provisioning.h"

#include "base/bashquote.h"

#include <algorithm>

namespace tolvan {

QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform)
{
    const QString archive = QStringLiteral("\"$TP_TMP/tp_wine.tar.xz\"");
    const QString support = quoteForBash(supportDir);
    DownloadLimits index = settings.limits;
    index.maxBytes = std::min(index.maxBytes, kIndexPageMaxBytes);

    QString command
        = makePrivateTempFolder() + QStringLiteral(" || exit 1; trap 'rm -rf \"$TP_TMP\" \"$TP_UNPACK\"' EXIT; ");
    command += reportDownloadFile(archive) + QStringLiteral("; ");
    // head -c: the index page's length may be unknown, and grep would read a page without end.
    command += QStringLiteral("URL=$(curl -fsSL ") + curlLimitOptions(index) + QLatin1Char(' ');
    command += singleQuotedForBash(settings.indexURL);
    command += QStringLiteral(" | head -c ") + QString::number(index.maxBytes);
    command += QStringLiteral(
        " | grep -o 'https://[^\"]*wine-stable[^\"]*osx64\\.tar\\.xz' | head -n 1); [ -z \"$URL\" ] && URL=");
    command += singleQuotedForBash(settings.fallbackURL);
    command += QStringLiteral("; ") + limitedDownload(QStringLiteral("\"$URL\""), archive, settings.limits);
    command += QStringLiteral(" && ") + sha256CheckCommand(archive, settings.archiveSHA256, platform);
    command += QStringLiteral(" && ") + reportVerified();
    // Unpacked beside its place and moved there whole: a stop half-way leaves nothing that
    // discovery could take for a runtime.
    command
        += QStringLiteral(" && TP_UNPACK=$(mktemp -d \"") + support + QStringLiteral("/.tolvanpack-unpack.XXXXXX\")");
    command += QStringLiteral(" && echo \"unpack $TP_UNPACK\" >&3");
    command
        += QStringLiteral(" && tar -xf ") + archive + QStringLiteral(" -C \"$TP_UNPACK\" && mv \"$TP_UNPACK\"/* \"");
    command += support;
    // Quarantine attributes exist only on macOS, and Linux usually has no xattr tool.
    if (platform == HostPlatform::MacOS) {
        command += QStringLiteral("/\" && xattr -cr \"");
        command += support;
        command += QStringLiteral("\" && rm -f ") + archive;
    } else {
        command += QStringLiteral("/\" && rm -f ") + archive;
    }
    return command;
}

} // namespace tolvan
