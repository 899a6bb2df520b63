#pragma once

#include <QLineEdit>

namespace tolvan {

// The App Name field: a plain line edit on its own rounded dark backing with a faint outline
// (a blue one while it has focus), the text inset 12 at the sides and 9 above and below.
class NameField : public QLineEdit {
    Q_OBJECT

public:
    explicit NameField(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tolvan
