#pragma once

#include "prefixsettings.h"

#include "base/paths.h"
#include "base/result.h"
#include "packer/appsettings.h"
#include "packer/bundleformat.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The settings of one packed app, read and changed in one place for the window and tolvanpack.

// What a launcher of ours says (its Wine, prefix, mode and settings), read from the bundle.
// Fails when the bundle has no launcher, or one that TolvanPacker did not write (its settings
// are then the launcher's own business).
Result<LauncherValues> readLauncherOf(const QString& bundlePath);

// The whole picture of an app's settings.
struct AppSettings {
    LauncherValues launcher;
    PrefixSettings prefix; // read only when asked for
};

// The app's settings: its launcher's, and with withPrefix those of its prefix too (which runs
// Wine: blocking, for a background thread).
Result<AppSettings> readAppSettings(const QString& bundlePath, bool withPrefix);

// A change of settings: each member left empty keeps what the app has.
struct SettingsChange {
    bool reset = false; // everything back to the defaults first
    std::optional<QStringList> arguments; // the new list
    std::optional<QList<EnvironmentVariable>> environment; // the new list
    QStringList unsetVariables; // taken out afterwards
    std::optional<QString> dllOverrides; // "" for none
    std::optional<QString> wine; // "" for the Wine that discovery finds
    std::optional<QString> windowsVersion;
    std::optional<std::optional<QSize>> virtualDesktop; // an empty inner value for off
};

// What a change makes of the launcher's values, every value checked; nothing is written.
// foundWine is the Wine that discovery finds now (for a reset, or a wine of ""). Refused, with
// the reason, when any value cannot be used.
Result<LauncherValues> changedLauncher(
    const LauncherValues& current, const SettingsChange& change, const std::optional<QString>& foundWine);

// Applies change to the app at bundlePath, holding the app's name lock (see lockApp()) from the
// first read to the last write, so that no pack or other change of the app runs in between
// (waiting for one that runs now): checks every value first and changes nothing when one
// is refused; then sets the prefix's state through Wine (Windows version, virtual desktop), and
// last rewrites the launcher in one step when its text changes. The executable copy, the rest of
// the bundle and the prefix's files are never touched otherwise; the menu entry runs the
// launcher as it is, so it needs no change. Blocking (Wine may take seconds): not on the main
// thread when the change touches the prefix.
Result<LauncherValues> changeAppSettings(const Paths& paths, const QString& bundlePath, const SettingsChange& change,
    const std::optional<QString>& foundWine);

} // namespace tolvan
