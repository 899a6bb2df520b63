#include "peicon.h"

#include "base/fsname.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace tolvan {

namespace {

constexpr quint32 rtIcon = 3;
constexpr quint32 rtGroupIcon = 14;
constexpr quint32 rtVersion = 16;
constexpr quint32 highBit = 0x80000000u;

quint16 u16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 u32(const QByteArray& b, qsizetype at)
{
    return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16;
}

qint32 i32(const QByteArray& b, qsizetype at)
{
    return qint32(u32(b, at));
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8
        | quint32(quint8(b[at + 3]));
}

void put16(QByteArray& b, quint16 v)
{
    b.append(char(v & 0xff));
    b.append(char(v >> 8));
}

void put32(QByteArray& b, quint32 v)
{
    put16(b, quint16(v & 0xffff));
    put16(b, quint16(v >> 16));
}

// A regular file read only by offset and length, within a budget of bytes and calls, so that no
// offset or size taken from the file can make us read much of it.
class BoundedFile {
public:
    explicit BoundedFile(const PeReadLimits& limits)
        : m_limits(limits)
    {
    }

    bool open(const QString& path)
    {
        // Non-blocking, so that a FIFO under an executable's name cannot hang the open; only
        // regular files are read.
        const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st { };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
        m_size = st.st_size;
        // Unbuffered: a read of 16 bytes reads 16 bytes, not a buffer's worth.
        return m_file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    }

    std::optional<QByteArray> read(qint64 offset, qint64 length)
    {
        if (offset < 0 || length < 0 || offset > m_size || length > m_size - offset)
            return std::nullopt;
        if (++m_reads > m_limits.maxReads || length > m_limits.maxBytesRead - m_bytes)
            return std::nullopt;
        m_bytes += length;
        if (!m_file.seek(offset))
            return std::nullopt;
        QByteArray data(length, Qt::Uninitialized);
        qint64 got = 0;
        while (got < length) {
            const qint64 n = m_file.read(data.data() + got, length - got);
            if (n <= 0)
                return std::nullopt;
            got += n;
        }
        return data;
    }

private:
    const PeReadLimits& m_limits;
    QFile m_file;
    qint64 m_size = 0;
    qint64 m_bytes = 0;
    int m_reads = 0;
};

struct Section {
    quint32 virtualAddress;
    quint32 virtualSize;
    quint32 rawPointer;
    quint32 rawSize;
};

struct DirEntry {
    quint32 name; // an ID, or (high bit set) the offset of a name string
    quint32 target; // a subdirectory (high bit set) or a data entry, from the resource root
};

class PeReader {
public:
    PeReader(const PeReadLimits& limits)
        : m_limits(limits)
        , m_file(limits)
    {
    }

    std::optional<PeIcon> read(const QString& path, int wantedSide);
    std::optional<QString> versionString(const QString& path, const QString& key);

private:
    bool readHeaders();
    std::optional<qint64> fileOffset(quint32 rva, quint32 length) const;
    std::optional<QList<DirEntry>> directory(quint32 offset);
    std::optional<QByteArray> leafData(quint32 nameOffset, quint32 maxBytes);
    std::optional<QByteArray> firstData(const DirEntry& named, quint32 maxBytes);

    // Reads length bytes at offset from the resource root, only inside the resource section.
    std::optional<QByteArray> resourceBytes(qint64 offset, qint64 length);

    const PeReadLimits& m_limits;
    BoundedFile m_file;
    QList<Section> m_sections;
    qint64 m_resourceRoot = 0;
    qint64 m_resourceStart = 0; // the section that holds the root, as it lies in the file
    qint64 m_resourceEnd = 0;
    quint32 m_resourceRva = 0;
};

bool PeReader::readHeaders()
{
    const auto dos = m_file.read(0, 64);
    if (!dos || dos->at(0) != 'M' || dos->at(1) != 'Z')
        return false;
    const quint32 peAt = u32(*dos, 0x3c);
    const auto pe = m_file.read(peAt, 24);
    if (!pe || !pe->startsWith(QByteArrayLiteral("PE\0\0")))
        return false;
    const quint16 sectionCount = u16(*pe, 6);
    const quint16 optionalSize = u16(*pe, 20);
    // The format allows at most 96 sections.
    if (sectionCount == 0 || sectionCount > 96)
        return false;

    const auto optional = m_file.read(qint64(peAt) + 24, optionalSize);
    if (!optional || optional->size() < 2)
        return false;
    qsizetype directories = 0; // where the data directories start
    switch (u16(*optional, 0)) {
    case 0x10b: // PE32
        directories = 96;
        break;
    case 0x20b: // PE32+
        directories = 112;
        break;
    default:
        return false;
    }
    // The resource table is data directory 2.
    if (optional->size() < directories + 3 * 8 || u32(*optional, directories - 4) < 3)
        return false;
    m_resourceRva = u32(*optional, directories + 16);
    if (m_resourceRva == 0 || u32(*optional, directories + 20) == 0)
        return false;

    const auto table = m_file.read(qint64(peAt) + 24 + optionalSize, qint64(sectionCount) * 40);
    if (!table)
        return false;
    for (int i = 0; i < sectionCount; ++i) {
        const qsizetype at = qsizetype(i) * 40;
        m_sections.push_back({ u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 20), u32(*table, at + 16) });
    }
    const auto root = fileOffset(m_resourceRva, 16);
    if (!root)
        return false;
    m_resourceRoot = *root;
    for (const Section& s : m_sections) {
        const qint64 start = s.rawPointer;
        if (m_resourceRoot >= start && m_resourceRoot < start + qint64(s.rawSize)) {
            m_resourceStart = start;
            m_resourceEnd = start + qint64(s.rawSize);
            break;
        }
    }
    return m_resourceEnd > m_resourceRoot;
}

std::optional<QByteArray> PeReader::resourceBytes(qint64 offset, qint64 length)
{
    const qint64 at = m_resourceRoot + offset;
    if (offset < 0 || length < 0 || at + length > m_resourceEnd)
        return std::nullopt;
    return m_file.read(at, length);
}

std::optional<qint64> PeReader::fileOffset(quint32 rva, quint32 length) const
{
    for (const Section& s : m_sections) {
        if (rva < s.virtualAddress)
            continue;
        const quint64 into = quint64(rva) - s.virtualAddress;
        // Only what the section holds on disk can be read; the rest of it is zeros in memory.
        if (into < std::max(s.virtualSize, s.rawSize) && into + length <= s.rawSize)
            return qint64(s.rawPointer) + qint64(into);
    }
    return std::nullopt;
}

std::optional<QList<DirEntry>> PeReader::directory(quint32 offset)
{
    const auto header = resourceBytes(offset, 16);
    if (!header)
        return std::nullopt;
    const int count = std::min<int>(u16(*header, 12) + u16(*header, 14), m_limits.maxDirectoryEntries);
    const auto raw = resourceBytes(qint64(offset) + 16, qint64(count) * 8);
    if (!raw)
        return std::nullopt;
    QList<DirEntry> entries;
    entries.reserve(count);
    for (int i = 0; i < count; ++i)
        entries.push_back({ u32(*raw, i * 8), u32(*raw, i * 8 + 4) });
    return entries;
}

// The data of a resource data entry (not a directory) at entryOffset from the root.
std::optional<QByteArray> PeReader::leafData(quint32 entryOffset, quint32 maxBytes)
{
    const auto entry = resourceBytes(entryOffset, 16);
    if (!entry)
        return std::nullopt;
    const quint32 rva = u32(*entry, 0);
    const quint32 size = u32(*entry, 4);
    if (size == 0 || size > maxBytes)
        return std::nullopt;
    // Icon data lies in the resource section; an entry that points elsewhere in the file is not
    // followed, so only headers and that section are ever read.
    const auto at = fileOffset(rva, size);
    if (!at || *at < m_resourceStart || *at + qint64(size) > m_resourceEnd)
        return std::nullopt;
    return m_file.read(*at, size);
}

// Below a name come its languages; like Windows without a preference, take the first.
std::optional<QByteArray> PeReader::firstData(const DirEntry& named, quint32 maxBytes)
{
    if (!(named.target & highBit))
        return std::nullopt;
    const auto languages = directory(named.target & ~highBit);
    if (!languages || languages->isEmpty() || (languages->first().target & highBit))
        return std::nullopt;
    return leafData(languages->first().target, maxBytes);
}

int side(quint8 byte)
{
    return byte == 0 ? 256 : byte;
}

// Larger first; at equal size deeper colour first.
bool larger(const PeIconEntry& a, const PeIconEntry& b)
{
    return a.width * a.height != b.width * b.height ? a.width * a.height > b.width * b.height : a.bitCount > b.bitCount;
}

QList<PeIconEntry> inPreferenceOrder(QList<PeIconEntry> entries, int wantedSide)
{
    std::stable_sort(entries.begin(), entries.end(), [wantedSide](const PeIconEntry& a, const PeIconEntry& b) {
        if (wantedSide > 0) {
            // Those at least as big as wanted come first, the smallest of them first.
            const bool aFits = std::min(a.width, a.height) >= wantedSide;
            const bool bFits = std::min(b.width, b.height) >= wantedSide;
            if (aFits != bFits)
                return aFits;
            if (aFits && a.width * a.height != b.width * b.height)
                return a.width * a.height < b.width * b.height;
        }
        return larger(a, b);
    });
    return entries;
}

// Wraps one icon image in a .ico file of one entry, from what the image itself says: the group's
// figures may be wrong, and the decoder must not be told sizes the data does not have.
std::optional<QByteArray> icoFile(const QByteArray& image, PeIconEntry& entry)
{
    int width = 0, height = 0, bits = 0, colours = 0;
    if (image.startsWith(QByteArrayLiteral("\x89PNG\r\n\x1a\n"))) {
        if (image.size() < 24)
            return std::nullopt;
        width = int(std::min<quint32>(be32(image, 16), 100000));
        height = int(std::min<quint32>(be32(image, 20), 100000));
        bits = 32;
        if (width < 1 || height < 1 || width > 256 || height > 256)
            return std::nullopt;
    } else {
        // A BITMAPINFOHEADER whose height counts the colour rows and the mask rows.
        if (image.size() < 40 || u32(image, 0) != 40)
            return std::nullopt;
        width = i32(image, 4);
        const qint32 doubled = i32(image, 8);
        bits = u16(image, 14);
        const quint32 compression = u32(image, 16);
        const quint32 used = u32(image, 32);
        if (width < 1 || width > 256 || doubled < 2 || doubled > 512 || doubled % 2 != 0 || u16(image, 12) != 1
            || compression != 0)
            return std::nullopt;
        height = doubled / 2;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
            return std::nullopt;
        if (bits <= 8) {
            if (used > (1u << bits))
                return std::nullopt;
            colours = used ? int(used) : 1 << bits;
        }
        const qint64 colourRow = ((qint64(width) * bits + 31) / 32) * 4;
        const qint64 maskRow = ((qint64(width) + 31) / 32) * 4;
        const qint64 needed = 40 + qint64(colours) * 4 + (colourRow + maskRow) * height;
        if (image.size() < needed)
            return std::nullopt;
    }
    entry.width = width;
    entry.height = height;
    entry.bitCount = bits;
    entry.bytes = quint32(image.size());

    QByteArray ico;
    ico.reserve(22 + image.size());
    put16(ico, 0);
    put16(ico, 1); // an icon, not a cursor
    put16(ico, 1); // one image
    ico.append(char(width >= 256 ? 0 : width));
    ico.append(char(height >= 256 ? 0 : height));
    ico.append(char(colours >= 256 ? 0 : colours));
    ico.append('\0');
    put16(ico, 1);
    put16(ico, quint16(bits));
    put32(ico, quint32(image.size()));
    put32(ico, 22);
    ico.append(image);
    return ico;
}

std::optional<PeIcon> PeReader::read(const QString& path, int wantedSide)
{
    if (!m_file.open(path) || !readHeaders())
        return std::nullopt;
    const auto types = directory(0);
    if (!types)
        return std::nullopt;
    std::optional<DirEntry> groups, icons;
    for (const DirEntry& e : *types) {
        if (e.name == rtGroupIcon && !groups)
            groups = e;
        else if (e.name == rtIcon && !icons)
            icons = e;
    }
    if (!groups || !icons || !(groups->target & highBit) || !(icons->target & highBit))
        return std::nullopt;

    // The first group is the one Windows shows for the file: names sort before IDs.
    const auto groupNames = directory(groups->target & ~highBit);
    if (!groupNames || groupNames->isEmpty())
        return std::nullopt;
    const quint32 maxGroup = 6 + 14 * quint32(m_limits.maxDirectoryEntries);
    const auto group = firstData(groupNames->first(), maxGroup);
    if (!group || group->size() < 6 || u16(*group, 0) != 0 || u16(*group, 2) != 1)
        return std::nullopt;
    const int count = std::min<int>(u16(*group, 4), int((group->size() - 6) / 14));

    PeIcon icon;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = 6 + qsizetype(i) * 14;
        PeIconEntry e;
        e.width = side(quint8(group->at(at)));
        e.height = side(quint8(group->at(at + 1)));
        e.bitCount = u16(*group, at + 6);
        e.bytes = u32(*group, at + 8);
        e.id = u16(*group, at + 12);
        icon.entries.push_back(e);
    }

    const auto images = directory(icons->target & ~highBit);
    if (!images)
        return std::nullopt;
    for (PeIconEntry candidate : inPreferenceOrder(icon.entries, wantedSide)) {
        const auto named
            = std::find_if(images->cbegin(), images->cend(), [&](const DirEntry& e) { return e.name == candidate.id; });
        if (named == images->cend())
            continue;
        const auto data = firstData(*named, m_limits.maxImageBytes);
        if (!data)
            continue;
        if (auto ico = icoFile(*data, candidate)) {
            icon.chosen = candidate;
            icon.ico = std::move(*ico);
            return icon;
        }
    }
    return std::nullopt;
}

// One node of a version resource: a length, a value length, a type, a UTF-16 key, then (each on
// a 32-bit boundary) the value and the children.
struct VersionNode {
    QString key;
    qsizetype value = 0; // where the value starts
    qsizetype valueBytes = 0;
    qsizetype children = 0; // where the first child starts
    qsizetype end = 0; // where the node ends, within its parent
};

std::optional<VersionNode> versionNode(const QByteArray& data, qsizetype at, qsizetype parentEnd)
{
    if (at < 0 || at + 6 > parentEnd || parentEnd > data.size())
        return std::nullopt;
    const quint16 length = u16(data, at);
    if (length < 6 || at + length > parentEnd)
        return std::nullopt;
    VersionNode node;
    node.end = at + length;
    qsizetype i = at + 6;
    while (i + 1 < node.end && u16(data, i) != 0) {
        node.key.append(QChar(u16(data, i)));
        i += 2;
    }
    if (i + 1 >= node.end)
        return std::nullopt;
    i += 2;
    const auto align = [](qsizetype n) { return (n + 3) & ~qsizetype(3); };
    node.value = align(i);
    // A text value's length counts UTF-16 units, a binary one's bytes.
    node.valueBytes = qsizetype(u16(data, at + 2)) * (u16(data, at + 4) == 1 ? 2 : 1);
    if (node.value > node.end)
        node.value = node.end;
    node.valueBytes = std::min(node.valueBytes, node.end - node.value);
    node.children = std::min(align(node.value + node.valueBytes), node.end);
    return node;
}

// The string of key in the first string table of a VS_VERSIONINFO resource.
std::optional<QString> versionStringIn(const QByteArray& data, const QString& key)
{
    const auto root = versionNode(data, 0, data.size());
    if (!root || root->key != QLatin1String("VS_VERSION_INFO"))
        return std::nullopt;
    for (auto info = versionNode(data, root->children, root->end); info;
         info = versionNode(data, (info->end + 3) & ~qsizetype(3), root->end)) {
        if (info->key != QLatin1String("StringFileInfo"))
            continue;
        const auto table = versionNode(data, info->children, info->end);
        if (!table)
            return std::nullopt;
        for (auto entry = versionNode(data, table->children, table->end); entry;
             entry = versionNode(data, (entry->end + 3) & ~qsizetype(3), table->end)) {
            if (entry->key.compare(key, Qt::CaseInsensitive) != 0)
                continue;
            QString text;
            for (qsizetype i = entry->value; i + 1 < entry->value + entry->valueBytes && u16(data, i) != 0; i += 2)
                text.append(QChar(u16(data, i)));
            return text.trimmed();
        }
    }
    return std::nullopt;
}

std::optional<QString> PeReader::versionString(const QString& path, const QString& key)
{
    if (!m_file.open(path) || !readHeaders())
        return std::nullopt;
    const auto types = directory(0);
    if (!types)
        return std::nullopt;
    for (const DirEntry& type : *types) {
        if (type.name != rtVersion || !(type.target & highBit))
            continue;
        const auto names = directory(type.target & ~highBit);
        if (!names || names->isEmpty())
            return std::nullopt;
        const auto data = firstData(names->first(), 64 << 10);
        if (!data)
            return std::nullopt;
        return versionStringIn(*data, key);
    }
    return std::nullopt;
}

// The import table: descriptors of 20 bytes up to an all-zero one, each naming a DLL by the RVA
// of a NUL-terminated string.
class ImportReader {
public:
    explicit ImportReader(const PeReadLimits& limits)
        : m_limits(limits)
        , m_file(limits)
    {
    }

    std::optional<PeProgram> read(const QString& path)
    {
        if (!m_file.open(path))
            return std::nullopt;
        const auto dos = m_file.read(0, 64);
        if (!dos || dos->at(0) != 'M' || dos->at(1) != 'Z')
            return std::nullopt;
        const quint32 peAt = u32(*dos, 0x3c);
        const auto pe = m_file.read(peAt, 24);
        if (!pe || !pe->startsWith(QByteArrayLiteral("PE\0\0")))
            return std::nullopt;
        PeProgram program;
        program.machine = u16(*pe, 4);
        const quint16 sectionCount = u16(*pe, 6);
        const quint16 optionalSize = u16(*pe, 20);
        if (sectionCount == 0 || sectionCount > 96)
            return std::nullopt;
        const auto optional = m_file.read(qint64(peAt) + 24, optionalSize);
        if (!optional || optional->size() < 2)
            return std::nullopt;
        qsizetype directories = 0;
        switch (u16(*optional, 0)) {
        case 0x10b:
            directories = 96;
            break;
        case 0x20b:
            directories = 112;
            program.isPe32Plus = true;
            break;
        default:
            return std::nullopt;
        }
        // The import table is data directory 1; a program without one imports nothing.
        if (optional->size() < directories + 2 * 8 || u32(*optional, directories - 4) < 2)
            return program;
        const quint32 importRva = u32(*optional, directories + 8);
        if (importRva == 0)
            return program;
        const auto table = m_file.read(qint64(peAt) + 24 + optionalSize, qint64(sectionCount) * 40);
        if (!table)
            return program;
        for (int i = 0; i < sectionCount; ++i) {
            const qsizetype at = qsizetype(i) * 40;
            m_sections.push_back(
                { u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 20), u32(*table, at + 16) });
        }
        for (int index = 0; index < m_limits.maxDirectoryEntries; ++index) {
            const auto at = fileOffset(importRva + quint32(index) * 20, 20);
            if (!at)
                break;
            const auto descriptor = m_file.read(*at, 20);
            if (!descriptor || *descriptor == QByteArray(20, '\0'))
                break;
            const std::optional<QString> name = nameAt(u32(*descriptor, 12));
            if (!name)
                break;
            program.imports.append(*name);
        }
        return program;
    }

private:
    // Where rva lies in the file, and how many bytes of its section follow it there.
    std::optional<std::pair<qint64, qint64>> place(quint32 rva) const
    {
        for (const Section& s : m_sections) {
            if (rva < s.virtualAddress)
                continue;
            const quint64 into = quint64(rva) - s.virtualAddress;
            if (into < std::max(s.virtualSize, s.rawSize) && into < s.rawSize)
                return std::pair<qint64, qint64> { qint64(s.rawPointer) + qint64(into), qint64(s.rawSize - into) };
        }
        return std::nullopt;
    }

    std::optional<qint64> fileOffset(quint32 rva, quint32 length) const
    {
        const auto at = place(rva);
        if (!at || at->second < length)
            return std::nullopt;
        return at->first;
    }

    // A DLL name: printable ASCII up to its NUL, at most 255 bytes, as Windows allows.
    std::optional<QString> nameAt(quint32 rva)
    {
        const auto at = place(rva);
        if (!at)
            return std::nullopt;
        const auto bytes = m_file.read(at->first, std::min<qint64>(at->second, 256));
        if (!bytes)
            return std::nullopt;
        const qsizetype end = bytes->indexOf('\0');
        if (end <= 0)
            return std::nullopt;
        for (qsizetype i = 0; i < end; ++i) {
            const char c = bytes->at(i);
            if (c < 0x20 || c > 0x7e || c == '/' || c == '\\')
                return std::nullopt;
        }
        return QString::fromLatin1(bytes->left(end));
    }

    const PeReadLimits& m_limits;
    BoundedFile m_file;
    QList<Section> m_sections;
};

} // namespace

std::optional<PeProgram> readPeProgram(const QString& path, const PeReadLimits& limits)
{
    ImportReader reader(limits);
    return reader.read(path);
}

std::optional<PeIcon> readPeIcon(const QString& path, int wantedSide, const PeReadLimits& limits)
{
    PeReader reader(limits);
    return reader.read(path, wantedSide);
}

std::optional<QString> readPeVersionString(const QString& path, const QString& key, const PeReadLimits& limits)
{
    PeReader reader(limits);
    return reader.versionString(path, key);
}

} // namespace tolvan
