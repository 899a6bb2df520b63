/*
 * Runs one animation between 0 and 1 and reports each value through progressed(), so that a
 * control can repaint while its colours move.
 */
#include "hoverfade.h"

#include "theme.h"

#include <QEasingCurve>

namespace tolvan {

HoverFade::HoverFade(QObject* parent)
    : QObject(parent)
{
    m_animation.setDuration(theme::hoverFadeMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        emit progressed();
    });
}

void HoverFade::setTarget(bool hovered)
{
    if (hovered == m_target)
        return;
    m_target = hovered;
    m_animation.stop();
    // A reversal mid-fade starts from where the colours are now, so nothing jumps.
    m_animation.setStartValue(m_progress);
    m_animation.setEndValue(hovered ? 1.0 : 0.0);
    m_animation.start();
}

void HoverFade::jumpTo(bool hovered)
{
    // Stopped first, or a running fade would overwrite the value set here on its next step.
    m_animation.stop();
    m_target = hovered;
    m_progress = hovered ? 1.0 : 0.0;
    emit progressed();
}

} // namespace tolvan
