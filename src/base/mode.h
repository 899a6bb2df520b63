#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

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

// The mode a bundle is packed in: Classic stays Classic, every other mode packs as DX12 Metal
// (a pack that completes while the Steam or Library tab is selected).
constexpr Mode packedMode(Mode mode)
{
    return mode == Mode::Classic ? Mode::Classic : Mode::Dx12Metal;
}

// The names of the packing modes, in one table so that the command line, the app list and the
// menu entries can never spell one differently: the word typed after --mode and printed by
// `list --long`, and the name shown to people.
struct PackingModeName {
    Mode mode;
    const char* word; // "classic", "dx12"
    const char* shown; // "Classic", "DX12 Metal"
};
inline constexpr PackingModeName kPackingModeNames[] = {
    { Mode::Classic, "classic", "Classic" },
    { Mode::Dx12Metal, "dx12", "DX12 Metal" },
};

// The word for the mode a bundle is packed in (see packedMode()).
QString modeWord(Mode mode);

// The name shown for the mode a bundle is packed in (see packedMode()).
QString modeShownName(Mode mode);

// The packing mode a word names; nothing for any other word (letter case counts).
std::optional<Mode> modeForWord(QStringView word);

// Every word, in the table's order.
QStringList modeWords();

// The words for a message: "classic or dx12".
QString modeWordChoices();

} // namespace tolvan
