#include "peicon.h"

#include "base/fsname.h"

#include <QFile>
#include <QHash>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

    qint64 size() const { return m_size; }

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

// The tables a loader reads: imports, delay imports, exports and the CLR header. They may lie
// anywhere in the image, so the file is read by pages of its sections, each page once, within
// the same budget as the icon: a name or a thunk array is then a lookup in memory, not a read.
class ImageReader {
public:
    ImageReader(const PeReadLimits& limits, PeParts parts)
        : m_limits(limits)
        , m_parts(parts)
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
        program.isDll = (u16(*pe, 22) & 0x2000) != 0;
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
            m_thunkSize = 4;
            if (optional->size() >= 32)
                m_imageBase = u32(*optional, 28);
            break;
        case 0x20b:
            directories = 112;
            m_thunkSize = 8;
            program.isPe32Plus = true;
            if (optional->size() >= 32)
                m_imageBase = quint64(u32(*optional, 24)) | quint64(u32(*optional, 28)) << 32;
            break;
        default:
            return std::nullopt;
        }
        if (optional->size() < directories)
            return program;
        const quint32 directoryCount = u32(*optional, directories - 4);
        // Data directory index's RVA, or 0 when the image has none.
        auto directory = [&](quint32 index) -> quint32 {
            if (index >= directoryCount || optional->size() < directories + qsizetype(index + 1) * 8)
                return 0;
            return u32(*optional, directories + qsizetype(index) * 8);
        };
        const auto table = m_file.read(qint64(peAt) + 24 + optionalSize, qint64(sectionCount) * 40);
        if (!table)
            return program;
        for (int i = 0; i < sectionCount; ++i) {
            const qsizetype at = qsizetype(i) * 40;
            m_sections.push_back(
                { u32(*table, at + 12), u32(*table, at + 8), u32(*table, at + 20), u32(*table, at + 16) });
        }
        readImports(directory(1), program, false);
        readImports(directory(13), program, true);
        if (m_parts == PeParts::WithFunctions)
            readExports(directory(0), program);
        readClr(directory(14), program);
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

    // length bytes at rva, all inside one section as it lies in the file; through the page cache.
    std::optional<QByteArray> bytesAt(quint32 rva, qint64 length)
    {
        const auto at = place(rva);
        if (!at || at->second < length || length < 0)
            return std::nullopt;
        QByteArray out;
        out.reserve(length);
        qint64 offset = at->first;
        while (out.size() < length) {
            const qint64 page = offset / kPage;
            const QByteArray* bytes = pageAt(page);
            if (!bytes)
                return std::nullopt;
            const qint64 into = offset - page * kPage;
            const qint64 take = std::min<qint64>(length - out.size(), bytes->size() - into);
            if (take <= 0)
                return std::nullopt;
            out.append(bytes->constData() + into, take);
            offset += take;
        }
        return out;
    }

    const QByteArray* pageAt(qint64 page)
    {
        const auto found = m_pages.constFind(page);
        if (found != m_pages.constEnd())
            return &found.value();
        const qint64 start = page * kPage;
        const qint64 length = std::min<qint64>(kPage, m_file.size() - start);
        if (length <= 0)
            return nullptr;
        const auto bytes = m_file.read(start, length);
        if (!bytes)
            return nullptr;
        return &m_pages.insert(page, *bytes).value();
    }

    // A NUL-terminated name at rva of at most maxLength bytes, printable ASCII without path
    // separators; DLL names as Windows allows them, function names as linkers write them.
    std::optional<QString> nameAt(quint32 rva, qint64 maxLength = 256)
    {
        QByteArray name;
        if (!scanName(rva, maxLength, name))
            return std::nullopt;
        return QString::fromLatin1(name);
    }

    // Appends the name at rva to out (see nameAt); false, with out as it was, when there is none.
    bool scanName(quint32 rva, qint64 maxLength, QByteArray& out)
    {
        const auto at = place(rva);
        if (!at)
            return false;
        const qsizetype before = out.size();
        const qint64 length = std::min<qint64>(at->second, maxLength);
        // Scanned in the pages themselves: a short name near a page's end costs no extra page.
        qint64 offset = at->first;
        for (qint64 done = 0; done < length;) {
            const qint64 page = offset / kPage;
            const QByteArray* bytes = pageAt(page);
            if (!bytes)
                break;
            const qint64 into = offset - page * kPage;
            const qint64 take = std::min<qint64>(length - done, bytes->size() - into);
            if (take <= 0)
                break;
            const char* from = bytes->constData() + into;
            const auto* nul = static_cast<const char*>(std::memchr(from, 0, size_t(take)));
            const qint64 part = nul ? qint64(nul - from) : take;
            bool printable = true;
            for (qint64 i = 0; i < part && printable; ++i) {
                const char c = from[i];
                printable = c >= 0x20 && c <= 0x7e && c != '/' && c != '\\';
            }
            if (!printable)
                break;
            out.append(from, qsizetype(part));
            if (nul) {
                if (out.size() > before)
                    return true;
                break;
            }
            done += take;
            offset += take;
        }
        out.truncate(before);
        return false;
    }

    // A little-endian word of size bytes (4 or 8) at rva, from its page when it lies in one.
    std::optional<quint64> wordAt(quint32 rva, quint32 size)
    {
        const auto at = place(rva);
        if (!at || at->second < size)
            return std::nullopt;
        const qint64 page = at->first / kPage;
        const qint64 into = at->first - page * kPage;
        const QByteArray* bytes = pageAt(page);
        if (bytes && into + size <= bytes->size()) {
            quint64 value = 0;
            for (int i = int(size) - 1; i >= 0; --i)
                value = value << 8 | quint8(bytes->at(qsizetype(into) + i));
            return value;
        }
        const auto read = bytesAt(rva, size);
        if (!read)
            return std::nullopt;
        return size == 8 ? quint64(u32(*read, 0)) | quint64(u32(*read, 4)) << 32 : quint64(u32(*read, 0));
    }

    // An address in a delay descriptor: an RVA, or in the oldest linkers' form a VA.
    quint32 delayRva(quint32 value, bool rvaBased) const
    {
        if (rvaBased || value == 0)
            return value;
        return quint64(value) >= m_imageBase ? quint32(quint64(value) - m_imageBase) : 0;
    }

    // The functions a thunk array names: by name, or by ordinal ("#12"). Stops at the zero thunk,
    // the limit, or the damage.
    QStringList functions(quint32 rva, bool rvaBased)
    {
        QStringList names;
        for (int index = 0; rva != 0 && m_functionsRead < m_limits.maxFunctions; ++index) {
            const std::optional<quint64> thunk = wordAt(rva + quint32(index) * m_thunkSize, m_thunkSize);
            if (!thunk)
                break;
            const quint64 value = *thunk;
            if (value == 0)
                break;
            ++m_functionsRead;
            const quint64 byOrdinal = m_thunkSize == 8 ? quint64(1) << 63 : quint64(1) << 31;
            if (value & byOrdinal) {
                names.append(QLatin1Char('#') + QString::number(value & 0xffff));
                continue;
            }
            // A hint of two bytes, then the name.
            const std::optional<QString> name = nameAt(delayRva(quint32(value), rvaBased) + 2, 1024);
            if (!name)
                break;
            names.append(*name);
        }
        return names;
    }

    void readImports(quint32 tableRva, PeProgram& program, bool delayed)
    {
        if (tableRva == 0)
            return;
        // Delay descriptors are 32 bytes, import descriptors 20; both end with an all-zero one.
        const quint32 size = delayed ? 32 : 20;
        for (int index = 0; index < m_limits.maxDirectoryEntries; ++index) {
            const auto descriptor = bytesAt(tableRva + quint32(index) * size, size);
            if (!descriptor || *descriptor == QByteArray(size, '\0'))
                break;
            const bool rvaBased = !delayed || (u32(*descriptor, 0) & 1) != 0;
            const quint32 nameRva = delayed ? delayRva(u32(*descriptor, 4), rvaBased) : u32(*descriptor, 12);
            const std::optional<QString> name = nameAt(nameRva);
            if (!name)
                break;
            PeImport import { *name, {}, delayed };
            if (m_parts == PeParts::WithFunctions) {
                // The lookup table when there is one; the address table holds the same before binding.
                const quint32 names = delayed ? delayRva(u32(*descriptor, 16), rvaBased) : u32(*descriptor, 0);
                const quint32 addresses = delayed ? delayRva(u32(*descriptor, 12), rvaBased) : u32(*descriptor, 16);
                import.functions = functions(names != 0 ? names : addresses, rvaBased);
            }
            (delayed ? program.delayImports : program.imports).append(*name);
            program.importTable.append(std::move(import));
        }
    }

    void readExports(quint32 rva, PeProgram& program)
    {
        if (rva == 0)
            return;
        const auto directory = bytesAt(rva, 40);
        if (!directory)
            return;
        program.hasExportTable = true;
        const quint32 count = std::min<quint32>(u32(*directory, 24), quint32(m_limits.maxExports));
        const quint32 namesRva = u32(*directory, 32);
        for (quint32 i = 0; i < count; ++i) {
            const std::optional<quint64> entry = wordAt(namesRva + i * 4, 4);
            if (!entry)
                break;
            if (!program.exports.addNameAt([&](QByteArray& names) { return scanName(quint32(*entry), 1024, names); }))
                break;
        }
    }

    void readClr(quint32 rva, PeProgram& program)
    {
        if (rva == 0)
            return;
        const auto header = bytesAt(rva, 72);
        if (!header || u32(*header, 0) < 72)
            return;
        PeClr clr;
        clr.flags = u32(*header, 16);
        // The metadata root names the runtime: "BSJB", versions, a reserved word, then the
        // length of the version string and the string.
        const quint32 metadata = u32(*header, 8);
        if (const auto root = bytesAt(metadata, 16); root && u32(*root, 0) == 0x424a5342u) {
            const quint32 length = u32(*root, 12);
            if (length > 0 && length <= 255) {
                if (const auto version = bytesAt(metadata + 16, length)) {
                    const QByteArray text = version->left(version->indexOf('\0'));
                    bool printable = true;
                    for (const char c : text)
                        printable = printable && c >= 0x20 && c <= 0x7e;
                    if (printable)
                        clr.runtimeVersion = QString::fromLatin1(text);
                }
            }
        }
        program.clr = clr;
    }

    static constexpr qint64 kPage = 4096;
    const PeReadLimits& m_limits;
    const PeParts m_parts;
    BoundedFile m_file;
    QList<Section> m_sections;
    QHash<qint64, QByteArray> m_pages;
    quint64 m_imageBase = 0;
    quint32 m_thunkSize = 4;
    int m_functionsRead = 0;
};

} // namespace

std::optional<PeProgram> readPeProgram(const QString& path, const PeReadLimits& limits, PeParts parts)
{
    ImageReader reader(limits, parts);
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
