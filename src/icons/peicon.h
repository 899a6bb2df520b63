#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvan {

// One image of an executable's icon, as its icon group describes it.
struct PeIconEntry {
    int width = 0;   // 1 to 256
    int height = 0;
    int bitCount = 0;
    quint16 id = 0;  // the RT_ICON resource that holds it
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
    qint64 maxBytesRead = 1 << 20;     // across all reads of one call
    int maxReads = 512;
    int maxDirectoryEntries = 512;     // looked at per resource directory
    quint32 maxImageBytes = 512 << 10; // one icon image
};

// Reads the icon of a Windows executable (PE32 or PE32+): the first icon group of its resources,
// as Windows shows it, and from that group the image that fits wantedSide best (the smallest
// one at least that big, the deepest colour first) or, with wantedSide 0, the largest. Touches
// only the headers and the resource directory, by small bounded reads: never the whole file.
// Anything else (not a regular file, not PE, no resources, no icon, any damage) gives nothing.
// Blocking; safe on any thread.
std::optional<PeIcon> readPeIcon(const QString& path, int wantedSide = 0, const PeReadLimits& limits = {});

// The same icon decoded, or a null image. Decoding is limited to the sizes an icon can have.
QImage readExecutableIcon(const QString& path, int wantedSide = 0);

}  // namespace tolvan
