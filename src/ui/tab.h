#pragma once

#include "base/mode.h"

namespace tolvan {

// The window's tabs, in the order the tab bar shows them; the values are the tab indexes. The two
// packing tabs are the packing modes of the same value.
enum class Tab : int {
    Classic = 0,
    Dx12Metal = 1,
    SteamOnline = 2,
    Library = 3,
};

// Whether a tab shows the pack panel.
constexpr bool isPackingTab(Tab tab)
{
    return tab == Tab::Classic || tab == Tab::Dx12Metal;
}

// The mode a pack is made in while a tab is selected: Classic on the Classic tab, DX12 Metal on
// every other (a pack that completes while the Steam or Library tab is selected).
constexpr Mode packingMode(Tab tab)
{
    return tab == Tab::Classic ? Mode::Classic : Mode::Dx12Metal;
}

} // namespace tolvan
