#pragma once

#include <QString>

namespace tolvan {

// Paths inside a packed app bundle that more than one subsystem needs (the packer writes them,
// the Library and adopting read or write them), relative to the bundle root.

// The marker by which the Library recognises a bundle of ours.
inline constexpr char kMarkerInBundle[] = "Contents/Resources/tolvan.marker";

// The launcher script, the bundle's executable.
inline constexpr char kLauncherInBundle[] = "Contents/MacOS/launcher";

// The folder of a bundle's executables and the file that names the one the bundle starts.
inline constexpr char kExecutablesInBundle[] = "Contents/MacOS";
inline constexpr char kInfoPlistInBundle[] = "Contents/Info.plist";

// The most of a launcher that is read. Ours are a few hundred bytes; anything much larger is not
// one, and is not worth holding in memory to find that out.
inline constexpr qint64 kLauncherReadLimit = 64 * 1024;

} // namespace tolvan
