#pragma once

#include "base/paths.h"
#include "base/result.h"

#include <QString>

namespace tolvan {

// Whether a Wine server runs for prefix now: its socket under /tmp/.wine-<uid> answers. A prefix
// Wine is working in is never taken away.
bool wineServerRunsIn(const QString& prefix);

// Whether prefix is one whose first start never finished: a real folder, not empty, that holds
// neither drive_c/windows/system32 nor the system registry. Wine writes both early in a first
// start, so a prefix without either was stopped while Wine began it, and Wine would take it for
// made and never finish it.
bool isHalfMadePrefix(const QString& prefix);

// Moves a half-made prefix (see isHalfMadePrefix) to the trash, so that it is made again before
// its next use. Returns true when it was moved; false when there is none to move or Wine runs in
// it. Fails when it could not be moved. Blocking.
Result<bool> discardHalfMadePrefix(const Paths& paths, const QString& prefix);

} // namespace tolvan
