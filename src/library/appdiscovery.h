#pragma once

#include "base/paths.h"

#include <QList>
#include <QUrl>

namespace tolvan {

// The packed apps lying directly on the Desktop, in the order the file system lists them: every
// entry whose name ends in ".app" (case-sensitive) holding Contents/Resources/tolvan.marker,
// Contents/MacOS/launch or Contents/MacOS/launcher (anything at the path, links followed).
// Entries with other names cost no existence test. Hidden entries count; links are returned as
// the link's own path. A Desktop that cannot be listed gives an empty list. Never fails.
QList<QUrl> myApps(const Paths& paths);

}  // namespace tolvan
