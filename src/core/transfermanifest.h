#pragma once

#include "base/mode.h"
#include "base/result.h"
#include "packer/appsettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The file an app is taken along in (Name.tolvanapp): a POSIX pax tar compressed with zstd whose
// first entry is a JSON manifest. This part is pure: what the manifest says, how it is written
// and read, and the rules every path and link in such a file must keep. Nothing here touches the
// disk.

// The version of the layout that this build writes; a file of a later one is refused.
inline constexpr int kTransferFormat = 1;
// The file name ending of an exported app.
inline constexpr char kTransferSuffix[] = ".tolvanapp";
// The manifest's name, the archive's first entry.
inline constexpr char kManifestEntry[] = "manifest.json";
// The most a manifest may take: a prefix of 200,000 files lists in a few tens of MiB.
inline constexpr qint64 kManifestLimit = 64 * 1024 * 1024;
// Where the bundles and the prefix lie in the archive: apps/<Name>.app/..., prefix/...
inline constexpr char kAppsFolder[] = "apps";
inline constexpr char kPrefixFolder[] = "prefix";

// One app of the file: its bundle and what its launcher says, for people and for the checks of
// an import.
struct TransferApp {
    QString name; // the bundle name; its bundle lies at apps/<name>.app
    Mode mode = Mode::Dx12Metal;
    // The program the launcher starts: a path inside the bundle (programInPrefix false) or inside
    // the prefix ("drive_c/...").
    QString program;
    bool programInPrefix = false;
    QString workingDirectory; // as the launcher names it on the exporting machine; may be empty
    QStringList arguments; // the launcher's fixed arguments
    LaunchSettings settings;
    QString winePath; // the exporting machine's Wine

    bool operator==(const TransferApp&) const = default;
};

// One item of the file, in the order the archive holds them.
struct TransferEntry {
    enum class Type { Folder, File, Link };
    QString path; // relative, "/" between names, no "." or ".." part
    Type type = Type::File;
    int permissions = 0644; // the permission bits, never setuid, setgid or sticky
    qint64 size = 0; // File
    QByteArray sha256; // File: 64 lower-case hexadecimal digits
    QString target; // Link: where it leads, as the exporting machine had it

    bool operator==(const TransferEntry&) const = default;
};

struct TransferManifest {
    int format = kTransferFormat;
    QString user; // the exporting user's name
    QString home; // and home folder
    QString prefixName; // the prefix's folder name under the prefixes folder
    QString prefixPath; // where the prefix lay on the exporting machine
    QString architecture; // win64 or win32, as the prefix's registry says; empty when unknown
    QString wineVersion; // what the app's Wine said of itself; empty when unknown
    bool withoutUserData = false; // the user's own files (Documents, ...) were left out
    QList<TransferApp> apps; // the first is the app that was asked for
    QList<TransferEntry> entries;

    qint64 totalBytes() const;
};

// The manifest as compact JSON, the same bytes for the same manifest.
QByteArray manifestJson(const TransferManifest& manifest);

// Reads a manifest and checks everything in it that can be checked without the archive: a
// known format (a later one is refused as made by a newer TolvanPacker), the app names, every
// entry's path (checkEntryPath), no path twice, each item's parent listed before it, every link
// one that a prefix may hold (allowedLink), checksums of the right form. Refused with a sentence
// that says what is wrong.
Result<TransferManifest> parseManifest(const QByteArray& json);

// Whether path may name an item of the file: relative, names separated by single "/", no empty,
// "." or ".." name, no NUL, inside apps/<Name>.app of a listed app or inside prefix/. Refused
// with the reason.
Result<> checkEntryPath(const QString& path, const QStringList& bundleFolders);

// Whether a link may travel in the file: only the links Wine makes from the user's folders in a
// prefix (prefix/drive_c/users/<user>/<Folder>) to a folder inside the exporting user's home,
// which an import makes anew into the importing user's home. Every other link is refused.
bool allowedLink(const QString& path, const QString& target, const QString& user, const QString& home);

// Whether an item of the prefix stays out of an export: what an import makes again (dosdevices),
// caches (Wine's windows/temp, each user's AppData/Local/Temp, shader caches), and with
// withoutUserData the user's own files (Documents, Desktop, Downloads, Music, Pictures, Videos
// under drive_c/users/<user>). relative is the path below the prefix.
bool leftOutOfExport(const QString& relative, bool withoutUserData);

// text with every whole occurrence of from replaced by to: one that is not followed by a letter,
// digit, "_", "-" or "." (so "/home/al" does not match inside "/home/alice"). Byte-exact.
QByteArray replaceWholePaths(const QByteArray& text, const QByteArray& from, const QByteArray& to);

// A registry file of the prefix (system.reg, user.reg, userdef.reg) with the exporting user's
// home, prefix and user folder replaced by the importing user's, in each form Wine writes them:
// the Unix path, the Windows path through Z: and C:\users\<name>, with the backslashes doubled as
// the registry files have them.
QByteArray rewriteRegistry(const QByteArray& text, const QList<std::pair<QString, QString>>& unixPaths,
    const QString& oldUser, const QString& newUser);

// The prefix's architecture as its system.reg names it in its header ("#arch=win64"); empty
// when it names none.
QString registryArchitecture(const QByteArray& systemReg);

} // namespace tolvan
