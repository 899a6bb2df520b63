#include "card.h"

#include "theme.h"

#include <QPainter>

namespace tolvan {

Card::Card(QWidget* parent)
    : QWidget(parent)
{
}

void Card::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::card);
    p.drawRoundedRect(QRectF(rect()), theme::cardRadius, theme::cardRadius);
}

} // namespace tolvan
