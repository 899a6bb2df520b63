// The PNG files stored for packed apps, made without Qt Gui: for every kind of icon image an
// executable can hold, the stored file must decode to exactly what the window's decoder (Qt's
// icon and PNG readers, through readExecutableIcon) shows for the same executable, and nothing
// must be stored from an image that decoder cannot read.

#include "pebuilder.h"
#include "samepixels.h"

#include "icons/executableicon.h"
#include "icons/genericicon.h"
#include "icons/iconpng.h"
#include "icons/peicon.h"
#include "icons/storedicon.h"
#include "support/testtree.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <optional>

using namespace tolvan;
using namespace tolvan::test;

namespace {

void put16(QByteArray& b, qsizetype at, quint16 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

void put32(QByteArray& b, qsizetype at, quint32 v)
{
    put16(b, at, quint16(v & 0xffff));
    put16(b, at + 2, quint16(v >> 16));
}

// Bytes that differ everywhere and repeat from one run to the next.
class Noise {
public:
    explicit Noise(quint32 seed)
        : m_state(seed)
    {
    }
    quint8 next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return quint8(m_state >> 16);
    }

private:
    quint32 m_state;
};

// An icon bitmap of any depth: a BITMAPINFOHEADER, a palette of colours entries (the header says
// used, 0 for the full palette), colour rows and AND-mask rows, every byte of them noise, so
// that palette indices past the palette, masked pixels with colour and partial alpha all occur.
PeImage noiseBitmap(int width, int height, int bits, int colours, quint32 used, quint32 seed)
{
    Noise noise(seed);
    const qsizetype colourRow = ((qsizetype(width) * bits + 31) / 32) * 4;
    const qsizetype maskRow = ((qsizetype(width) + 31) / 32) * 4;
    QByteArray data(40 + colours * 4 + (colourRow + maskRow) * height, '\0');
    put32(data, 0, 40);
    put32(data, 4, quint32(width));
    put32(data, 8, quint32(height * 2));
    put16(data, 12, 1);
    put16(data, 14, quint16(bits));
    put32(data, 32, used);
    for (qsizetype i = 40; i < data.size(); ++i)
        data[i] = char(noise.next());
    return { data, width, height, bits };
}

struct Written {
    QString path;
    std::optional<PeIcon> icon;
};

Written writeExecutable(const QTemporaryDir& dir, const QString& name, const PeImage& image)
{
    const QString path = dir.filePath(name);
    if (!writePe(buildPe({ image }), path))
        return { path, std::nullopt };
    return { path, readPeIcon(path) };
}

QImage decodedPng(const QByteArray& png)
{
    return QImage::fromData(png, "png");
}

void appendBe32(QByteArray& b, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xff));
}

void appendChunk(QByteArray& png, const QByteArray& type, const QByteArray& data)
{
    appendBe32(png, quint32(data.size()));
    const QByteArray typed = type + data;
    png.append(typed);
    appendBe32(png, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
}

// image as an interlaced RGBA PNG (which Qt does not write): seven passes of rows, each row a
// filter byte of 0 and the pass's pixels.
QByteArray interlacedPng(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int adam7[7][4] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
        { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    QByteArray raw;
    for (const auto& pass : adam7) {
        if (pass[0] >= image.width())
            continue;
        for (int y = pass[1]; y < image.height(); y += pass[3]) {
            raw.append('\0');
            for (int x = pass[0]; x < image.width(); x += pass[2]) {
                const QRgb p = image.pixel(x, y);
                const char rgba[] = { char(qRed(p)), char(qGreen(p)), char(qBlue(p)), char(qAlpha(p)) };
                raw.append(rgba, 4);
            }
        }
    }
    QByteArray header;
    appendBe32(header, quint32(image.width()));
    appendBe32(header, quint32(image.height()));
    header.append("\x08\x06\x00\x00\x01", 5);
    QByteArray png = QByteArrayLiteral("\x89PNG\r\n\x1a\n");
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", qCompress(raw).mid(4)); // qCompress puts the length before zlib's stream
    appendChunk(png, "IEND", {});
    return png;
}

} // namespace

TEST(IconPng, BitmapsOfEveryDepthDecodeAsTheWindowShowsThem)
{
    struct Case {
        const char* what;
        int width, height, bits, colours;
        quint32 used;
    };
    const Case cases[] = {
        { "32-bit, its own alpha, the mask ignored", 16, 16, 32, 0, 0 },
        { "32-bit at the largest size", 256, 256, 32, 0, 0 },
        { "24-bit, opaque, rows padded", 13, 7, 24, 0, 0 },
        { "8-bit, full palette, the mask as alpha", 17, 5, 8, 256, 0 },
        { "8-bit, a palette of 3 and indices past it", 9, 9, 8, 3, 3 },
        { "4-bit, odd width", 15, 9, 4, 16, 0 },
        { "4-bit, a palette of 5", 8, 3, 4, 5, 5 },
        { "1-bit, rows over two words", 33, 3, 1, 2, 0 },
        { "1-bit, two colours named", 48, 48, 1, 2, 2 },
    };
    QTemporaryDir dir;
    quint32 seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Written exe = writeExecutable(
            dir, QStringLiteral("%1.exe").arg(seed), noiseBitmap(c.width, c.height, c.bits, c.colours, c.used, seed));
        ++seed;
        ASSERT_TRUE(exe.icon);
        const std::optional<QByteArray> png = peIconPng(*exe.icon);
        ASSERT_TRUE(png);
        const QImage stored = decodedPng(*png);
        EXPECT_EQ(stored.size(), QSize(c.width, c.height));
        EXPECT_TRUE(samePixels(stored, readExecutableIcon(exe.path)));
        // What pack stores is that same file.
        EXPECT_EQ(storedIconPng(exe.path), *png);
    }
}

TEST(IconPng, WhatTheWindowCannotDecodeIsNotStoredAndTheGenericIconIs)
{
    QTemporaryDir dir;
    // 16-bit bitmaps name no channel masks; Qt's decoder reads none.
    const Written sixteen = writeExecutable(dir, QStringLiteral("16.exe"), noiseBitmap(8, 8, 16, 0, 0, 7));
    ASSERT_TRUE(sixteen.icon);
    EXPECT_TRUE(readExecutableIcon(sixteen.path).isNull());
    EXPECT_FALSE(peIconPng(*sixteen.icon));

    const QByteArray generic = genericIconPng();
    EXPECT_TRUE(samePixels(decodedPng(generic), genericAppIcon(256)));
    EXPECT_EQ(storedIconPng(sixteen.path), generic);
    EXPECT_EQ(storedIconPng(QString()), generic);
    EXPECT_EQ(storedIconPng(TestTree::writeFile(dir.filePath(QStringLiteral("plain.exe")), "MZ")), generic);
    EXPECT_EQ(storedIconPng(dir.filePath(QStringLiteral("missing.exe"))), generic);
}

TEST(IconPng, APngImageIsStoredByteForByteUnlessItIsDamaged)
{
    QTemporaryDir dir;
    const PeImage image = pngIconImage(patternImage(48, qRgba(20, 120, 220, 200), qRgb(240, 200, 10)));
    const Written exe = writeExecutable(dir, QStringLiteral("png.exe"), image);
    ASSERT_TRUE(exe.icon);
    EXPECT_EQ(peIconPng(*exe.icon), image.data);
    EXPECT_TRUE(samePixels(decodedPng(image.data), readExecutableIcon(exe.path)));

    // Damage of the kinds a decoder stops at; each must leave the generic icon, as the window
    // shows it then.
    const qsizetype idat = image.data.indexOf("IDAT");
    ASSERT_GT(idat, 0);
    const qsizetype idatLength = qsizetype(quint8(image.data[idat - 2])) << 8 | quint8(image.data[idat - 1]);
    struct Damage {
        const char* what;
        QByteArray data;
    };
    QByteArray badCrc = image.data;
    badCrc[idat + 4 + idatLength] = char(badCrc[idat + 4 + idatLength] ^ 0x01);
    QByteArray truncated = image.data.left(idat + 4 + idatLength / 2);
    QByteArray badHeader = image.data;
    badHeader[16 + 8] = char(3); // bit depth 3, with the header's checksum made to match
    const quint32 headerCrc = quint32(crc32(0, reinterpret_cast<const Bytef*>(badHeader.constData() + 12), 17));
    for (int i = 0; i < 4; ++i)
        badHeader[29 + i] = char((headerCrc >> (24 - 8 * i)) & 0xff);
    const Damage damages[] = {
        { "a chunk checksum that does not match", badCrc },
        { "cut off inside the compressed rows", truncated },
        { "a bit depth PNG does not have", badHeader },
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        PeIcon icon = *exe.icon;
        icon.ico = icon.ico.left(22) + d.data;
        EXPECT_FALSE(peIconPng(icon));
        EXPECT_TRUE(decodedPng(d.data).isNull());
    }
}

TEST(IconPng, AnInterlacedPngIsStoredAsItIs)
{
    // Sizes where some of the seven passes are empty.
    const QSize sizes[] = { { 13, 11 }, { 1, 1 }, { 3, 9 }, { 256, 256 } };
    QTemporaryDir dir;
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        QImage image(size, QImage::Format_ARGB32);
        Noise noise(quint32(size.width() * 1000 + size.height()));
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgba(noise.next(), noise.next(), noise.next(), noise.next()));
        }
        const QByteArray png = interlacedPng(image);
        ASSERT_TRUE(samePixels(decodedPng(png), image));
        const Written exe = writeExecutable(dir, QStringLiteral("interlaced-%1.exe").arg(size.width()),
            PeImage { png, size.width(), size.height(), 32 });
        ASSERT_TRUE(exe.icon);
        EXPECT_EQ(peIconPng(*exe.icon), png);
        EXPECT_TRUE(samePixels(decodedPng(png), readExecutableIcon(exe.path)));
    }
}

TEST(IconPng, RgbaRowsMakeAPngOfThosePixels)
{
    // Straight alpha in, the same pixels out: a half-transparent pixel keeps its colour.
    QByteArray rgba;
    for (int i = 0; i < 3 * 2; ++i) {
        const char pixel[] = { char(i * 40), char(255 - i * 40), char(i * 7), char(i * 51) };
        rgba.append(pixel, 4);
    }
    const QImage image = decodedPng(rgbaPng(3, 2, rgba)).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(3, 2));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(image.pixel(i % 3, i / 3), qRgba(i * 40, 255 - i * 40, i * 7, i * 51)) << i;
}
