#pragma once

#include "hoverfade.h"

#include <QAbstractButton>

namespace tolvan {

// What the painted controls of the window (tabs, drop zone, gold buttons) share: keyboard focus
// with Tab, activation with Space, Enter or Return, a focus ring when focus came from the
// keyboard, and a hover fade that repaints the control as it runs.
class SelfDrawnButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit SelfDrawnButton(QWidget* parent = nullptr);

    const HoverFade& fade() const { return m_fade; }

protected:
    // A focus ring is for those who move with the keyboard; a click or a window activation
    // does not draw one.
    bool showsFocusRing() const { return hasFocus() && m_keyboardFocus; }

    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

    HoverFade m_fade;

private:
    bool m_keyboardFocus = false;
};

}  // namespace tolvan
