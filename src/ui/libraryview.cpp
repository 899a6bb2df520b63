#include "libraryview.h"

#include "libraryaccessible.h"
#include "librarymodel.h"
#include "selfdrawnbutton.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace tolvan {

LibraryView::LibraryView(QWidget* parent)
    : QListView(parent)
    , m_delegate(new LibraryDelegate(&m_interaction, this))
{
    installLibraryAccessibility();
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setTabKeyNavigation(false);
    // The card shows through; the rows carry their own faint backing.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The last row's gap below it (8) and this bottom margin make the same 12 as the other sides.
    setViewportMargins(12, 12, 12, 4);
}

RowGeometry LibraryView::rowGeometry(const QModelIndex& index) const
{
    return m_delegate->geometry(visualRect(index), index);
}

void LibraryView::setCurrentControl(RowControl control)
{
    if (control == m_interaction.focusControl)
        return;
    m_interaction.focusControl = control;
    updateRow(currentIndex().row());
    announceFocus();
}

void LibraryView::activate(const QModelIndex& index, RowControl control)
{
    if (!index.isValid() || !LibraryDelegate::controlsOf(index).contains(control))
        return;
    emit controlActivated(index, control);
}

QPoint LibraryView::menuPosition(const QModelIndex& index) const
{
    const QRect button = rowGeometry(index).rectOf(RowControl::Menu);
    return viewport()->mapToGlobal(button.isEmpty() ? visualRect(index).center() : button.bottomLeft());
}

void LibraryView::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    const bool menuKey = (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier)
        || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        // Accepted here, so Qt does not turn the Menu key into a second request.
        event->accept();
        if (current.isValid()) {
            m_interaction.showFocus = true;
            updateRow(current.row());
            emit menuRequested(current, menuPosition(current));
        }
        return;
    }
    const bool press = isPressKey(event) || (event->key() == Qt::Key_Space && !event->isAutoRepeat());
    if (press && event->modifiers() == Qt::NoModifier && current.isValid()) {
        m_interaction.showFocus = true;
        activate(current, m_interaction.focusControl);
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && current.isValid()) {
        const QList<RowControl> controls = LibraryDelegate::controlsOf(current);
        const qsizetype at = controls.indexOf(m_interaction.focusControl);
        const qsizetype next = at + (event->key() == Qt::Key_Right ? 1 : -1);
        m_interaction.showFocus = true;
        if (next >= 0 && next < controls.size())
            setCurrentControl(controls[next]);
        updateRow(current.row());
        event->accept();
        return;
    }
    // Moving between rows draws the ring, whichever way the focus came.
    if (event->key() != Qt::Key_Tab && event->key() != Qt::Key_Backtab) {
        m_interaction.showFocus = true;
        updateRow(current.row());
    }
    QListView::keyPressEvent(event);
}

void LibraryView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    m_interaction.showFocus = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid()) {
        updateRow(currentIndex().row());
        return;
    }
    const std::optional<RowControl> control = rowGeometry(index).controlAt(event->position().toPoint());
    if (control) {
        m_interaction.pressedRow = index.row();
        m_interaction.pressedControl = *control;
        m_interaction.focusControl = *control;
    }
    setCurrentIndex(index);
    setFocus(Qt::MouseFocusReason);
    updateRow(index.row());
}

void LibraryView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A second click is a second press, as on any push button.
    mousePressEvent(event);
}

void LibraryView::contextMenuEvent(QContextMenuEvent* event)
{
    QModelIndex index;
    QPoint at;
    if (event->reason() == QContextMenuEvent::Mouse) {
        index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
        at = event->globalPos();
        if (index.isValid())
            setCurrentIndex(index);
    } else {
        index = currentIndex();
        if (index.isValid())
            at = menuPosition(index);
    }
    event->accept();
    if (index.isValid())
        emit menuRequested(index, at);
}

void LibraryView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    std::optional<RowControl> control;
    if (index.isValid())
        control = rowGeometry(index).controlAt(pos);
    if (control)
        setHovered(index.row(), *control);
    else
        setHovered(-1, RowControl::Launch);
}

void LibraryView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_interaction.pressedRow < 0) {
        event->ignore();
        return;
    }
    const int row = m_interaction.pressedRow;
    const RowControl control = m_interaction.pressedControl;
    m_interaction.pressedRow = -1;
    updateRow(row);
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (index.isValid() && index.row() == row && rowGeometry(index).controlAt(pos) == control)
        activate(index, control);
}

bool LibraryView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Leave)
        setHovered(-1, RowControl::Launch);
    return QListView::viewportEvent(event);
}

void LibraryView::focusInEvent(QFocusEvent* event)
{
    m_interaction.showFocus = isKeyboardFocus(event);
    // A click picks its own row (and arrives after the focus): only the keyboard starts at the top.
    if (m_interaction.showFocus && !currentIndex().isValid() && model() && model()->rowCount() > 0)
        setCurrentIndex(model()->index(0, 0));
    // The base class would make the first row current on a click as well, scrolling away from it.
    QAbstractScrollArea::focusInEvent(event);
    updateRow(currentIndex().row());
    // Qt tells assistive technology that the list has the focus only after this handler, and a
    // reader takes the last focus it hears: name the button after that, or only the list is said.
    QMetaObject::invokeMethod(this, &LibraryView::announceFocus, Qt::QueuedConnection);
}

void LibraryView::focusOutEvent(QFocusEvent* event)
{
    QListView::focusOutEvent(event);
    updateRow(currentIndex().row());
}

void LibraryView::showEvent(QShowEvent* event)
{
    followDevicePixelRatio();
    QListView::showEvent(event);
}

void LibraryView::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QListView::currentChanged(current, previous);
    // A row without the button the keyboard was on starts on Launch, which every row has.
    const QList<RowControl> controls = LibraryDelegate::controlsOf(current);
    if (!controls.contains(m_interaction.focusControl) && !controls.isEmpty())
        m_interaction.focusControl = controls.contains(RowControl::Launch) ? RowControl::Launch : controls.first();
    updateRow(previous.row());
    updateRow(current.row());
    if (hasFocus())
        announceFocus();
}

void LibraryView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A run's end can add the Log button and a new run take it away again.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || current.row() < topLeft.row() || current.row() > bottomRight.row())
        return;
    const QList<RowControl> controls = LibraryDelegate::controlsOf(current);
    if (!controls.contains(m_interaction.focusControl))
        setCurrentControl(RowControl::Launch);
}

void LibraryView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    m_interaction.hoveredRow = m_interaction.pressedRow = -1;
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void LibraryView::reset()
{
    // Row numbers of the old list mean nothing in the new one.
    m_interaction.hoveredRow = m_interaction.pressedRow = -1;
    QListView::reset();
    libraryRowsReset(this);
}

void LibraryView::setHovered(int row, RowControl control)
{
    if (row == m_interaction.hoveredRow && (row < 0 || control == m_interaction.hoveredControl))
        return;
    const int old = m_interaction.hoveredRow;
    m_interaction.hoveredRow = row;
    m_interaction.hoveredControl = control;
    viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateRow(old);
    updateRow(row);
}

void LibraryView::updateRow(int row)
{
    if (row >= 0 && model() && row < model()->rowCount())
        viewport()->update(visualRect(model()->index(row, 0)));
}

void LibraryView::followDevicePixelRatio()
{
    if (auto* library = qobject_cast<LibraryModel*>(model()))
        library->setIconSide(qRound(LibraryDelegate::iconSide() * devicePixelRatioF()));
}

void LibraryView::announceFocus()
{
    if (hasFocus())
        announceLibraryFocus(this, currentIndex().row(), m_interaction.focusControl);
}

} // namespace tolvan
