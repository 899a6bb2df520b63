#include "iconpng.h"

#include <zlib.h>

#include <QList>

#include <iterator>
#include <utility>

namespace tolvan {

namespace {

const QByteArray kPngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

quint16 le16(const QByteArray& b, qsizetype at)
{
    return quint16(quint8(b[at]) | quint8(b[at + 1]) << 8);
}

quint32 le32(const QByteArray& b, qsizetype at)
{
    return quint32(le16(b, at)) | quint32(le16(b, at + 2)) << 16;
}

quint32 be32(const QByteArray& b, qsizetype at)
{
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8
        | quint32(quint8(b[at + 3]));
}

void putBe32(QByteArray& b, quint32 v)
{
    b.append(char(v >> 24));
    b.append(char(v >> 16));
    b.append(char(v >> 8));
    b.append(char(v));
}

quint32 crcOf(const char* data, qsizetype size, quint32 crc = 0)
{
    return quint32(::crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size)));
}

void appendChunk(QByteArray& png, const char (&type)[5], const QByteArray& data)
{
    putBe32(png, quint32(data.size()));
    png.append(type, 4);
    png.append(data);
    putBe32(png, crcOf(data.constData(), data.size(), crcOf(type, 4)));
}

// Inflates a zlib stream, refusing to make more than limit bytes of it: a stream that claims
// more than its image holds is damaged, and must not make us allocate for it.
std::optional<QByteArray> inflateAtMost(const QByteArray& compressed, qsizetype limit)
{
    QByteArray out(limit, Qt::Uninitialized);
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    z.avail_in = uInt(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const qsizetype made = qsizetype(z.total_out);
    inflateEnd(&z);
    // Z_BUF_ERROR with the output full means there is more than the rows: libpng only warns
    // about that, and so do we not refuse it.
    if (status != Z_STREAM_END && !(status == Z_BUF_ERROR && made == limit))
        return std::nullopt;
    out.truncate(made);
    return out;
}

// The bytes a row of width pixels takes, for a PNG's colour type and bit depth; 0 for a pairing
// the format does not have.
qsizetype pngRowBytes(quint32 width, int depth, int colourType)
{
    int channels = 0;
    switch (colourType) {
    case 0: // grey
        channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 ? 1 : 0;
        break;
    case 2: // RGB
        channels = depth == 8 || depth == 16 ? 3 : 0;
        break;
    case 3: // palette
        channels = depth == 1 || depth == 2 || depth == 4 || depth == 8 ? 1 : 0;
        break;
    case 4: // grey and alpha
        channels = depth == 8 || depth == 16 ? 2 : 0;
        break;
    case 6: // RGBA
        channels = depth == 8 || depth == 16 ? 4 : 0;
        break;
    default:
        break;
    }
    return (qsizetype(width) * channels * depth + 7) / 8;
}

// Whether a PNG file holds together as far as a decoder will look before it fails: its header,
// the checksums of the chunks that matter, and compressed rows that inflate to the whole image,
// each row with a known filter. Ancillary chunks are not checked, as libpng only warns about
// them.
bool isWholePng(const QByteArray& png)
{
    if (!png.startsWith(kPngSignature))
        return false;
    qsizetype at = kPngSignature.size();
    quint32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    bool interlaced = false, palette = false;
    QByteArray rows;
    while (at + 12 <= png.size()) {
        const quint32 length = be32(png, at);
        if (length > quint32(png.size() - at - 12))
            return false;
        const QByteArray type = png.mid(at + 4, 4);
        const bool critical = (type[0] & 0x20) == 0;
        if (critical && crcOf(png.constData() + at + 4, qsizetype(length) + 4) != be32(png, at + 8 + length))
            return false;
        const qsizetype data = at + 8;
        if (at == kPngSignature.size()) {
            if (type != "IHDR" || length != 13)
                return false;
            width = be32(png, data);
            height = be32(png, data + 4);
            depth = quint8(png[data + 8]);
            colourType = quint8(png[data + 9]);
            if (width < 1 || height < 1 || width > 256 || height > 256 || png[data + 10] != 0 || png[data + 11] != 0
                || quint8(png[data + 12]) > 1 || pngRowBytes(width, depth, colourType) == 0)
                return false;
            interlaced = png[data + 12] == 1;
        } else if (type == "PLTE") {
            palette = true;
        } else if (type == "IDAT") {
            rows.append(png.constData() + data, length);
        } else if (type == "IEND") {
            break;
        }
        at = data + length + 4;
    }
    if (colourType == 3 && !palette)
        return false;

    // Each row is a filter byte and its pixels; interlaced images hold seven passes of such rows.
    struct Pass {
        quint32 left, top, stepX, stepY;
    };
    constexpr Pass whole { 0, 0, 1, 1 };
    constexpr Pass adam7[] = { { 0, 0, 8, 8 }, { 4, 0, 8, 8 }, { 0, 4, 4, 8 }, { 2, 0, 4, 4 }, { 0, 2, 2, 4 },
        { 1, 0, 2, 2 }, { 0, 1, 1, 2 } };
    const auto passSize = [&](const Pass& p) {
        return std::pair<quint32, quint32> { width > p.left ? (width - p.left + p.stepX - 1) / p.stepX : 0,
            height > p.top ? (height - p.top + p.stepY - 1) / p.stepY : 0 };
    };
    const QList<Pass> passes = interlaced ? QList<Pass>(std::begin(adam7), std::end(adam7)) : QList<Pass> { whole };
    qsizetype expected = 0;
    for (const Pass& p : passes) {
        const auto [w, h] = passSize(p);
        if (w && h)
            expected += qsizetype(h) * (1 + pngRowBytes(w, depth, colourType));
    }
    const std::optional<QByteArray> pixels = inflateAtMost(rows, expected);
    if (!pixels || pixels->size() != expected)
        return false;
    qsizetype row = 0;
    for (const Pass& p : passes) {
        const auto [w, h] = passSize(p);
        if (!w)
            continue;
        const qsizetype rowBytes = 1 + pngRowBytes(w, depth, colourType);
        for (quint32 y = 0; y < h; ++y, row += rowBytes) {
            if (quint8(pixels->at(row)) > 4)
                return false;
        }
    }
    return true;
}

// A bitmap of an icon resource (a BITMAPINFOHEADER, its palette, the colour rows and the AND
// mask's rows, both bottom up) as RGBA rows top down, as Qt's icon decoder reads it. readPeIcon
// has checked that the data is as long as the header says.
std::optional<QByteArray> bitmapRgba(const QByteArray& dib, int& width, int& height)
{
    width = int(le32(dib, 4));
    height = int(le32(dib, 8)) / 2;
    const int bits = le16(dib, 14);
    const quint32 used = le32(dib, 32);
    // A bitmap of 16 bits a pixel has no palette and no masks in the header that name its
    // channels: Qt reads none, and neither do we, so the window and the stored icon agree.
    if (bits == 16)
        return std::nullopt;
    const int colours = bits <= 8 ? (used ? int(used) : 1 << bits) : 0;
    // A one-colour 1-bit bitmap is not a real icon; Qt reads it as 8-bit rows of garbage.
    if (bits == 1 && colours != 2)
        return std::nullopt;
    const qsizetype colourRow = ((qsizetype(width) * bits + 31) / 32) * 4;
    const qsizetype maskRow = ((qsizetype(width) + 31) / 32) * 4;
    const qsizetype pixelsAt = 40 + qsizetype(colours) * 4;
    const qsizetype maskAt = pixelsAt + colourRow * height;
    const auto* d = reinterpret_cast<const quint8*>(dib.constData());

    QByteArray rgba(qsizetype(width) * height * 4, Qt::Uninitialized);
    auto* out = reinterpret_cast<quint8*>(rgba.data());
    for (int y = 0; y < height; ++y) {
        const quint8* row = d + pixelsAt + colourRow * (height - 1 - y);
        const quint8* mask = d + maskAt + maskRow * (height - 1 - y);
        for (int x = 0; x < width; ++x, out += 4) {
            if (bits == 32 || bits == 24) {
                const quint8* p = row + x * (bits / 8);
                out[0] = p[2];
                out[1] = p[1];
                out[2] = p[0];
                // Qt takes the alpha of 32-bit pixels as it is and ignores the mask of both.
                out[3] = bits == 32 ? p[3] : 255;
                continue;
            }
            int index = 0;
            if (bits == 8)
                index = row[x];
            else if (bits == 4)
                index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0f;
            else
                index = (row[x / 8] >> (7 - x % 8)) & 1;
            // An index past the palette reads as transparent, as an index into Qt's colour table
            // padded to 256 empty entries does, whatever the mask says.
            if (index >= colours) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            const quint8* entry = d + 40 + index * 4;
            out[0] = entry[2];
            out[1] = entry[1];
            out[2] = entry[0];
            out[3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
        }
    }
    return rgba;
}

} // namespace

QByteArray rgbaPng(int width, int height, const QByteArray& rgba)
{
    // Rows without a filter: icons are small, and compressing them fast matters more than a few
    // KiB on the disk.
    const qsizetype rowBytes = qsizetype(width) * 4;
    QByteArray raw;
    raw.reserve((rowBytes + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.append('\0');
        raw.append(rgba.constData() + rowBytes * y, rowBytes);
    }
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray compressed(qsizetype(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
            uLong(raw.size()), Z_DEFAULT_COMPRESSION)
        != Z_OK)
        return {};
    compressed.truncate(qsizetype(size));

    QByteArray header;
    putBe32(header, quint32(width));
    putBe32(header, quint32(height));
    header.append(char(8)); // bits per channel
    header.append(char(6)); // RGBA
    header.append(QByteArray(3, '\0')); // deflate, adaptive filtering, no interlace
    QByteArray png = kPngSignature;
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", compressed);
    appendChunk(png, "IEND", {});
    return png;
}

std::optional<QByteArray> peIconPng(const PeIcon& icon)
{
    // The one-image .ico file readPeIcon made: the image follows its 22 bytes of directory.
    if (icon.ico.size() <= 22)
        return std::nullopt;
    const QByteArray image = icon.ico.mid(22);
    if (image.startsWith(kPngSignature)) {
        if (!isWholePng(image))
            return std::nullopt;
        return image;
    }
    int width = 0, height = 0;
    const std::optional<QByteArray> rgba = bitmapRgba(image, width, height);
    if (!rgba)
        return std::nullopt;
    QByteArray png = rgbaPng(width, height, *rgba);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}

} // namespace tolvan
