/*
 * Builds the bytes of a one-section executable by hand, working in offsets rather than structs. An
 * image is drawn, turned into the bytes an icon resource holds (bitmap or PNG), and a list of
 * these is packed into a resource tree that is then wrapped in headers. Each structure's position
 * is noted as it is written, and the result goes to disk either from the joined bytes or, for a
 * far section, from headers and section separately.
 */
#include "pebuilder.h"

#include <QBuffer>
#include <QFile>

namespace tolvan::test {

namespace {

// Little-endian, low byte first. Writes in place, so callers size the array beforehand.
void put16(QByteArray& b, qsizetype at, quint32 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char((v >> 8) & 0xff);
}

void put32(QByteArray& b, qsizetype at, quint32 v)
{
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// Directory entries hold offsets from the section's start, but data entries hold RVAs, so this is
// added to the blob offsets only.
constexpr quint32 kSectionRva = 0x1000;

} // namespace

QImage patternImage(int side, QRgb colour, QRgb diagonal)
{
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    for (int i = 0; i < side; ++i)
        image.setPixel(i, i, diagonal);
    return image;
}

PeImage bitmapIconImage(const QImage& source)
{
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    // One bit per pixel, rounded up to whole 32-bit words: a width of 48 gives 2 words, 8 bytes.
    const int maskRow = ((w + 31) / 32) * 4;
    QByteArray data(40 + w * h * 4 + maskRow * h, '\0');
    put32(data, 0, 40);
    put32(data, 4, quint32(w));
    // The header counts colour rows and mask rows together, hence twice the image's height.
    put32(data, 8, quint32(h * 2));
    put16(data, 12, 1);
    put16(data, 14, 32);
    put32(data, 20, quint32(w * h * 4));
    // Rows bottom-up, BGRA; the mask is all zeros (every pixel drawn).
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, h - 1 - y);
            const qsizetype at = 40 + (qsizetype(y) * w + x) * 4;
            data[at] = char(qBlue(p));
            data[at + 1] = char(qGreen(p));
            data[at + 2] = char(qRed(p));
            data[at + 3] = char(qAlpha(p));
        }
    }
    return { data, w, h, 32 };
}

PeImage pngIconImage(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "png");
    return { png, image.width(), image.height(), 32 };
}

PeLayout buildPe(const QList<PeImage>& images, bool pe32, qint64 kSectionFileOffset)
{
    PeLayout layout;
    const int n = int(images.size());
    // 96 or 112 bytes of fixed fields, then 16 data directories of 8 bytes each.
    const quint32 optionalSize = pe32 ? 224 : 240;
    const qint64 peAt = 0x40;
    const qint64 sectionTable = peAt + 24 + optionalSize;

    // The resource section, offsets from its start.
    const qint64 root = 0;
    // Each directory is a 16-byte header plus 8 bytes per entry. With two images: iconDir 32,
    // groupDir 64, langDirs 88, dataEntries 160, blobs 208.
    const qint64 iconDir = root + 16 + 2 * 8;
    const qint64 groupDir = iconDir + 16 + qint64(n) * 8;
    const qint64 langDirs = groupDir + 16 + 8; // n + 1 of them, 24 bytes each
    const qint64 dataEntries = langDirs + qint64(n + 1) * 24; // n + 1 of them, 16 bytes each
    qint64 blobs = dataEntries + qint64(n + 1) * 16;
    QByteArray rsrc(blobs, '\0');
    QList<qint64> boundaries;

    auto directory = [&](qint64 at, int ids) {
        // Only the count of ID entries is set; the count of named ones before it stays zero.
        put16(rsrc, at + 14, quint32(ids));
        boundaries.push_back(at);
    };
    auto entry = [&](qint64 dirAt, int index, quint32 name, quint32 target) {
        put32(rsrc, dirAt + 16 + index * 8, name);
        put32(rsrc, dirAt + 16 + index * 8 + 4, target);
    };
    auto addBlob = [&](const QByteArray& data) {
        const qint64 at = rsrc.size();
        rsrc.append(data);
        // Padding keeps the next blob 8-byte aligned; the data entry records the length without
        // it.
        while (rsrc.size() % 8)
            rsrc.append('\0');
        return at;
    };

    directory(root, 2);
    // The high bit marks the target as another directory. The language entries below leave it out,
    // because theirs is a data entry.
    entry(root, 0, 3, 0x80000000u | quint32(iconDir));
    entry(root, 1, 14, 0x80000000u | quint32(groupDir));
    directory(iconDir, n);
    directory(groupDir, 1);

    // The group: GRPICONDIR and one 14-byte entry per image.
    QByteArray group(6 + 14 * n, '\0');
    put16(group, 2, 1);
    put16(group, 4, quint32(n));
    for (int i = 0; i < n; ++i) {
        const PeImage& image = images.at(i);
        const qsizetype at = 6 + i * 14;
        // One byte cannot hold 256, so 0 stands for it.
        group[at] = char(image.width >= 256 ? 0 : image.width);
        group[at + 1] = char(image.height >= 256 ? 0 : image.height);
        put16(group, at + 4, 1);
        put16(group, at + 6, quint32(image.bitCount));
        put32(group, at + 8, quint32(image.data.size()));
        // Must equal the ID given to the image's entry in iconDir, as this is how the group finds
        // it.
        put16(group, at + 12, quint32(i + 1));
    }

    // The last pass handles the group, so its blob follows those of the images. With no images it
    // is the only pass.
    for (int i = 0; i <= n; ++i) {
        const bool isGroup = i == n;
        const qint64 lang = langDirs + qint64(i) * 24;
        const qint64 data = dataEntries + qint64(i) * 16;
        if (isGroup)
            entry(groupDir, 0, 1, 0x80000000u | quint32(lang));
        else
            entry(iconDir, i, quint32(i + 1), 0x80000000u | quint32(lang));
        directory(lang, 1);
        entry(lang, 0, 0x409, quint32(data));
        boundaries.push_back(data);
        const QByteArray& bytes = isGroup ? group : images.at(i).data;
        const qint64 blob = addBlob(bytes);
        boundaries.push_back(blob);
        put32(rsrc, data, kSectionRva + quint32(blob));
        put32(rsrc, data + 4, quint32(bytes.size()));
    }
    // Rounds up to a multiple of 512: 700 bytes become 1024.
    const quint32 rawSize = quint32((rsrc.size() + 0x1ff) & ~0x1ff);

    QByteArray& f = layout.file;
    f = QByteArray(0x200, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3c, quint32(peAt));
    f[peAt] = 'P';
    f[peAt + 1] = 'E';
    put16(f, peAt + 4, pe32 ? 0x14c : 0x8664);
    put16(f, peAt + 6, 1); // one section
    put16(f, peAt + 20, optionalSize);
    put16(f, peAt + 22, pe32 ? 0x102 : 0x22);
    const qint64 opt = peAt + 24;
    put16(f, opt, pe32 ? 0x10b : 0x20b);
    const qint64 dirs = opt + (pe32 ? 96 : 112);
    put32(f, dirs - 4, 16); // NumberOfRvaAndSizes
    put32(f, dirs + 16, kSectionRva); // the resource table
    // Taken before the padding below, so this is the real length, while rawSize is the padded one.
    put32(f, dirs + 20, quint32(rsrc.size()));
    f.replace(sectionTable, 6, QByteArray(".rsrc\0", 6));
    put32(f, sectionTable + 8, quint32(rsrc.size()));
    put32(f, sectionTable + 12, kSectionRva);
    put32(f, sectionTable + 16, rawSize);
    put32(f, sectionTable + 20, quint32(kSectionFileOffset));
    rsrc.append(QByteArray(qsizetype(rawSize) - rsrc.size(), '\0'));
    // Copied before f grows, so headers stays at 0x200 bytes.
    layout.headers = f;
    layout.section = rsrc;
    layout.sectionOffset = kSectionFileOffset;
    // Up to 16 MiB the gap is filled with zeros in memory; beyond that file is left empty and only
    // headers and section carry the content.
    if (kSectionFileOffset <= 16 << 20) {
        f.append(QByteArray(kSectionFileOffset - f.size(), '\0'));
        f.append(rsrc);
    } else {
        f.clear();
    }

    layout.boundaries = { 0, 0x3c, peAt, peAt + 4, opt, dirs, sectionTable, sectionTable + 40 };
    // The collected offsets count from the section's start and become file offsets here.
    for (const qint64 b : boundaries)
        layout.boundaries.push_back(kSectionFileOffset + b);
    layout.resourceStart = kSectionFileOffset;
    layout.rootTypeEntries = kSectionFileOffset + 16;
    return layout;
}

} // namespace tolvan::test

namespace tolvan::test {

bool writePe(const PeLayout& layout, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Seeking past the end and then writing extends the file without storing the gap. A short
    // write or failed seek returns false and may leave a partial file.
    return file.write(layout.headers) == layout.headers.size() && file.seek(layout.sectionOffset)
        && file.write(layout.section) == layout.section.size();
}

} // namespace tolvan::test
