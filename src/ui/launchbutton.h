#pragma once

#include <QPushButton>

namespace tolvan {

// The Library's filled Launch button: black text on the gold tint, lighter under the pointer,
// darker while pressed, with a focus ring when reached by the keyboard.
class LaunchButton : public QPushButton {
    Q_OBJECT

public:
    explicit LaunchButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_keyboardFocus = false;
};

}  // namespace tolvan
