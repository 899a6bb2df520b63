#pragma once

#include "selfdrawnbutton.h"

#include <QColor>
#include <QList>
#include <QWidget>

namespace tolvan {

class PackerModel;

struct TabColours {
    QColor text;
    QColor fill;
    QColor border;
};

// The colours of a tab: the fill and text follow the selection, the border follows the
// pointer first.
TabColours tabColours(bool selected, bool hovered);

// One tab: selects its mode when clicked (or Space/Enter), writes hoverTab when the pointer
// enters or leaves it, and paints itself from the model. Left, Right, Home and End move to
// another tab and select it.
class TabButton : public SelfDrawnButton {
    Q_OBJECT

public:
    TabButton(int index, const QString& title, PackerModel* model, QWidget* parent = nullptr);

    int index() const { return m_index; }
    bool isSelected() const;
    // The colours being painted now, mid-fade included.
    TabColours currentColours() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hoveredInModel() const override;
    void setHoveredInModel(bool hovered) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();

    int m_index;
    PackerModel* m_model;
    bool m_selected = false;
};

// The row of the four mode tabs, equal in width, 8 apart. Screen readers see a page tab list
// named "Packing mode" holding four page tabs.
class TabBar : public QWidget {
    Q_OBJECT

public:
    explicit TabBar(PackerModel* model, QWidget* parent = nullptr);

    // The titles in mode order: a tab's index is the mode it selects.
    static QStringList titles();
    const QList<TabButton*>& tabs() const { return m_tabs; }

    // The arrow keys of a tab bar, pressed on from: focuses and selects the tab that key leads
    // to (Left, Right, Home, End) and returns true; false for any other key.
    bool moveFrom(TabButton* from, int key);

private:
    QList<TabButton*> m_tabs;
};

} // namespace tolvan
