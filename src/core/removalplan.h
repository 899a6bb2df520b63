#pragma once

#include "base/paths.h"
#include "base/result.h"
#include "library/appremoval.h"

namespace tolvan {

// What removing the packed app at bundlePath takes away: planRemoval's plan (the bundle, the
// prefix when withPrefix and it may go, the logs), and the files the desktop holds for the app
// outside its bundle (the menu entry we wrote, the stored icon), which go with it. Fails as
// planRemoval does. Every front end removes through this, so none forgets a piece.
Result<RemovalPlan> planAppRemoval(const Paths& paths, const QString& bundlePath, bool withPrefix);

} // namespace tolvan
