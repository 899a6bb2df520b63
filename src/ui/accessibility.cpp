#include "accessibility.h"

#include "contentview.h"
#include "statusline.h"
#include "tabbar.h"

#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QWindow>

namespace tolvan {

namespace {

const char* const layoutOnlyProperty = "tolvanLayoutOnly";

// A tab as screen readers know tabs: a page tab, selected while its mode is the model's, whose
// default action does what a click does (select it and show its panel). Not a check box:
// a tab is never "unchecked" by pressing it again.
class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(TabButton* tab)
        : QAccessibleWidget(tab, QAccessible::PageTab)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->isSelected();
        return s;
    }

    QStringList actionNames() const override
    {
        return QStringList { pressAction() } + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (action == pressAction())
            tab()->click();
        else
            QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == pressAction() ? QStringList { QStringLiteral("Space") }
                                       : QAccessibleWidget::keyBindingsForAction(action);
    }

private:
    TabButton* tab() const { return static_cast<TabButton*>(widget()); }
};

// An announcement inside the status bar: a notification named with the status it announced.
// The status line shows a new one for every new status, which is what makes readers speak it.
class AnnouncementAccessible : public QAccessibleObject {
public:
    explicit AnnouncementAccessible(QObject* announcement)
        : QAccessibleObject(announcement)
    {
    }

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(line()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? StatusLine::announcedText(object()) : QString();
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.invisible = !line()->isVisible();
        s.readOnly = true;
        return s;
    }

    QRect rect() const override
    {
        const StatusLine* l = line();
        return { l->mapToGlobal(QPoint(0, 0)), l->size() };
    }

    QWindow* window() const override
    {
        const QWidget* top = line()->window();
        return top ? top->windowHandle() : nullptr;
    }

private:
    StatusLine* line() const { return static_cast<StatusLine*>(object()->parent()); }
};

// The status line: a status bar whose text is the status, read through the text interface,
// with the announcements of the latest statuses as its children. It has no name of its own, so readers say
// "status bar" and the status, not the status twice. A line that is a label has its name.
class StatusLineAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit StatusLineAccessible(StatusLine* line)
        : QAccessibleWidget(
            line, line->role() == StatusLine::Role::StatusBar ? QAccessible::StatusBar : QAccessible::StaticText)
    {
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        // A label says what it is about; its text is read through the text interface.
        return t == QAccessible::Name && line()->role() == StatusLine::Role::StatusBar ? QString()
                                                                                       : QAccessibleWidget::text(t);
    }

    int childCount() const override { return static_cast<int>(line()->announcements().size()); }
    QAccessibleInterface* child(int index) const override
    {
        const QList<QObject*>& all = line()->announcements();
        return index >= 0 && index < all.size() ? QAccessible::queryAccessibleInterface(all.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return child ? static_cast<int>(line()->announcements().indexOf(child->object())) : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // The text, read only: no caret, no selection.
    QString text(int startOffset, int endOffset) const override
    {
        const QString all = line()->text();
        const qsizetype start = std::clamp<qsizetype>(startOffset, 0, all.size());
        const qsizetype end = endOffset < 0 ? all.size() : std::clamp<qsizetype>(endOffset, start, all.size());
        return all.mid(start, end - start);
    }
    int characterCount() const override { return static_cast<int>(line()->text().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    void scrollToSubstring(int, int) override { }
    QString attributes(int, int* startOffset, int* endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    // Where a character is drawn: the line is one centred row of plain text.
    QRect characterRect(int offset) const override
    {
        const QString all = line()->text();
        if (offset < 0 || offset >= all.size())
            return {};
        const QFontMetrics fm(line()->font());
        const int left = textLeft() + fm.horizontalAdvance(all.left(offset));
        const QRect local(left, line()->contentsRect().top(), fm.horizontalAdvance(all.at(offset)), fm.height());
        return { line()->mapToGlobal(local.topLeft()), local.size() };
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        const QString all = line()->text();
        const QFontMetrics fm(line()->font());
        const int x = line()->mapFromGlobal(point).x() - textLeft();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (fm.horizontalAdvance(all.left(i + 1)) > x)
                return x < 0 ? -1 : static_cast<int>(i);
        }
        return -1;
    }

private:
    StatusLine* line() const { return static_cast<StatusLine*>(widget()); }
    int textLeft() const
    {
        const QRect r = line()->contentsRect();
        if (!(line()->alignment() & Qt::AlignHCenter))
            return r.left();
        return r.left() + (r.width() - QFontMetrics(line()->font()).horizontalAdvance(line()->text())) / 2;
    }
};

QAccessibleInterface* windowAccessible(const QString&, QObject* object)
{
    if (auto* tab = qobject_cast<TabButton*>(object))
        return new TabAccessible(tab);
    if (auto* bar = qobject_cast<TabBar*>(object))
        return new QAccessibleWidget(bar, QAccessible::PageTabList);
    if (auto* line = qobject_cast<StatusLine*>(object))
        return new StatusLineAccessible(line);
    if (object && object->objectName() == QLatin1String("announcement") && qobject_cast<StatusLine*>(object->parent()))
        return new AnnouncementAccessible(object);
    // Without a role of its own a top-level widget reads as a filler, and readers that look for
    // the frame of the focus (to find its status bar, for one) find nothing.
    if (auto* view = qobject_cast<ContentView*>(object); view && view->isWindow())
        return new QAccessibleWidget(view, QAccessible::Window);
    if (auto* widget = qobject_cast<QWidget*>(object); widget && widget->property(layoutOnlyProperty).toBool())
        return new QAccessibleWidget(widget, QAccessible::Client);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(windowAccessible);
        return true;
    }();
    (void)installed;
}

void setLayoutOnly(QWidget* container)
{
    container->setProperty(layoutOnlyProperty, true);
}

} // namespace tolvan
