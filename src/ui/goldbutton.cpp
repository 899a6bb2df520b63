#include "goldbutton.h"

#include "theme.h"

#include "packermodel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvan {

GoldButton::GoldButton(const QString& text, PackerModel* model, int sidePadding, QWidget* parent)
    : SelfDrawnButton(parent)
    , m_model(model)
    , m_sidePadding(sidePadding)
{
    setText(text);
    setAccessibleName(text);
    setFont(theme::goldButtonFont());
    setCursor(Qt::PointingHandCursor);
    connect(m_model, &PackerModel::changed, this, [this](ModelChanges what) {
        if (what.testFlag(ModelChange::Hover))
            followHover();
    });
    followHover();
}

QString GoldButton::progressText(int percent)
{
    return tr("Packing… %1%").arg(percent);
}

void GoldButton::setProgress(std::optional<int> percent)
{
    if (percent == m_progress)
        return;
    m_progress = percent;
    setAccessibleDescription(percent ? progressText(*percent) : QString());
    update();
}

QSize GoldButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return { fm.horizontalAdvance(text()) + 2 * m_sidePadding, fm.height() + 2 * theme::buttonVerticalPadding };
}

QSize GoldButton::minimumSizeHint() const
{
    return sizeHint();
}

void GoldButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A button that cannot be pressed now (the choice cannot be packed, an install runs) looks it.
    if (!isEnabled())
        p.setOpacity(0.4);
    const QRectF r = rect();
    QPainterPath shape;
    shape.addRoundedRect(r, theme::controlRadius, theme::controlRadius);
    p.setClipPath(shape);

    QLinearGradient gradient(r.topLeft(), r.topRight());
    gradient.setColorAt(0, theme::goldStart);
    gradient.setColorAt(1, theme::goldEnd);
    if (m_progress) {
        // The track: the same gold, dimmed, so the filled part reads as the distance covered.
        p.fillRect(r, gradient);
        p.fillRect(r, QColor(0, 0, 0, 140));
        QRectF filled = r;
        filled.setWidth(r.width() * std::clamp(*m_progress, 0, 100) / 100.0);
        p.fillRect(filled, gradient);
    } else {
        p.fillRect(r, gradient);
    }
    p.fillRect(r, theme::white(theme::goldHoverOverlay * m_fade.progress()));
    if (isDown())
        p.fillRect(r, QColor(0, 0, 0, 30));

    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, m_progress ? progressText(*m_progress) : text());

    p.setClipping(false);
    if (showsFocusRing())
        theme::drawFocusRing(p, r, theme::controlRadius);
}

bool GoldButton::hoveredInModel() const
{
    return m_model->hoverBtn();
}

void GoldButton::setHoveredInModel(bool hovered)
{
    m_model->setHoverBtn(hovered);
}

} // namespace tolvan
