#include "executableicon.h"

#include "peicon.h"

#include <QBuffer>
#include <QImageReader>

#include <optional>

namespace tolvan {

QImage readExecutableIcon(const QString& path, int wantedSide)
{
    const std::optional<PeIcon> icon = readPeIcon(path, wantedSide);
    if (!icon)
        return {};
    QByteArray bytes = icon->ico;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // PNG-compressed entries are decoded as PNG; the icon decoder is only handed bitmaps, whose
    // sizes readPeIcon() has checked against the data.
    const bool png = bytes.mid(22, 4) == QByteArrayLiteral("\x89PNG");
    if (png)
        buffer.seek(22);
    QImageReader reader(&buffer, png ? "png" : "ico");
    // 256 × 256 × 4 bytes is 0.25 MiB; nothing an icon holds needs more than a few.
    reader.setAllocationLimit(4);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace tolvan
