#include "downloadcommand.h"

namespace tolvan {

QString quoteSettingForBash(const QString& value)
{
    QString quoted = value;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString makePrivateTempFolder()
{
    // ${TMPDIR:-/tmp} rather than mktemp -t: the two platforms read -t differently.
    return QStringLiteral("TP_TMP=$(mktemp -d \"${TMPDIR:-/tmp}/tolvanpack.XXXXXX\")");
}

QString removePrivateTempFolderOnExit()
{
    return QStringLiteral("trap 'rm -rf \"$TP_TMP\"' EXIT");
}

QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform)
{
    // Both tools print "<digest>  -" for standard input, in lower case.
    const QString tool = platform == HostPlatform::MacOS ? QStringLiteral("shasum -a 256") : QStringLiteral("sha256sum");
    return QStringLiteral("[ \"$(") + tool + QStringLiteral(" < ") + fileWord + QStringLiteral(")\" = ") +
           quoteSettingForBash(digest.toLower() + QStringLiteral("  -")) + QStringLiteral(" ]");
}

}  // namespace tolvan
