#pragma once

#include "base/paths.h"

#include <QString>

namespace tolvan::cli {

// The bundle an argument names: a path when it holds a "/" or ends in ".app" (relative to the
// working folder), else the app of that name on the Desktop (NAME.app).
QString bundleForArgument(const Paths& paths, const QString& argument);

// Whether a bundle is there to work on: a folder, links followed; looked up byte for byte.
bool isBundleFolder(const QString& bundlePath);

}  // namespace tolvan::cli
