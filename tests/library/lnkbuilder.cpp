#include "lnkbuilder.h"

namespace tolvan::test {

namespace {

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

void set32(QByteArray& b, qsizetype at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

} // namespace

LnkLayout buildLnk(const LnkParts& parts)
{
    LnkLayout layout;
    QByteArray& b = layout.file;
    quint32 flags = 0;
    if (parts.withIdList)
        flags |= 0x1;
    if (!parts.target.isEmpty())
        flags |= 0x2;
    const struct {
        quint32 flag;
        const QString& text;
    } strings[] = { { 0x4, parts.name }, { 0x8, parts.relativePath }, { 0x10, parts.workingDirectory },
        { 0x20, parts.arguments }, { 0x40, parts.iconLocation } };
    for (const auto& s : strings) {
        if (!s.text.isEmpty())
            flags |= s.flag;
    }
    if (parts.unicode)
        flags |= 0x80;

    layout.boundaries << 0;
    put32(b, 0x4C);
    b.append(QByteArray::fromHex("0114020000000000c000000000000046"));
    put32(b, flags);
    b.append(QByteArray(0x4C - b.size(), '\0'));

    if (parts.withIdList) {
        layout.boundaries << b.size();
        // One item of 6 bytes, then the terminating zero.
        put16(b, 8);
        put16(b, 6);
        b.append("\x1f\x50", 2);
        b.append(QByteArray(2, '\0'));
        put16(b, 0);
    }
    if (!parts.target.isEmpty()) {
        const qsizetype start = b.size();
        layout.boundaries << start;
        const QByteArray ansi = parts.target.toLatin1() + '\0';
        const QByteArray volume = QByteArray::fromHex("1000000003000000000000001000000000"); // 0x11 bytes
        QByteArray info;
        put32(info, 0); // size, set below
        put32(info, 0x24); // header size: the Unicode offsets follow
        put32(info, 0x1); // VolumeIDAndLocalBasePath
        put32(info, 0x24); // volume ID
        put32(info, quint32(0x24 + volume.size())); // local base path
        put32(info, 0); // no network part
        put32(info, quint32(0x24 + volume.size() + ansi.size())); // common path suffix: ""
        put32(info, quint32(0x24 + volume.size() + ansi.size() + 1)); // Unicode base path
        put32(info, 0); // no Unicode suffix
        info.append(volume);
        info.append(ansi);
        info.append('\0');
        for (const QChar c : parts.target)
            put16(info, c.unicode());
        put16(info, 0);
        set32(info, 0, quint32(info.size()));
        b.append(info);
        layout.boundaries << start + 0x24 << start + 0x24 + volume.size();
    }
    for (const auto& s : strings) {
        if (s.text.isEmpty())
            continue;
        layout.boundaries << b.size();
        put16(b, quint16(s.text.size()));
        if (parts.unicode) {
            for (const QChar c : s.text)
                put16(b, c.unicode());
        } else {
            b.append(s.text.toLatin1());
        }
    }
    // The extra data ends with a terminal block of size 0.
    put32(b, 0);
    return layout;
}

} // namespace tolvan::test
