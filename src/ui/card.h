#pragma once

#include <QWidget>

namespace tolvan {

// A dark rounded card that fills its whole area; the Steam and Library panels sit on one.
class Card : public QWidget {
    Q_OBJECT

public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace tolvan
