#pragma once

namespace tolvan {

// Paths inside a packed app bundle that more than one subsystem needs (the packer writes them,
// the Library and adopting read or write them), relative to the bundle root.

// The marker by which the Library recognises a bundle of ours.
inline constexpr char kMarkerInBundle[] = "Contents/Resources/tolvan.marker";

// The launcher script, the bundle's executable.
inline constexpr char kLauncherInBundle[] = "Contents/MacOS/launcher";

}  // namespace tolvan
