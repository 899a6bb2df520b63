#include "selfdrawnbutton.h"

#include <QKeyEvent>

namespace tolvan {

SelfDrawnButton::SelfDrawnButton(QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(&m_fade, &HoverFade::progressed, this, qOverload<>(&QWidget::update));
}

void SelfDrawnButton::keyPressEvent(QKeyEvent* event)
{
    // Space is QAbstractButton's own key; Enter and Return press the control too, as users of a
    // form expect.
    if (!event->isAutoRepeat() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SelfDrawnButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    m_keyboardFocus = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason || reason == Qt::OtherFocusReason;
    QAbstractButton::focusInEvent(event);
    update();
}

void SelfDrawnButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QAbstractButton::focusOutEvent(event);
    update();
}

}  // namespace tolvan
