#pragma once

#include "apprun.h"

#include "base/result.h"

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The settings of an app that are state of its Wine prefix rather than of its launcher: the
// Windows version and the virtual desktop. They are set through Wine's own tools in the app's
// prefix (winecfg -v, reg add) and read back from there with reg query, so what is shown is what
// Wine will use. Every call here that runs Wine blocks (the first start of a prefix takes
// several seconds): call it off the main thread.

// The Windows versions winecfg -v knows for a 64-bit prefix, newest first. Wine releases differ
// (Wine 8 knows no win11); winecfg itself has the last word.
QStringList knownWindowsVersions();
// The versions that winecfg -v of the Wine release that `wine --version` named accepts (its
// output, such as "wine-8.0 (Debian 8.0~repack-4)"), newest first: win11 came with Wine 9.0.
// Output that names no release gives knownWindowsVersions(), and winecfg has the last word.
QStringList windowsVersionsOfWine(const QString& versionOutput);
// The version Wine gives a new prefix, and so what "back to the default" sets.
inline constexpr char kDefaultWindowsVersion[] = "win10";
Result<> checkWindowsVersion(const QString& version);

// "WxH" (each 1 to 16384) or "off". Nothing (off) or the size.
Result<std::optional<QSize>> parseVirtualDesktop(const QString& text);
QString virtualDesktopText(const std::optional<QSize>& size);

struct PrefixSettings {
    // Wine has set up the prefix (its registry exists); until then nothing else here is read,
    // as reading would set it up.
    bool ready = false;
    // The name winecfg -v gives the version read back, or empty when it is none of those.
    QString windowsVersion;
    // What the registry says, as it says it: "Microsoft Windows 10 (10.0, build 18362)".
    QString windowsDescription;
    std::optional<QSize> virtualDesktop;
    // The Windows versions the app's Wine accepts (windowsVersionsOfWine()), read whether or not
    // the prefix is ready: asking Wine its version does not touch the prefix.
    QStringList windowsVersions;
};

// Pure pieces, tested without Wine.
// The value named value in the output of `reg query KEY /v value`; nothing when it is not there.
std::optional<QString> regQueryValue(const QByteArray& output, const QString& value);
// The winecfg -v name of a registry ProductName, or empty.
QString windowsVersionOfProductName(const QString& productName);

// The calls, as values.
ProgramCall regQueryCall(const AppWine& wine, const QString& key, const QString& value);
ProgramCall regAddCall(const AppWine& wine, const QString& key, const QString& value, const QString& data);
ProgramCall regDeleteCall(const AppWine& wine, const QString& key, const QString& value);
ProgramCall setWindowsVersionCall(const AppWine& wine, const QString& version);

// Reads the prefix's settings. Fails only when Wine could not be run.
Result<PrefixSettings> readPrefixSettings(const AppWine& wine);
// Sets the Windows version with winecfg -v. Refused when this Wine does not know the version.
Result<> setWindowsVersion(const AppWine& wine, const QString& version);
// Turns the virtual desktop on with size, or off.
Result<> setVirtualDesktop(const AppWine& wine, const std::optional<QSize>& size);

} // namespace tolvan
