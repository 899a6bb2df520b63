#pragma once

namespace tolvan {

// The packing mode, which is also the selected tab; the values are the tab indexes. Classic packs
// with Wine's synchronisation switches, every other mode with the DX12 Metal environment.
enum class Mode : int {
    Classic = 0,
    Dx12Metal = 1,
    SteamOnline = 2,
    Library = 3,
};

// Whether a mode shows the pack panel.
constexpr bool isPackingMode(Mode mode)
{
    return mode == Mode::Classic || mode == Mode::Dx12Metal;
}

}  // namespace tolvan
