#include "shelllink.h"

#include "base/fsname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

// The flags of the header that say which parts follow.
constexpr quint32 hasTargetIdList = 0x1;
constexpr quint32 hasLinkInfo = 0x2;
constexpr quint32 hasName = 0x4;
constexpr quint32 hasRelativePath = 0x8;
constexpr quint32 hasWorkingDir = 0x10;
constexpr quint32 hasArguments = 0x20;
constexpr quint32 hasIconLocation = 0x40;
constexpr quint32 isUnicode = 0x80;

// The shortcut class, {00021401-0000-0000-C000-000000000046}, as it lies in the file.
const QByteArray kLinkClsid = QByteArray::fromHex("0114020000000000c000000000000046");

// ANSI text as Wine writes it on a Western system, code page 1252: Latin-1 but for 0x80 to 0x9F,
// where "’" and "–" lie. A byte the code page leaves unused stays the control character it is.
QString fromWindows1252(const char* bytes, qsizetype size)
{
    static const char16_t high[32] = { 0x20AC, 0x81, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030,
        0x0160, 0x2039, 0x0152, 0x8D, 0x017D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D, 0x017E, 0x0178 };
    QString text = QString::fromLatin1(bytes, size);
    for (QChar& c : text) {
        if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
            c = QChar(high[c.unicode() - 0x80]);
    }
    return text;
}

// Reads little-endian values at checked offsets; every read past the end fails.
class Bytes {
public:
    explicit Bytes(const QByteArray& data)
        : m_data(data)
    {
    }

    bool has(qint64 at, qint64 length) const
    {
        return at >= 0 && length >= 0 && at <= m_data.size() && length <= m_data.size() - at;
    }
    std::optional<quint8> u8(qint64 at) const
    {
        if (!has(at, 1))
            return std::nullopt;
        return quint8(m_data[at]);
    }
    std::optional<quint16> u16(qint64 at) const
    {
        if (!has(at, 2))
            return std::nullopt;
        return quint16(quint8(m_data[at]) | quint8(m_data[at + 1]) << 8);
    }
    std::optional<quint32> u32(qint64 at) const
    {
        const auto low = u16(at);
        const auto high = u16(at + 2);
        if (!low || !high)
            return std::nullopt;
        return quint32(*low) | quint32(*high) << 16;
    }
    // A NUL-terminated ANSI string starting at at and ending before end.
    std::optional<QString> ansiString(qint64 at, qint64 end) const
    {
        if (!has(at, 0) || end > m_data.size() || at >= end)
            return std::nullopt;
        const qsizetype nul = m_data.indexOf('\0', at);
        if (nul < 0 || nul >= end)
            return std::nullopt;
        return fromWindows1252(m_data.constData() + at, nul - at);
    }
    // A NUL-terminated UTF-16 string starting at at and ending before end.
    std::optional<QString> unicodeString(qint64 at, qint64 end) const
    {
        if (!has(at, 0) || end > m_data.size())
            return std::nullopt;
        QString text;
        for (qint64 i = at; i + 1 < end; i += 2) {
            const char16_t c = char16_t(quint8(m_data[i]) | quint8(m_data[i + 1]) << 8);
            if (c == 0)
                return text;
            text.append(QChar(c));
        }
        return std::nullopt;
    }
    // A counted string of the StringData part: its length in characters, then the characters.
    std::optional<QString> countedString(qint64& at, bool unicode) const
    {
        const auto count = u16(at);
        if (!count)
            return std::nullopt;
        const qint64 bytes = qint64(*count) * (unicode ? 2 : 1);
        if (!has(at + 2, bytes))
            return std::nullopt;
        QString text;
        if (unicode)
            text = QString::fromUtf16(reinterpret_cast<const char16_t*>(m_data.constData() + at + 2), *count);
        else
            text = fromWindows1252(m_data.constData() + at + 2, *count);
        at += 2 + bytes;
        // Some writers (Wine's among them) count the terminating NUL in; the string ends there.
        if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0)
            text.truncate(nul);
        return text;
    }

private:
    const QByteArray& m_data;
};

// The target's path from the LinkInfo structure at at: its local base path and common suffix.
std::optional<QString> linkInfoTarget(const Bytes& bytes, qint64 at, qint64 size)
{
    const auto headerSize = bytes.u32(at + 4);
    const auto flags = bytes.u32(at + 8);
    const auto baseOffset = bytes.u32(at + 16);
    const auto suffixOffset = bytes.u32(at + 24);
    if (!headerSize || !flags || !baseOffset || !suffixOffset || !(*flags & 0x1))
        return std::nullopt;
    const qint64 end = at + size;
    std::optional<QString> base;
    std::optional<QString> suffix;
    // The Unicode offsets exist only with a header of at least 0x24 bytes.
    if (*headerSize >= 0x24) {
        const auto baseUnicode = bytes.u32(at + 28);
        const auto suffixUnicode = bytes.u32(at + 32);
        if (baseUnicode && *baseUnicode)
            base = bytes.unicodeString(at + *baseUnicode, end);
        if (suffixUnicode && *suffixUnicode)
            suffix = bytes.unicodeString(at + *suffixUnicode, end);
    }
    if (!base)
        base = bytes.ansiString(at + *baseOffset, end);
    if (!suffix && *suffixOffset)
        suffix = bytes.ansiString(at + *suffixOffset, end);
    if (!base || base->isEmpty())
        return std::nullopt;
    QString path = *base;
    if (suffix && !suffix->isEmpty()) {
        if (!path.endsWith(QLatin1Char('\\')))
            path += QLatin1Char('\\');
        path += *suffix;
    }
    return path;
}

// The Unicode name of a file or folder item of an item ID list (at at, size bytes), when it has
// one: in the extension block Windows writes (signature 0xBEEF0004) or in the one Wine writes
// after the short name (a length, then dates, then the name).
std::optional<QString> itemLongName(const Bytes& bytes, qint64 at, qint64 size)
{
    const qint64 end = at + size;
    // The item's last two bytes give where its extension block starts, from the item's start;
    // the block follows the short name (type, a byte, size, date and time, attributes, name).
    const auto offset = bytes.u16(end - 2);
    if (!offset || *offset < 16 || *offset > size - 2)
        return std::nullopt;
    const qint64 block = at + *offset;
    const auto blockSize = bytes.u16(block);
    if (!blockSize || *blockSize < 20 || block + *blockSize > end)
        return std::nullopt;
    qint64 name = 0;
    if (bytes.u32(block + 4) == 0xBEEF0004u) {
        const auto version = bytes.u16(block + 2);
        if (!version || *version < 3)
            return std::nullopt;
        name = block + 18 + (*version >= 7 ? 18 : 0) + 2 + (*version >= 9 ? 4 : 0) + (*version >= 8 ? 4 : 0);
    } else if (bytes.u32(block + 2) == 0u && bytes.u16(block + 6) == 0u) {
        name = block + 20;
    } else {
        return std::nullopt;
    }
    const std::optional<QString> text = bytes.unicodeString(name, block + *blockSize);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

// The target's path as its item ID list names it, from the drive down, with each item's Unicode
// name: what Windows and Wine read there, where the link info holds only an ANSI path.
std::optional<QString> idListTarget(const Bytes& bytes, qint64 at, qint64 size)
{
    const qint64 end = at + size;
    QString path;
    for (int items = 0; at + 2 <= end && items < 64; ++items) {
        const auto itemSize = bytes.u16(at);
        if (!itemSize || *itemSize == 0)
            break;
        if (*itemSize < 3 || at + *itemSize > end)
            return std::nullopt;
        const quint8 type = bytes.u8(at + 2).value_or(0);
        if ((type & 0x70) == 0x20) {
            // A drive: "C:\".
            const std::optional<QString> drive = bytes.ansiString(at + 3, at + *itemSize);
            if (!drive || drive->size() < 2 || drive->at(1) != QLatin1Char(':'))
                return std::nullopt;
            path = drive->left(2);
        } else if ((type & 0x70) == 0x30) {
            if (path.isEmpty())
                return std::nullopt;
            const std::optional<QString> name = itemLongName(bytes, at, *itemSize);
            if (!name || name->contains(QLatin1Char('\\')))
                return std::nullopt;
            path += QLatin1Char('\\') + *name;
        }
        at += *itemSize;
    }
    if (path.size() <= 2)
        return std::nullopt;
    return path;
}

} // namespace

std::optional<ShellLink> readShellLink(const QByteArray& data)
{
    const Bytes bytes(data);
    // The header is 0x4C bytes; a file cut inside it is no shortcut, and every field read below
    // lies within it only when the whole header is there.
    const auto headerSize = bytes.u32(0);
    const auto flagsField = bytes.u32(0x14);
    const auto iconIndex = bytes.u32(0x38);
    if (headerSize != 0x4Cu || !bytes.has(0, 0x4C) || !flagsField || !iconIndex || data.mid(4, 16) != kLinkClsid)
        return std::nullopt;
    const quint32 flags = *flagsField;
    ShellLink link;
    link.iconIndex = int(qint32(*iconIndex));
    qint64 at = 0x4C;
    std::optional<QString> fromIdList;
    if (flags & hasTargetIdList) {
        const auto size = bytes.u16(at);
        if (!size || !bytes.has(at + 2, *size))
            return std::nullopt;
        fromIdList = idListTarget(bytes, at + 2, *size);
        at += 2 + *size;
    }
    if (flags & hasLinkInfo) {
        const auto size = bytes.u32(at);
        if (!size || *size < 0x1C || !bytes.has(at, *size))
            return std::nullopt;
        if (const auto target = linkInfoTarget(bytes, at, *size))
            link.target = *target;
        at += *size;
    }
    // The item list's names are Unicode; the link info's path may be ANSI, with "?" for every
    // character its code page lacks. The link info's path stays where it names another file.
    if (fromIdList
        && (link.target.isEmpty() || link.target.contains(QLatin1Char('?'))
            || link.target.compare(*fromIdList, Qt::CaseInsensitive) == 0))
        link.target = *fromIdList;
    const bool unicode = flags & isUnicode;
    struct Part {
        quint32 flag;
        QString* into;
    };
    const Part parts[] = {
        { hasName, &link.name },
        { hasRelativePath, &link.relativePath },
        { hasWorkingDir, &link.workingDirectory },
        { hasArguments, &link.arguments },
        { hasIconLocation, &link.iconLocation },
    };
    for (const Part& part : parts) {
        if (!(flags & part.flag))
            continue;
        const auto text = bytes.countedString(at, unicode);
        if (!text)
            return std::nullopt;
        *part.into = *text;
    }
    return link;
}

std::optional<ShellLink> readShellLinkFile(const QString& path, qint64 maxBytes)
{
    const int fd = ::open(encodeFsName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    struct stat info { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data(qsizetype(info.st_size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    data.truncate(got);
    return readShellLink(data);
}

QStringList splitWindowsCommandLine(const QString& commandLine)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < commandLine.size(); ++i) {
        const QChar c = commandLine.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype slashes = 0;
            while (i < commandLine.size() && commandLine.at(i) == QLatin1Char('\\')) {
                ++slashes;
                ++i;
            }
            inWord = true;
            if (i < commandLine.size() && commandLine.at(i) == QLatin1Char('"')) {
                word += QString(slashes / 2, QLatin1Char('\\'));
                if (slashes % 2 == 1)
                    word += QLatin1Char('"');
                else
                    --i; // the quote opens or closes
            } else {
                word += QString(slashes, QLatin1Char('\\'));
                --i;
            }
        } else if (c == QLatin1Char('"')) {
            inWord = true;
            if (quoted && i + 1 < commandLine.size() && commandLine.at(i + 1) == QLatin1Char('"')) {
                word += QLatin1Char('"');
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (!quoted && (c == QLatin1Char(' ') || c == QLatin1Char('\t'))) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            inWord = true;
            word += c;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

} // namespace tolvan
