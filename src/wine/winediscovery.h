#pragma once

#include "base/paths.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// The fixed places a Wine executable may be installed, in the order they are tried after the
// Highball engines: the runtime provisioning unpacks into the support folder, Whisky, Homebrew,
// /usr/local, and on Linux where distributions put it. Absolute ones are already under root.
QStringList fixedWineCandidates(const Paths& paths);

// The first Wine executable that exists: each Highball engine in directory order
// (engines/<entry>/engine/bin/wine), then the fixed candidates. "Exists" means anything at the
// path, links followed; nothing is cached, so every call looks again. Returns the path exactly as
// built (no link resolved), or nothing.
std::optional<QString> findWine(const Paths& paths);

// Every Wine executable that exists, in the order findWine() tries them (its answer first): each
// Highball engine, then the fixed candidates. A path that leads to the same file as one listed
// before it (/usr/bin/wine64 and /usr/lib/wine/wine64, say) is listed all the same: launchers
// name the path, and each works.
QStringList findAllWines(const Paths& paths);

// A Wine that runs 32-bit Windows programs, or nothing. On Linux: Debian's wine32 beside wine64
// (its 32-bit loader /usr/lib/wine/wine), started through /usr/bin/wine, which picks the loader
// a program needs. On macOS: the Wine that findWine() finds, as the Wine builds for macOS are
// WoW64 builds that run 32-bit programs in a 64-bit process. Looks at the disk on every call.
std::optional<QString> findWine32(const Paths& paths);

// What to install to run 32-bit programs on this system, as a sentence for the user.
QString wine32InstallHint();

} // namespace tolvan
