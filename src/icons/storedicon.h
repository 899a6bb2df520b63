#pragma once

#include "base/paths.h"

#include <QString>

namespace tolvan {

// The folder of stored icons, beside the per-app prefixes: <support>/icons.
QString storedIconsDir(const Paths& paths);

// Where the icon of the packed app called bundleName is kept: <support>/icons/<bundleName>.png.
// bundleName is a bundle name as the pack operation makes it (one path component).
QString storedIconPath(const Paths& paths, const QString& bundleName);

}  // namespace tolvan
