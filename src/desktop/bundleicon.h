#pragma once

#include "base/paths.h"

#include <QString>

namespace tolvan {

// The Windows program a packed app holds: Bundle(bundlePath).read().windowsExecutable().
QString bundleWindowsExecutable(const QString& bundlePath);

} // namespace tolvan
