#pragma once

#include "base/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The settings of one packed app that its launcher carries, so that every way of starting the
// app (the Library, tolvanpack launch, the menu entry, a double-click) runs the program the same
// way. They live in the launcher and nowhere else: the launcher is read back to learn them.
//
// A launcher with default settings is byte for byte the one the pack writes. Other settings add
// one block of lines of their own between the mode's environment line and the line that runs
// Wine; nothing else of the launcher changes (the Wine path on the last line excepted, when a
// Wine was chosen).

// The most a launcher with settings may take. The readers of launchers (the Library, removal,
// list, icons) take nothing larger than 64 KiB for one of ours; this leaves room below that.
inline constexpr qsizetype kMaxLauncherBytes = 60 * 1024;

struct EnvironmentVariable {
    QString name;
    QString value;
    bool operator==(const EnvironmentVariable&) const = default;
};

struct LaunchSettings {
    // Words handed to the program before any the launcher itself is given, each one word.
    QStringList arguments;
    // Exported for Wine and the program, after the mode's own variables, so they win.
    QList<EnvironmentVariable> environment;
    // Wine's DLL override syntax (name[,name...]=mode[;...]), added after whatever
    // WINEDLLOVERRIDES the mode (or the caller's environment) holds, so that these win where
    // they name the same DLL and the mode's overrides stay for the rest. Empty: none.
    QString dllOverrides;
    // Whether the Wine on the launcher's last line was chosen in the settings (and a re-pack
    // keeps it) rather than found by the pack.
    bool wineChosen = false;

    bool isDefault() const
    {
        return arguments.isEmpty() && environment.isEmpty() && dllOverrides.isEmpty() && !wineChosen;
    }
    bool operator==(const LaunchSettings&) const = default;
};

// Checks, each failing with FailureKind::Refused and a sentence that says why.
// A program argument: any text without a NUL.
Result<> checkArgument(const QString& word);
// A variable name: letters, digits and "_", not starting with a digit; not one the launcher
// sets for the app's identity (WINEPREFIX, WINEARCH), nor WINEDLLOVERRIDES (which has a setting
// of its own that merges rather than replaces), nor one that bash keeps for itself (UID, PPID,
// RANDOM, SECONDS, SHELLOPTS, IFS, "_", BASH_..., and the like), which never reaches the program
// as given. The reason names the variable.
Result<> checkVariableName(const QString& name);
// The same for an app whose launcher starts the program in the program's own folder (a folder
// pack, an installed program): there bash sets PWD and OLDPWD as well.
Result<> checkVariableNameInFolder(const QString& name);
// A variable's value: any text without a NUL.
Result<> checkVariableValue(const QString& value);
// "NAME=VALUE" split at its first "=", both checked.
Result<EnvironmentVariable> parseVariable(const QString& assignment);
// Wine's syntax: entries separated by ";", each a comma-separated list of DLL names
// (letters, digits, "_", "-", "." and "+"), "=", and a mode among n, b, "n,b", "b,n" and ""
// (disabled). Empty means no overrides.
Result<> checkDllOverrides(const QString& overrides);
// Whether a Wine path can be chosen: an absolute path to an executable regular file (links
// followed). Looks at the disk.
Result<> checkWinePath(const QString& winePath);
// All of the above for every value in settings; startsInFolder as checkVariableNameInFolder().
Result<> checkLaunchSettings(const LaunchSettings& settings, bool startsInFolder = false);

// The settings in a few words, for people: "2 arguments, WINEDEBUG, DLL overrides, a chosen
// Wine"; "defaults" for default settings.
QString settingsSummary(const LaunchSettings& settings);

// The block of launcher lines for settings; empty for default settings. Pure.
QString settingsBlock(const LaunchSettings& settings);

// Reads a block that settingsBlock() wrote, starting at at (where the block's first line would
// begin); moves at past it. With no block there, gives default settings and leaves at alone.
// Fails (nothing) when a block starts there but is not one that settingsBlock() writes.
std::optional<LaunchSettings> readSettingsBlock(const QString& text, qsizetype& at);

} // namespace tolvan
