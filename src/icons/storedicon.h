#pragma once

#include "base/paths.h"

#include <QByteArray>
#include <QString>

namespace tolvan {

// The folder of stored icons, beside the per-app prefixes: <support>/icons.
QString storedIconsDir(const Paths& paths);

// Where the icon of the packed app called bundleName is kept: <support>/icons/<bundleName>.png.
// bundleName is a bundle name as the pack operation makes it (one path component).
QString storedIconPath(const Paths& paths, const QString& bundleName);

// The PNG file to store for a packed app whose Windows program is executable (empty for none):
// the program's icon, its largest image, else our generic icon. Needs no Qt Gui, so packing
// from the command line does not load it.
QByteArray storedIconPng(const QString& executable);

} // namespace tolvan
