#pragma once

#include "base/paths.h"
#include "base/result.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace tolvan {

// Adopting and removing packed apps.

// Marks an existing app bundle as ours: "tp" in Contents/Resources/tolvan.marker, written in one
// step. No folder is made: a bundle without Contents/Resources is not one.
Result<> adoptBundle(const QString& bundlePath);

// What removing a packed app takes away, decided before anything goes.
struct RemovalPlan {
    QString bundle; // the bundle folder
    QString name; // the app's name
    QString prefix; // its Wine prefix, when that goes too; else empty
    QString prefixKept; // when the prefix was asked for and stays: why, in plain words
    // The app's own files elsewhere (logs, run state) and, with its prefix, the menu files Wine
    // made for that prefix: deleted outright.
    QStringList files;
    // Logs, run state and the stored icon are kept by name. When the bundle is not the app of
    // its name on the Desktop (a copy kept elsewhere) and that app is there, they are that app's
    // and stay: this says so, and files leaves them out.
    QString nameFilesKept;
};

// Checks that bundlePath can be removed and says what would go. Refused: anything but a real
// folder (a symbolic link included), and a folder whose marker (Contents/Resources/tolvan.marker)
// is not there without following a link. With withPrefix, the prefix its launcher names goes
// too, but only a real folder directly in the support folder's prefixes/ that no other packed
// app on the Desktop uses; otherwise prefixKept says why it stays.
Result<RemovalPlan> planRemoval(const Paths& paths, const QString& bundlePath, bool withPrefix);

// Carries a plan out: the bundle and the prefix go to the desktop's trash (the freedesktop
// trash on Linux) or are deleted, links inside them removed and never followed; the app's own
// files are deleted. Fails at the first item that cannot go, saying which and why; what went
// before stays gone.
enum class Disposal { Trash, Delete };
Result<> carryOutRemoval(const Paths& paths, const RemovalPlan& plan, Disposal disposal);

// The packed apps on the Desktop by the Wine prefix each uses (its path, cleaned): the prefix its
// launcher names, or for a launcher not of ours the prefix of its name. Each app by its file name.
QHash<QString, QStringList> appsByPrefix(const Paths& paths);

// What removing one prefix of the prefixes folder on its own takes away: the prefix and the menu
// files Wine made for it.
struct PrefixRemovalPlan {
    QString prefix;
    QStringList files;
};

// Checks that the prefix name of the prefixes folder can be removed on its own: a real folder
// right in that folder, reached without links, that no packed app on the Desktop uses (an app's
// prefix goes with the app: remove NAME --with-prefix). Refused otherwise, saying why; Missing
// when there is none of that name.
Result<PrefixRemovalPlan> planPrefixRemoval(const Paths& paths, const QString& name);

// Carries a prefix's removal out as carryOutRemoval() does an app's.
Result<> carryOutPrefixRemoval(const Paths& paths, const PrefixRemovalPlan& plan, Disposal disposal);

} // namespace tolvan
