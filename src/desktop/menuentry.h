#pragma once

#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"
#include "packer/bundle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tolvan {

// What a packed app brings along outside its bundle on a Linux desktop: a menu entry (a
// freedesktop .desktop file in the user's applications folder) and its stored icon. The bundle
// itself is never touched here. On macOS the bundle is the app, so no menu entry is written
// there (the calls succeed and do nothing); stored icons exist on both.

// The key that marks a .desktop file as one TolvanPacker wrote; its value is the bundle's path.
// Files without it are never changed or removed, whatever their name.
inline constexpr char kMenuEntryBundleKey[] = "X-TolvanPacker-Bundle";

// What a menu entry says about one packed app.
struct MenuEntryApp {
    QString bundlePath; // absolute path of Name.app, as the Desktop holds it
    QString name; // the app's name (Name), shown in the menu
    Mode mode = Mode::Dx12Metal;
    QString executableName; // the Windows program's file name (Game.exe); empty when unknown
    QString iconPath; // absolute path of the icon file; empty for none
    // The file in Contents/MacOS that the entry starts: the bundle's executable, as
    // BundleInfo::executableName names it (a name that stays in that folder).
    QString launcherName = QLatin1String(Bundle::kLauncherName);
    // The program the entry starts the app through, as `<starter> launch <bundle>`, so that a
    // first start makes the app's Wine prefix from its template as a start from the window does;
    // the launcher itself is started when the starter is gone. Empty: tolvanpack beside the
    // running program, when it is there (an installed tree); else the launcher is started
    // directly.
    QString starter = {};
};

// tolvanpack beside the running program; empty when it is not there.
QString installedStarter();

// The entry's file name without ".desktop": "tolvanpacker-" and 16 hexadecimal digits of a hash of
// the bundle path, so the same bundle always gets the same entry and a re-pack replaces it.
QString menuEntryId(const QString& bundlePath);

// Where the menu entry of the bundle at bundlePath lives: applicationsDir()/<id>.desktop.
QString menuEntryPath(const Paths& paths, const QString& bundlePath);

// The entry's text: Type, Name, Comment (naming the mode), Exec (the bundle's executable, quoted
// by the rules of freedesktop .desktop files), Icon, Categories, StartupWMClass (the
// executable's name in lower case, as Wine names the program's windows) and our key.
// Refused (FailureKind::Refused, with the reason in plain words) when the bundle path cannot be
// carried faithfully: a control character (line feed, carriage return, tab, ...) or bytes that
// are not UTF-8. A desktop reads such a value back changed, so the entry would start something
// else or show a misleading name.
Result<QByteArray> menuEntryText(const MenuEntryApp& app);

// Writes the entry in one step (a reader sees the old file or the new one), making the folder
// when needed; replaces an entry of the same bundle. On macOS: nothing, and success.
Result<> writeMenuEntry(const Paths& paths, const MenuEntryApp& app);

// Whether an entry that we wrote for the bundle at bundlePath exists.
bool hasMenuEntry(const Paths& paths, const QString& bundlePath);

// Removes the entries we wrote (recognised by kMenuEntryBundleKey) whose bundle no longer exists,
// and the stored icons of apps no longer on the Desktop. Files without our key are left alone.
// Returns how many entries went. Cheap enough for a background thread; never fails (what cannot
// go stays).
int removeStaleMenuEntries(const Paths& paths);

// The files outside the bundle that belong to the packed app at bundlePath, named bundleName:
// its menu entry (only when we wrote it) and its stored icon, those that exist. For showing
// what a removal will delete.
QStringList appDesktopFiles(const Paths& paths, const QString& bundlePath, const QString& bundleName);

// Removes those files. Call it when a packed app is removed; a file that is already gone is no
// failure. Fails with the first file that exists and cannot be removed, saying which and why.
Result<> removeAppDesktopFiles(const Paths& paths, const QString& bundlePath, const QString& bundleName);

// After a pack (or an adoption): stores the icon of the Windows program that the bundle holds
// as <support>/icons/<bundleName>.png (our generic icon when it has none), replacing an older
// one, and, with withMenuEntry, writes the menu entry; then sweeps stale entries. The bundle is
// left as it is. Fails with the first step that failed; the steps before it stay done.
Result<> installAppDesktopFiles(
    const Paths& paths, const QString& bundlePath, const QString& bundleName, Mode mode, bool withMenuEntry);

} // namespace tolvan
