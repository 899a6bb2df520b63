#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace tolvan {

// The packing mode: Classic runs Wine with its synchronisation switches, DX12 Metal with the
// D3DMetal, MetalFX and DLL-override environment. (The window's tabs are the window's own
// type, which maps onto this one.)
enum class Mode : int {
    Classic = 0,
    Dx12Metal = 1,
};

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

// The word for a packing mode.
QString modeWord(Mode mode);

// The name shown for a packing mode.
QString modeShownName(Mode mode);

// The packing mode a word names; nothing for any other word (letter case counts).
std::optional<Mode> modeForWord(QStringView word);

// Every word, in the table's order.
QStringList modeWords();

// The words for a message: "classic or dx12".
QString modeWordChoices();

} // namespace tolvan
