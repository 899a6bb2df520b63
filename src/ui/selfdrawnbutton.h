#pragma once

#include "hoverfade.h"

#include <QAbstractButton>

class QFocusEvent;
class QKeyEvent;

namespace tolvan {

// Whether focus arrived by the keyboard (Tab, Shift+Tab, a shortcut, or programmatically), which
// is when a control draws its focus ring: a click or a window activation does not.
bool isKeyboardFocus(const QFocusEvent* event);

// Return and Enter press a focused control as Space does, as users of a form expect; a key held
// down does not press it again.
bool isPressKey(const QKeyEvent* event);

// What the painted controls of the window (tabs, drop zone, gold buttons) share: keyboard focus
// with Tab, activation with Space, Enter or Return, a focus ring when focus came from the
// keyboard, and a hover flag kept in the model, with a fade that repaints the control as it runs.
class SelfDrawnButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SelfDrawnButton(QWidget* parent = nullptr);

    const HoverFade& fade() const { return m_fade; }

protected:
    // This control's hover flag in the model: the pointer entering and leaving writes it, and
    // the colours follow it through the fade.
    virtual bool hoveredInModel() const = 0;
    virtual void setHoveredInModel(bool hovered) = 0;

    // Brings the fade to the model's flag; call it on every model change. A control on screen
    // fades; a hidden one jumps, so it shows the right colours the moment it appears even when
    // another control changed a shared flag meanwhile.
    void followHover();

    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    HoverFade m_fade;

private:
    bool m_keyboardFocus = false;
};

} // namespace tolvan
