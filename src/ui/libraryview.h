#pragma once

#include "librarydelegate.h"

#include <QListView>

namespace tolvan {

// The Library's list: painted rows (LibraryDelegate), so a thousand apps cost a thousand model
// rows, not a thousand widgets. It is one stop in the Tab chain; Up, Down, Home, End and the
// page keys move between rows, typing a name jumps to it, Left and Right move between a row's
// buttons, and Space, Return or Enter press the button the focus ring is on; the Menu key and
// Shift+F10 ask for the current row's actions, as a right click does for the row under it. The
// mouse presses a button on release over it, as a push button does. Rows have no selection and no hover
// effect; the buttons light up under the pointer.
class LibraryView : public QListView {
    Q_OBJECT

public:
    explicit LibraryView(QWidget* parent = nullptr);

    LibraryDelegate* rowDelegate() const { return m_delegate; }

    // The layout of the row at index, in viewport coordinates.
    RowGeometry rowGeometry(const QModelIndex& index) const;

    // The button of the current row that the keyboard acts on.
    RowControl currentControl() const { return m_interaction.focusControl; }
    void setCurrentControl(RowControl control);

    // Presses control of the row at index, as a click or a key would.
    void activate(const QModelIndex& index, RowControl control);

    // Whether the focus ring is drawn (focus came from the keyboard and no click came since).
    bool showsFocusRing() const { return m_interaction.showFocus && hasFocus(); }

    // The point below a row's actions button, on the screen: where its menu opens.
    QPoint menuPosition(const QModelIndex& index) const;

signals:
    void controlActivated(const QModelIndex& index, RowControl control);
    // The actions of the row at index are asked for, to be shown at globalPos.
    void menuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void reset() override;

private:
    void setHovered(int row, RowControl control);
    void updateRow(int row);
    void followDevicePixelRatio();
    void announceFocus();

    RowInteraction m_interaction;
    LibraryDelegate* m_delegate;
};

} // namespace tolvan
