#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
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
    int maxFunctions = 20000; // imported functions named, across all imports of one image
    int maxExports = 20000; // exported names read
};

// Reads the icon of a Windows executable (PE32 or PE32+): the first icon group of its resources,
// as Windows shows it, and from that group the image that fits wantedSide best (the smallest
// one at least that big, the deepest colour first) or, with wantedSide 0, the largest. Touches
// only the headers and the resource directory, by small bounded reads: never the whole file.
// Anything else (not a regular file, not PE, no resources, no icon, any damage) gives nothing.
// Blocking; safe on any thread.
std::optional<PeIcon> readPeIcon(const QString& path, int wantedSide = 0, const PeReadLimits& limits = {});

// One DLL that an image imports, and what it takes from it.
struct PeImport {
    QString dll; // as the file spells it
    QStringList functions; // by name, or "#<ordinal>"; read only with PeParts::WithFunctions
    bool delayed = false; // from the delay-import table: loaded on first use, not at start
};

// The CLR header of a .NET image.
struct PeClr {
    quint32 flags = 0; // COMIMAGE_FLAGS_*
    QString runtimeVersion; // the metadata's version string, such as "v4.0.30319"; may be empty

    bool ilOnly() const { return flags & 0x1; }
    // Must run as a 32-bit process (32BITREQUIRED, and with it 32BITPREFERRED).
    bool requires32Bit() const { return flags & 0x2; }
};

// The names a DLL exports, kept as one block of NUL-separated bytes: a DLL may export thousands,
// and a check asks about a few of them.
class PeExports {
public:
    // Adds the name that scan appends to the block it is given; false when scan finds none.
    template <typename Scan> bool addNameAt(Scan scan)
    {
        if (m_names.isEmpty())
            m_names.append('\0');
        if (!scan(m_names))
            return false;
        m_names.append('\0');
        ++m_count;
        return true;
    }
    bool contains(const QString& name) const { return m_count > 0 && m_names.contains('\0' + name.toLatin1() + '\0'); }
    int size() const { return m_count; }
    bool isEmpty() const { return m_count == 0; }

private:
    QByteArray m_names; // "\0name\0name\0"
    int m_count = 0;
};

// What the headers of a Windows executable say about running it: the machine it is built for,
// the DLLs it imports and, for a DLL, what it exports.
struct PeProgram {
    quint16 machine = 0; // IMAGE_FILE_MACHINE_*: 0x14c x86, 0x8664 x64, 0xaa64 ARM64
    bool isPe32Plus = false; // the optional header's format
    bool isDll = false;
    QStringList imports; // the import table's DLLs as the file spells them, in table order
    QStringList delayImports; // the delay-import table's, likewise
    QList<PeImport> importTable; // both tables, the import table first
    // The names it exports (PeParts::WithFunctions only); hasExportTable tells an image that
    // exports nothing from one whose exports were not read.
    PeExports exports;
    bool hasExportTable = false;
    std::optional<PeClr> clr; // a .NET image

    // A .NET image built for any processor: a PE32 file that holds only IL, which a 64-bit
    // system (and Wine) runs as a 64-bit process.
    bool isAnyCpuDotNet() const { return machine == 0x14c && clr && clr->ilOnly() && !clr->requires32Bit(); }
    // Runs as a 32-bit x86 process: Wine needs its 32-bit side to run it.
    bool is32Bit() const { return machine == 0x14c && !isAnyCpuDotNet(); }
};

// How much of the tables readPeProgram reads: the DLL names only, or also the functions each
// import names and the image's exports.
enum class PeParts { DllNames, WithFunctions };

// Reads the machine type, the import and delay-import tables and the CLR header (and with
// WithFunctions the imported functions and the exports), by the same bounded reads as the icon:
// headers and the pages that hold those tables, never more. Anything that is not a PE image
// gives nothing; a damaged table gives what was read until the damage. Blocking; safe on any
// thread.
std::optional<PeProgram> readPeProgram(
    const QString& path, const PeReadLimits& limits = {}, PeParts parts = PeParts::DllNames);

// A text of the version resource's first string table, such as "ProductName" or
// "FileDescription", trimmed; nothing when the file has no such text. The same bounded reads.
// Blocking; safe on any thread.
std::optional<QString> readPeVersionString(const QString& path, const QString& key, const PeReadLimits& limits = {});

} // namespace tolvan
