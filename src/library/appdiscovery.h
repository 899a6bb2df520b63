#pragma once

#include "base/paths.h"

#include <QByteArrayList>
#include <QList>
#include <QUrl>

namespace tolvan {

// The packed apps lying directly on the Desktop, as the file system holds their paths (bytes),
// in name order (see sortByAppName()): every entry that Bundle::isListed() (links followed, so a
// link to a packed app elsewhere is listed). Entries whose names do not end in ".app" cost no
// existence test. Hidden entries count; links are returned as the link's own path. error is 0,
// or the errno of a Desktop that could not be listed (ENOENT when there is none), with no apps.
struct PackedAppListing {
    QByteArrayList apps;
    int error = 0;
};
PackedAppListing listPackedApps(const Paths& paths);

// The same list as file URLs; a Desktop that cannot be listed gives an empty list. Never fails.
QList<QUrl> myApps(const Paths& paths);

// Puts bundle paths in the order a file manager shows their names (the bundle's name without
// ".app"): by the user's collation, letter case ignored, runs of digits compared as numbers
// ("Game 2" before "Game 10"). Names that still compare equal keep a fixed order by their bytes,
// so a listing never changes from one read to the next.
void sortByAppName(QByteArrayList& bundlePaths);

} // namespace tolvan
