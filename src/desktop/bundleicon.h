#pragma once

#include "base/paths.h"

#include <QString>

namespace tolvan {

// The Windows program a packed app holds: the copy its launcher runs when the launcher is one we
// write and that copy lies inside the bundle (or the program installed in the prefix's drive_c
// that it runs); else the first file (by name) directly in
// Contents/Resources whose name ends in ".exe" in any letter case. Empty when there is none.
QString bundleWindowsExecutable(const QString& bundlePath);

} // namespace tolvan
