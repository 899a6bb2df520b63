#pragma once

#include "library/apprun.h"

#include <QDateTime>
#include <QList>
#include <QRect>
#include <QStyledItemDelegate>

#include <optional>
#include <utility>

namespace tolvan {

// The painted buttons of a Library row, left to right in keyboard order. To give every row
// another button: add it here, to LibraryDelegate::controlsOf(), to the texts below, and handle
// it where LibraryView::controlActivated is connected. Painting, hit-testing, keyboard and the
// accessible tree all follow from that list. Log is there only after a run that went wrong;
// Menu opens the row's actions.
enum class RowControl { Log, Launch, Menu };

// Where everything of one row lies, in the view's viewport coordinates.
struct RowGeometry {
    QRect backing; // the faint rounded rectangle of the row
    QRect icon;
    QRect name;
    QList<std::pair<RowControl, QRect>> controls;

    // The rectangle of control, or an empty one when the row has no such control.
    QRect rectOf(RowControl control) const;
    // The control at pos, if any.
    std::optional<RowControl> controlAt(QPoint pos) const;
};

// What the view knows about the pointer and the keyboard, for painting the controls. Rows are
// numbers of the model; -1 means none.
struct RowInteraction {
    int hoveredRow = -1;
    RowControl hoveredControl = RowControl::Launch;
    int pressedRow = -1;
    RowControl pressedControl = RowControl::Launch;
    // The current row's control that the keyboard acts on; drawn with a focus ring when
    // showFocus is true and the view has the focus.
    bool showFocus = false;
    RowControl focusControl = RowControl::Launch;
};

// Paints a Library row: the app's icon and name at the left, its buttons at the right, on a
// faint rounded backing with a gap below it. One place decides the layout (geometry()), so what
// is painted is exactly what is clicked.
class LibraryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit LibraryDelegate(const RowInteraction* interaction, QObject* parent = nullptr);

    // The controls of the row at index, left to right.
    static QList<RowControl> controlsOf(const QModelIndex& index);
    // What a control says on screen, and its accessible name for the app called appName.
    static QString textOf(RowControl control);
    static QString accessibleNameOf(RowControl control, const QString& appName);

    // What the row says about the app's last run from this window (LibraryModel::RunStateRole):
    // empty when there was none. Times are local, with the date when it is not today.
    static QString runStateText(const QModelIndex& index);
    static QString runStateText(const RunState& state, const QDateTime& now);
    // Whether that run went wrong (a status other than 0, a signal, a failed start), so the row
    // offers its log.
    static bool runWentWrong(const QModelIndex& index);

    // The name the row shows (line breaks as spaces), and whether all of it fits in the row whose
    // item rectangle is itemRect, uncut.
    static QString name(const QModelIndex& index);
    bool nameFits(const QRect& itemRect, const QModelIndex& index) const;

    // Where the name's line and the run state's line under it lie in the row's name area; without
    // a state the name has the whole area.
    struct TextLines {
        QRect name;
        QRect state;
    };
    static TextLines textLines(const QRect& nameArea, bool withState);

    // The layout of the row whose item rectangle (backing plus the gap below) is itemRect.
    RowGeometry geometry(const QRect& itemRect, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Side of the icon, in logical pixels.
    static int iconSide();

private:
    QSize buttonSize(RowControl control) const;

    const RowInteraction* m_interaction;
};

} // namespace tolvan
