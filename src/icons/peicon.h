#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvan {

// One image of an executable's icon, as its icon group describes it.
struct PeIconEntry {
    int width = 0; // 1 to 256
    int height = 0;
    int bitCount = 0;
    quint16 id = 0; // the RT_ICON resource that holds it
    quint32 bytes = 0;
};

// What was read of an executable's first icon group: its entries, and the chosen image as the
// bytes of a one-image .ico file (PNG-compressed images are kept as they are inside it).
struct PeIcon {
    QList<PeIconEntry> entries;
    PeIconEntry chosen;
    QByteArray ico;
};

// How much of a file the reader may touch, so that no input can make it read, loop or
// allocate without bound. The defaults hold for every real executable we know.
struct PeReadLimits {
    qint64 maxBytesRead = 1 << 20; // across all reads of one call
    int maxReads = 512;
    int maxDirectoryEntries = 512; // looked at per resource directory
    quint32 maxImageBytes = 512 << 10; // one icon image
};

// Reads the icon of a Windows executable (PE32 or PE32+): the first icon group of its resources,
// as Windows shows it, and from that group the image that fits wantedSide best (the smallest
// one at least that big, the deepest colour first) or, with wantedSide 0, the largest. Touches
// only the headers and the resource directory, by small bounded reads: never the whole file.
// Anything else (not a regular file, not PE, no resources, no icon, any damage) gives nothing.
// Blocking; safe on any thread.
std::optional<PeIcon> readPeIcon(const QString& path, int wantedSide = 0, const PeReadLimits& limits = {});

// What the headers of a Windows executable say about running it: the machine it is built for
// and the DLLs it imports by name (its import table; delay-loaded ones are not counted).
struct PeProgram {
    quint16 machine = 0; // IMAGE_FILE_MACHINE_*: 0x14c x86, 0x8664 x64, 0xaa64 ARM64
    bool isPe32Plus = false; // the optional header's format
    QStringList imports; // as the file spells them, in table order

    // Built for 32-bit x86: Wine needs its 32-bit side to run it.
    bool is32Bit() const { return machine == 0x14c; }
};

// Reads the machine type and the import table, by the same bounded reads as the icon: headers,
// the import descriptors and their names, never more. Anything that is not a PE image gives
// nothing; a damaged import table gives the machine with the names read until the damage.
// Blocking; safe on any thread.
std::optional<PeProgram> readPeProgram(const QString& path, const PeReadLimits& limits = {});

// A text of the version resource's first string table, such as "ProductName" or
// "FileDescription", trimmed; nothing when the file has no such text. The same bounded reads.
// Blocking; safe on any thread.
std::optional<QString> readPeVersionString(const QString& path, const QString& key, const PeReadLimits& limits = {});

} // namespace tolvan
