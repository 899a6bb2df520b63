/*
 * Paints a tinted, rounded push button that Return and Enter press as well. The focus events
 * record whether the focus came from the keyboard, and painting reads that to decide on the focus
 * ring.
 */
#include "launchbutton.h"

#include "selfdrawnbutton.h"
#include "theme.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

namespace tolvan {

LaunchButton::LaunchButton(QWidget* parent) : QPushButton(tr("Launch"), parent)
{
    setObjectName(QStringLiteral("launch"));
    setFont(theme::launchFont());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the button when the pointer enters or leaves; the fill depends on
    // underMouse() and would otherwise go stale.
    setAttribute(Qt::WA_Hover);
}

QSize LaunchButton::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 24, fm.height() + 8};
}

QSize LaunchButton::minimumSizeHint() const { return sizeHint(); }

void LaunchButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = theme::launchTint;
    // The press is tested first because a button held down by the mouse is also under the pointer.
    if (isDown())
        fill = fill.darker(120);
    else if (underMouse())
        fill = fill.lighter(112);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), theme::launchRadius, theme::launchRadius);
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus() && m_keyboardFocus)
        theme::drawFocusRing(p, QRectF(rect()), theme::launchRadius);
}

void LaunchButton::keyPressEvent(QKeyEvent* event)
{
    // Outside a dialog QPushButton leaves Return and Enter alone; the other controls take them.
    if (isPressKey(event)) {
        // Presses at once, without waiting for the key's release, and does nothing on a disabled
        // button.
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void LaunchButton::focusInEvent(QFocusEvent* event)
{
    m_keyboardFocus = isKeyboardFocus(event);
    QPushButton::focusInEvent(event);
}

void LaunchButton::focusOutEvent(QFocusEvent* event)
{
    m_keyboardFocus = false;
    QPushButton::focusOutEvent(event);
}

}  // namespace tolvan
