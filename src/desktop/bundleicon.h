#pragma once

#include "base/paths.h"

#include <QString>

namespace tolvan {

// The Windows program a packed app holds: readBundle(bundlePath).windowsExecutable().
QString bundleWindowsExecutable(const QString& bundlePath);

} // namespace tolvan
