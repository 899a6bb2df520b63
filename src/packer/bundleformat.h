#pragma once

#include "base/mode.h"
#include "packer/appsettings.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The packed app format as pure text: what each file of a bundle holds, from the values that
// decide it. Nothing here touches the disk.

// What the marker holds: two bytes. Only that the marker is there counts, never what it holds
// (see Bundle::isListed() and Bundle::isOurs()).
QByteArray markerContent();

// Escapes &, < and > for XML character data, and writes a carriage return as the character
// reference "&#13;": XML readers turn a raw one into a line feed, so the name would read back
// changed. Everything else is left as it is.
QString escapeXml(const QString& text);

// Info.plist on one line, no line feed at the end. uuid is the canonical upper-case form.
QByteArray infoPlist(const QString& uuid, const QString& bundleName);

// The environment line of a packing mode: Classic for Classic, DX12 Metal for every other mode
// (a pack that completes while the Steam or Library tab is selected). Ends in "\n".
QString environmentLine(Mode mode);

// The four-line bash launcher. Paths are pasted between double quotes, quoted for bash. Settings
// other than the default add their block (see settingsBlock()) before the line that runs Wine.
QByteArray launcherScript(const QString& prefixPath, const QString& winePath, const QString& executableCopyPath,
    Mode mode, const LaunchSettings& settings = {});

// What a launcher script written by launcherScript() says, read back from its bytes; nothing when
// the script is not exactly one that launcherScript() writes (an adopted bundle's own launcher,
// or one edited by hand).
struct LauncherValues {
    QString prefixPath;
    QString winePath;
    // The program Wine starts: the executable copy of a single-file pack, a program inside the
    // folder copied into the bundle, or a program installed in the prefix.
    QString executableCopyPath;
    Mode mode = Mode::Dx12Metal; // Classic or DX12 Metal, as the environment line tells
    LaunchSettings settings; // the app's settings, as its settings block says
    // Where the program starts: empty for a single-file pack, whose launcher starts Wine wherever
    // it was itself started; a program that needs its folder (its DLLs, its data) starts there.
    QString workingDirectory;
    // Words always passed before the launcher's own arguments (a shortcut's arguments).
    QStringList arguments;

    // Whether the launcher changes folder before it starts Wine (bash then sets PWD and OLDPWD).
    bool changesFolder() const { return !workingDirectory.isEmpty() || !arguments.isEmpty(); }

    bool operator==(const LauncherValues&) const = default;
};

// The launcher for values. Without a working directory and arguments it is exactly the
// four-line launcher above. Otherwise a fifth line comes before Wine's: the launcher changes
// into the working directory (and ends with status 1, without starting Wine, when it cannot),
// then starts Wine on the program with the fixed arguments, then "$@". Every value is quoted for
// bash; bash stays the parent of Wine, so whoever waits for the launcher waits for the program.
QByteArray launcherScript(const LauncherValues& values);

std::optional<LauncherValues> parseLauncherScript(const QByteArray& script);

// The name of the bundle to write: appName as typed unless it is empty or only white space,
// else the executable's file name without its last extension. "/" and characters that XML 1.0
// cannot carry become "-", and "." or ".." become dashes, so the name is always one new entry
// inside a folder.
QString bundleNameFor(const QString& appName, const QString& executableFileName);

// The file name without its last extension: Game.exe gives Game, My.Game.exe gives My.Game,
// setup gives setup. A leading dot is not an extension (.exe stays .exe).
QString suggestedAppName(const QString& fileName);

// A new random UUID in the canonical upper-case form, without braces.
QString newBundleUuid();

// Where a bundle and its per-app prefix live for a home directory and bundle name.
struct BundleLocation {
    QString root; // home/Desktop/<name>.app
    QString prefix; // home/Library/Application Support/TolvanPacker/prefixes/<name>
    QString executableCopy(const QString& executableFileName) const
    {
        return root + QStringLiteral("/Contents/Resources/") + executableFileName;
    }
};
BundleLocation bundleLocation(const QString& home, const QString& bundleName);

} // namespace tolvan
