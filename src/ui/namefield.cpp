#include "namefield.h"

#include "theme.h"

#include <QPainter>

namespace tolvan {

namespace {
// QLineEdit keeps 2 pixels of its own beside the text and 1 above and below it.
constexpr int sideMargin = 12 - 2;
constexpr int verticalMargin = theme::buttonVerticalPadding - 1;
} // namespace

NameField::NameField(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setFont(theme::fieldFont());
    setTextMargins(sideMargin, verticalMargin, sideMargin, verticalMargin);
    // The backing is painted here, rounded; the style's square base must not show at the corners.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    p.setColor(QPalette::Text, Qt::white);
    setPalette(p);
}

QSize NameField::sizeHint() const
{
    const QFontMetrics fm(font());
    return { 200, fm.height() + 2 * theme::buttonVerticalPadding };
}

QSize NameField::minimumSizeHint() const
{
    return sizeHint();
}

void NameField::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(theme::fieldBackground);
        p.setPen(QPen(hasFocus() ? theme::focusRing : theme::fieldOutline, 1));
        p.drawRoundedRect(r, theme::controlRadius - 0.5, theme::controlRadius - 0.5);
    }
    QLineEdit::paintEvent(event);
}

} // namespace tolvan
