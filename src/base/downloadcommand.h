#pragma once

#include <QString>

namespace tolvan {

// Pieces of bash that every generated download command is built from: the Wine runtime download
// and the Steam install use the same private folder, the same digest check and the same quoting
// of build settings.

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

// A build setting (a URL, a digest) as one bash word: between single quotes, each single quote in
// it written as '\''. Single rather than double quotes because a URL may hold "$" or "`", which
// double quotes would still expand; the configure step rejects quotes and white space anyway, so
// this is the second line of defence, not the only one.
QString quoteSettingForBash(const QString& value);

// Makes a private folder for one command's downloads and puts its path in $TP_TMP; a non-zero
// status when no folder could be made. A fixed name in the shared temporary folder could be
// planted as a link, swapped between check and use, or shared by two commands at once.
QString makePrivateTempFolder();

// Removes $TP_TMP when the command ends, whatever the outcome.
QString removePrivateTempFolderOnExit();

// A test that ends with a non-zero status unless the SHA-256 digest of the file that
// fileWord names equals digest (any letter case). fileWord is pasted as it stands, so it may be
// a quoted bash word with variables in it. sha256sum on Linux, shasum -a 256 on macOS; the file
// is read from standard input so that no file name reaches the tool's output.
QString sha256CheckCommand(const QString& fileWord, const QString& digest, HostPlatform platform);

}  // namespace tolvan
