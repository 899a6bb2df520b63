#pragma once

#include "base/paths.h"

#include <QStringList>

namespace tolvan {

// The menu files Wine's menu builder wrote for the programs of one prefix, in versions of
// TolvanPacker that let it run: the .desktop files under applications/wine whose Exec line names
// exactly that prefix (WINEPREFIX="<prefix>"), the .menu files that list them, and the icons only
// they use. They start the programs another way than the apps do and outlive the prefix, so they
// go with it. Nothing another prefix's entries use is listed. Blocking; any thread.
QStringList wineMenuFilesOf(const Paths& paths, const QString& prefix);

} // namespace tolvan
