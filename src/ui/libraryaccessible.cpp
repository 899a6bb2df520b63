/*
 * Builds the accessible tree for a list whose rows are only painted: the view, its rows, and the
 * buttons of each row. Qt reaches the view's interface through factory(); rows and buttons are
 * made on first request and found again through a RowRegistry, a child object of the view that
 * maps row numbers to interface ids. The interfaces hold just the view, a row number and a button
 * kind, and read names, states and rectangles afresh at each call. Because a row number is their
 * whole identity, libraryRowsReset() has to run when the rows are replaced. The announce functions
 * take their interfaces from the same registry, so events name the objects a reader finds by
 * walking the tree.
 */
#include "libraryaccessible.h"

#include "librarymodel.h"
#include "libraryview.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QWindow>

namespace tolvan {

namespace {

// One check covers both a lost view and a stale row: with three rows, 0 to 2 give an index, while
// 3, -1, a null view or a view without a model give an invalid one. Both kinds of interface build
// isValid() on this.
QModelIndex rowIndex(const LibraryView* view, int row)
{
    QAbstractItemModel* model = view ? view->model() : nullptr;
    return model && row >= 0 && row < model->rowCount() ? model->index(row, 0) : QModelIndex();
}

// Row geometry is in viewport coordinates, but accessibility works in screen coordinates. The view
// is dereferenced here, so callers first obtain a valid index from rowIndex(), which proves that
// it still exists.
QRect toScreen(const LibraryView* view, const QRect& inViewport)
{
    return QRect(view->viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

// Without a current index the view's row is -1, which matches no real row. The view must not be
// null.
bool isCurrentWithFocus(const LibraryView* view, int row)
{
    return view->hasFocus() && view->currentIndex().row() == row;
}

// The caller works out focused and must pass false for a row that has gone. Testing isValid()
// first does this and also keeps a null view from being read.
QAccessible::State focusableState(bool valid, bool focused)
{
    QAccessible::State s;
    s.focusable = true;
    s.invalid = !valid;
    s.focused = focused;
    return s;
}

// One painted button of a row.
class ControlAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ControlAccessible(LibraryView* view, int row, RowControl control)
        : m_view(view)
        , m_row(row)
        , m_control(control)
    {
    }

    bool isValid() const override { return rowIndex(m_view, m_row).isValid(); }
    // No QObject stands behind a painted button, so events about it have to be built from the
    // interface itself.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        if (!index.isValid())
            return {};
        if (t == QAccessible::Name)
            return LibraryDelegate::accessibleNameOf(m_control, index.data(LibraryModel::NameRole).toString());
        // The keyboard rests on Launch, so a reader hears there how the last run went.
        if (t == QAccessible::Description && m_control == RowControl::Launch)
            return LibraryDelegate::runStateText(index);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        // The rectangle is empty when the row does not show this button at present, as with Log
        // after a normal exit.
        return index.isValid() ? toScreen(m_view, m_view->rowGeometry(index).rectOf(m_control)) : QRect();
    }
    QAccessible::Role role() const override
    {
        return m_control == RowControl::Menu ? QAccessible::ButtonMenu : QAccessible::Button;
    }
    QAccessible::State state() const override
    {
        // Focus needs the view, the row and the button to match together, so at most one button of
        // a view reports it.
        return focusableState(
            isValid(), isValid() && isCurrentWithFocus(m_view, m_row) && m_view->currentControl() == m_control);
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a void pointer: the action interface is the
        // second base class, and its address need not be that of this object.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& name) override
    {
        // A press takes the view's own activation path. The row is checked again because a reader
        // may still hold the interface after the row has gone.
        if (name == pressAction() && isValid())
            m_view->activate(rowIndex(m_view, m_row), m_control);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    RowControl control() const { return m_control; }

private:
    // Turns null when the view is destroyed, which is how isValid() becomes false for an interface
    // that outlives it.
    QPointer<LibraryView> m_view;
    int m_row;
    RowControl m_control;
};

// One row: a list item named after its app, holding its buttons.
class RowAccessible : public QAccessibleInterface {
public:
    RowAccessible(LibraryView* view, int row)
        : m_view(view)
        , m_row(row)
    {
    }
    ~RowAccessible() override
    {
        // Each button was registered with Qt on its own account, so deleting the row would not
        // take the buttons along.
        for (const QAccessible::Id id : std::as_const(m_controls))
            QAccessible::deleteAccessibleInterface(id);
    }

    bool isValid() const override { return rowIndex(m_view, m_row).isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override
    {
        return isCurrentWithFocus(m_view, m_row) ? control(m_view->currentControl()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        if (!index.isValid())
            return nullptr;
        // A point on the icon, the name or a gap between buttons yields null, which leaves the row
        // itself as the thing hit.
        const QPoint at = m_view->viewport()->mapFromGlobal(QPoint(x, y));
        const std::optional<RowControl> hit = m_view->rowGeometry(index).controlAt(at);
        return hit ? control(*hit) : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    QAccessibleInterface* child(int i) const override
    {
        // Positions shift with the run state: after a failed run child 0 is Log and child 1 is
        // Launch, otherwise child 0 is Launch. The interfaces are kept by kind, so Launch stays
        // the same object either way.
        const QList<RowControl> controls = LibraryDelegate::controlsOf(rowIndex(m_view, m_row));
        return i >= 0 && i < controls.size() ? control(controls[i]) : nullptr;
    }
    int childCount() const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        return index.isValid() ? int(LibraryDelegate::controlsOf(index).size()) : 0;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Only buttons already made can match. The hash has no useful order, so the position comes
        // from controlsOf(); a Log interface kept from an earlier failure gives -1 once the row no
        // longer shows Log.
        for (auto it = m_controls.cbegin(); it != m_controls.cend(); ++it)
            if (QAccessible::accessibleInterface(*it) == child)
                return int(LibraryDelegate::controlsOf(rowIndex(m_view, m_row)).indexOf(it.key()));
        return -1;
    }

    QString text(QAccessible::Text t) const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        if (!index.isValid())
            return {};
        if (t == QAccessible::Name)
            return index.data(LibraryModel::NameRole).toString();
        if (t == QAccessible::Description)
            return LibraryDelegate::runStateText(index);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override { }
    QRect rect() const override
    {
        const QModelIndex index = rowIndex(m_view, m_row);
        return index.isValid() ? toScreen(m_view, m_view->rowGeometry(index).backing) : QRect();
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        return focusableState(isValid(), isValid() && isCurrentWithFocus(m_view, m_row));
    }

    // Registering hands the interface to Qt's cache, and the row keeps just the id. Later calls
    // return the same object, so a reader sees one stable button however often it asks.
    QAccessibleInterface* control(RowControl kind) const
    {
        auto it = m_controls.constFind(kind);
        if (it == m_controls.cend())
            it = m_controls.insert(
                kind, QAccessible::registerAccessibleInterface(new ControlAccessible(m_view, m_row, kind)));
        return QAccessible::accessibleInterface(*it);
    }

private:
    QPointer<LibraryView> m_view;
    int m_row;
    // Mutable because const queries such as child() and childAt() create the buttons on demand.
    mutable QHash<RowControl, QAccessible::Id> m_controls;
};

// The row interfaces of one view, made when first asked for and withdrawn when the rows are
// replaced or the view goes.
class RowRegistry : public QObject {
public:
    explicit RowRegistry(LibraryView* view)
        : QObject(view)
        , m_view(view)
    {
        setObjectName(QStringLiteral("libraryAccessibleRows"));
    }
    ~RowRegistry() override { clear(); }

    static RowRegistry* of(LibraryView* view)
    {
        // The class declares no meta-object of its own, so the object name is what picks the
        // registry out among the view's direct children. Another child of that name would be cast
        // wrongly.
        auto* registry
            = view->findChild<RowRegistry*>(QStringLiteral("libraryAccessibleRows"), Qt::FindDirectChildrenOnly);
        return registry ? registry : new RowRegistry(view);
    }

    RowAccessible* row(int row)
    {
        if (!rowIndex(m_view, row).isValid())
            return nullptr;
        auto it = m_rows.constFind(row);
        if (it == m_rows.cend())
            it = m_rows.insert(row, QAccessible::registerAccessibleInterface(new RowAccessible(m_view, row)));
        // The cast holds because row() is the one place that fills m_rows, and it stores nothing
        // but RowAccessible interfaces.
        return static_cast<RowAccessible*>(QAccessible::accessibleInterface(*it));
    }

    int rowOf(const QAccessibleInterface* iface) const
    {
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
            if (QAccessible::accessibleInterface(*it) == iface)
                return it.key();
        return -1;
    }

    void clear()
    {
        // Deleting a row's interface runs its destructor, which withdraws its buttons too. The ids
        // must then be forgotten, or row() would look up a dead id instead of making a new
        // interface.
        for (const QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
        m_rows.clear();
    }

private:
    // A plain pointer is enough here, since the registry is a child of the view and is deleted
    // with it.
    LibraryView* m_view;
    QHash<int, QAccessible::Id> m_rows;
};

// Defined down here because it needs the complete RowRegistry.
QAccessibleInterface* ControlAccessible::parent() const
{
    return m_view ? RowRegistry::of(m_view)->row(m_row) : nullptr;
}

// The view itself: a list whose children are the rows.
class ViewAccessible : public QAccessibleWidget {
public:
    explicit ViewAccessible(LibraryView* view)
        : QAccessibleWidget(view, QAccessible::List)
    {
    }

    // The rows replace the children a plain widget would report, and counting them creates no
    // interfaces.
    int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }
    QAccessibleInterface* child(int i) const override { return RowRegistry::of(view())->row(i); }
    int indexOfChild(const QAccessibleInterface* child) const override { return RowRegistry::of(view())->rowOf(child); }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override
    {
        if (!view()->hasFocus())
            return nullptr;
        // With no current index the row is -1 and the registry answers null. Otherwise the row
        // passes the question on to its current button.
        RowAccessible* row = RowRegistry::of(view())->row(view()->currentIndex().row());
        return row ? row->focusChild() : nullptr;
    }

private:
    LibraryView* view() const { return static_cast<LibraryView*>(widget()); }
};

QAccessibleInterface* factory(const QString& className, QObject* object)
{
    // Qt tries the class names of an object from the most derived upwards, so a subclass of the
    // view is served as well. Returning null leaves the object to other factories.
    if (className == QLatin1String(LibraryView::staticMetaObject.className()) && object && object->isWidgetType())
        if (auto* view = qobject_cast<LibraryView*>(object))
            return new ViewAccessible(view);
    return nullptr;
}

} // namespace

void installLibraryAccessibility()
{
    // A local static is initialised once, so repeated calls do not add the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void libraryRowsReset(LibraryView* view)
{
    // The old interfaces go before the event is sent, so that a reader answering it with questions
    // gets rows made for the new contents. They are cleared even when accessibility is inactive,
    // since some may remain from when it was active.
    RowRegistry::of(view)->clear();
    if (QAccessible::isActive()) {
        QAccessibleEvent event(view, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

void announceRunState(LibraryView* view, int row)
{
    // Leaving early avoids creating row and button interfaces that nobody listens to.
    if (!QAccessible::isActive())
        return;
    if (RowAccessible* rowIface = RowRegistry::of(view)->row(row)) {
        QAccessibleEvent rowEvent(rowIface, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&rowEvent);
        QAccessibleEvent launchEvent(rowIface->control(RowControl::Launch), QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&launchEvent);
        // The Log button comes and goes with the run's end.
        QAccessibleEvent reorder(rowIface, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&reorder);
    }
}

void announceLibraryFocus(LibraryView* view, int row, RowControl control)
{
    if (!QAccessible::isActive())
        return;
    // The button works out its own focused state from the view, so the view's focus, current row
    // and current control should be up to date before this call.
    if (RowAccessible* rowIface = RowRegistry::of(view)->row(row)) {
        QAccessibleEvent event(rowIface->control(control), QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace tolvan
