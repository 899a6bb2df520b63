#include "genericicon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tolvan {

QImage genericAppIcon(int side)
{
    side = std::max(side, 1);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = side;

    // Backing: a slate square with the rounding of a desktop icon.
    const QRectF back(s * 0.04, s * 0.04, s * 0.92, s * 0.92);
    QLinearGradient shade(back.topLeft(), back.bottomLeft());
    shade.setColorAt(0, QColor(104, 114, 134));
    shade.setColorAt(1, QColor(62, 69, 84));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(back, s * 0.2, s * 0.2);

    // A window: light frame, a title bar, and a darker client area.
    const QRectF frame(s * 0.2, s * 0.26, s * 0.6, s * 0.48);
    const qreal r = s * 0.05;
    p.setBrush(QColor(236, 239, 244));
    p.drawRoundedRect(frame, r, r);
    const qreal bar = s * 0.11;
    const QRectF client = frame.adjusted(s * 0.04, bar, -s * 0.04, -s * 0.04);
    p.setBrush(QColor(74, 82, 99));
    p.drawRoundedRect(client, r * 0.5, r * 0.5);
    // Three dots on the title bar read as window buttons at every size above 16.
    p.setBrush(QColor(229, 193, 66));
    const qreal dot = s * 0.035;
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(frame.left() + s * 0.07 + i * dot * 2.6, frame.top() + bar * 0.5), dot, dot);
    p.end();
    return image;
}

} // namespace tolvan
