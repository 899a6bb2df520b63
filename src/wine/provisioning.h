#pragma once

#include <QString>

namespace tolvan {

// Which digest tool and which unpack steps a generated command uses.
enum class HostPlatform { Linux, MacOS };

// The platform this program was built for.
constexpr HostPlatform hostPlatform()
{
#ifdef __APPLE__
    return HostPlatform::MacOS;
#else
    return HostPlatform::Linux;
#endif
}

// Where a Wine runtime is downloaded from, and the digest the archive must have.
struct WineDownloadSettings {
    QString indexURL;
    QString fallbackURL;
    QString archiveSHA256;
};

// A build setting (a URL, a digest) as one bash word: between single quotes, each single quote in
// it written as '\''. Single rather than double quotes because a URL may hold "$" or "`", which
// double quotes would still expand; the configure step rejects quotes and white space anyway, so
// this is the second line of defence, not the only one.
QString quoteSettingForBash(const QString& value);

// Bash text that makes a private folder for one command's downloads and removes it when the
// command ends, whatever the outcome: a fixed name in the shared temporary folder could be
// planted as a link, swapped between check and use, or shared by two commands at once. The
// folder's path is in $TP_TMP. Ends with a non-zero status when no folder could be made.
QString privateTempFolderCommand();

// A test that ends with a non-zero status unless the SHA-256 digest of the file that
// fileWord names equals digest (any letter case). fileWord is pasted as it stands, so it may be
// a quoted bash word with variables in it. sha256sum on Linux, shasum -a 256 on macOS; the file
// is read from standard input so that no file name reaches the tool's output.
QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform);

// The one line of bash that downloads a Wine runtime archive, checks its digest and unpacks it
// into supportDir: the first wine-stable osx64 link of the index page, else the fallback URL.
// Each step after the download runs only when the one before it succeeded. The archive lives in a
// private temporary folder that is gone when the command ends. Pure: no disk, no process.
QString wineDownloadCommand(const WineDownloadSettings& settings, const QString& supportDir, HostPlatform platform);

}  // namespace tolvan
