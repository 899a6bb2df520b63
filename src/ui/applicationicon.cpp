#include "applicationicon.h"

#include "theme.h"

#include <QApplication>
#include <QEvent>
#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace tolvan {

void paintAppIcon(QPainter& painter, const QRectF& rect)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = qMin(rect.width(), rect.height());
    const QRectF square(rect.center().x() - s / 2, rect.center().y() - s / 2, s, s);
    const auto at = [&](qreal x, qreal y) { return QPointF(square.left() + x * s, square.top() + y * s); };

    // Backing: a dark rounded square with a faint gold rim.
    QLinearGradient backing(square.topLeft(), square.bottomLeft());
    backing.setColorAt(0, theme::rgb(0.22, 0.22, 0.24));
    backing.setColorAt(1, theme::rgb(0.10, 0.10, 0.11));
    const qreal radius = s * 0.22;
    painter.setPen(QPen(theme::rgb(0.72, 0.60, 0.20, 0.55), qMax(1.0, s * 0.018)));
    painter.setBrush(backing);
    painter.drawRoundedRect(square.adjusted(s * 0.01, s * 0.01, -s * 0.01, -s * 0.01), radius, radius);

    // The package: an isometric box in three shades of gold, lit from the top left.
    const QPointF top = at(0.5, 0.17), left = at(0.21, 0.33), right = at(0.79, 0.33), middle = at(0.5, 0.49);
    const QPointF bottomLeft = at(0.21, 0.67), bottomRight = at(0.79, 0.67), bottom = at(0.5, 0.83);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme::goldStart);
    painter.drawPolygon(QPolygonF { top, right, middle, left });
    painter.setBrush(theme::gold);
    painter.drawPolygon(QPolygonF { left, middle, bottom, bottomLeft });
    painter.setBrush(theme::goldEnd);
    painter.drawPolygon(QPolygonF { middle, right, bottomRight, bottom });

    // The tape across the lid, in the backing's dark, so the mark reads as a packed parcel.
    QPen tape(theme::rgb(0.12, 0.12, 0.13), s * 0.05, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    painter.setPen(tape);
    painter.drawLine(at(0.355, 0.25), at(0.645, 0.41));
    painter.drawLine(at(0.645, 0.41), at(0.645, 0.75));
    painter.restore();
}

QImage appIconImage(int side)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintAppIcon(painter, QRectF(0, 0, side, side));
    painter.end();
    return image;
}

namespace {

// Paints the mark at whatever size is asked for, when it is asked for: nothing is drawn at
// start-up for sizes no one shows.
class AppIconEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override
    {
        paintAppIcon(*painter, QRectF(rect));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMax(1, qMin(size.width(), size.height()));
        return QPixmap::fromImage(appIconImage(side));
    }
    QIconEngine* clone() const override { return new AppIconEngine; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return { { 16, 16 }, { 24, 24 }, { 32, 32 }, { 48, 48 }, { 64, 64 }, { 128, 128 }, { 256, 256 } };
    }
};

// Watches one window for its first paint, then leaves the icon to the next turn of the event
// loop, so the frame reaches the screen first.
class IconAfterFirstFrame final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(appIcon());
                // X11 holds the new icon in its output buffer until something else is sent or
                // received; a window left alone would never hand it over.
                QGuiApplication::sync();
                deleteLater();
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QIcon appIcon()
{
    return QIcon(new AppIconEngine);
}

void setWindowIconAfterFirstFrame(QWidget& window)
{
    window.installEventFilter(new IconAfterFirstFrame(&window));
}

} // namespace tolvan
