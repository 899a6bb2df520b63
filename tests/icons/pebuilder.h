#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// Small Windows executables made in memory, with an icon group in a resource section laid out
// the way linkers lay it out, so that tests know every offset and can damage each one.

namespace tolvan::test {

struct PeImage {
    QByteArray data; // a PNG file, or a BITMAPINFOHEADER with colour rows and mask rows
    int width = 0;
    int height = 0;
    int bitCount = 32;
};

struct PeLayout {
    QByteArray file; // the whole file, when the section lies near the start
    QByteArray headers; // the headers, padded to where the section starts
    QByteArray section; // the resource section
    qint64 sectionOffset = 0;
    // Where each structure starts in the file, in the order the reader meets them: the DOS
    // header, the PE signature, the COFF header, the optional header, the section table, the
    // resource root, its directories and data entries, the group and the images.
    QList<qint64> boundaries;
    qint64 resourceStart = 0; // file offset of the resource section
    qint64 rootTypeEntries = 0; // file offset of the root directory's first entry
};

// An executable (PE32+ unless pe32) whose only section is .rsrc, holding one icon group (ID 1)
// that lists images as RT_ICON resources 1..n.
// With sectionOffset beyond a few MiB the section is not joined to the headers in file; write it
// with writePe(), which leaves the gap as a hole.
PeLayout buildPe(const QList<PeImage>& images, bool pe32 = false, qint64 sectionOffset = 0x200);

// Writes the layout to path, the space between headers and section as a hole (a sparse file).
bool writePe(const PeLayout& layout, const QString& path);

// The image as an icon resource holds it: a 32-bit BITMAPINFOHEADER image with its AND mask.
PeImage bitmapIconImage(const QImage& image);
// The image as a PNG-compressed icon entry.
PeImage pngIconImage(const QImage& image);

// A square of side pixels in colour with a diagonal of the other colour, opaque.
QImage patternImage(int side, QRgb colour, QRgb diagonal);

} // namespace tolvan::test
