#include "selfdrawnbutton.h"

#include <QKeyEvent>

namespace tolvan {

bool isKeyboardFocus(const QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason
        || reason == Qt::OtherFocusReason;
}

bool isPressKey(const QKeyEvent* event)
{
    return !event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

SelfDrawnButton::SelfDrawnButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(&m_fade, &HoverFade::progressed, this, qOverload<>(&QWidget::update));
}

void SelfDrawnButton::followHover()
{
    if (isVisible())
        m_fade.setTarget(hoveredInModel());
    else
        m_fade.jumpTo(hoveredInModel());
}

void SelfDrawnButton::enterEvent(QEnterEvent* event)
{
    setHoveredInModel(true);
    QAbstractButton::enterEvent(event);
}

void SelfDrawnButton::leaveEvent(QEvent* event)
{
    setHoveredInModel(false);
    QAbstractButton::leaveEvent(event);
}

void SelfDrawnButton::keyPressEvent(QKeyEvent* event)
{
    // Space is QAbstractButton's own key.
    if (isPressKey(event)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SelfDrawnButton::focusInEvent(QFocusEvent* event)
{
    // Coming back to the window (after a dialog, say) brings the ring back as it was.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_keyboardFocus = isKeyboardFocus(event);
    QAbstractButton::focusInEvent(event);
    update();
}

void SelfDrawnButton::focusOutEvent(QFocusEvent* event)
{
    // The window going inactive keeps this control its focus, and the ring's rule with it.
    if (event->reason() != Qt::ActiveWindowFocusReason)
        m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

} // namespace tolvan
