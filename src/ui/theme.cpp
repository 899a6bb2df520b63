/*
 * Turns the constants of the theme into what Qt draws with: fonts, blended colours, the
 * application's palette and the focus ring. Fonts and the palette hang on the QApplication, so it
 * has to exist before they are asked for. The palette set here is the base that setTextColour()
 * then overrides widget by widget.
 */
#include "theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace tolvan::theme {

// Starts from the application's font, so the family follows the desktop while size and weight are
// ours.
QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// Nothing clamps t, so callers keep it within 0 to 1. Halfway from tabBorder (white, alpha 0.08)
// to tabBorderHovered (alpha 0.55) gives white at alpha 0.315.
QColor mix(const QColor& a, const QColor& b, qreal t)
{
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
        lerp(a.alphaF(), b.alphaF()));
}

void applyApplicationAppearance(QApplication& app)
{
    // The window is dark by design; a light desktop theme must not leak into the text field,
    // the scroll bars or the Launch buttons.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(fusion);

    // Colours set without a group apply to the active, inactive and disabled groups alike.
    QPalette p;
    const QColor text = Qt::white;
    const QColor base = fieldBackground;
    p.setColor(QPalette::Window, windowBackground);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, card);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::PlaceholderText, secondaryText);
    p.setColor(QPalette::Button, card);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, tabBorderSelected);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, card);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, gold);
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(64, 64, 68));
    p.setColor(QPalette::Mid, QColor(44, 44, 47));
    p.setColor(QPalette::Dark, QColor(20, 20, 22));
    p.setColor(QPalette::Shadow, Qt::black);
    // These must follow the general colours above, which would otherwise overwrite the disabled
    // ones.
    p.setColor(QPalette::Disabled, QPalette::Text, secondaryText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, secondaryText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, secondaryText);
    app.setPalette(p);
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    // Edits a copy of the widget's own palette, so its other roles keep their colours.
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRing, 2));
    // The pen is 2 wide and centred on its path, so an inset of 1 puts the ring's outer edge on
    // rect's edge.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace tolvan::theme
