// The window as a screen reader sees it through Qt's accessibility interfaces: the tabs as page
// tabs that their action selects, the status line as a status bar that announces each new
// status, focus after the file picker, and no noise from containers and descriptions.
#include "eventrecorder.h"
#include "uitest.h"

#include "support/printers.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "librarypanel.h"
#include "libraryview.h"
#include "packpanel.h"
#include "platformtexts.h"
#include "statusline.h"
#include "steampanel.h"
#include "tabbar.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace tolvan::test {
namespace {

QAccessibleInterface* accessibleOf(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

QStringList childNames(QAccessibleInterface* iface)
{
    QStringList names;
    for (int i = 0; i < iface->childCount(); ++i)
        names << iface->child(i)->text(QAccessible::Name);
    return names;
}

class AccessibilityTest : public UiTest {
protected:
    TabButton* tab(int index) { return view().tabBar()->tabs()[index]; }

    // The indexes of the tabs a screen reader reads as selected.
    QList<int> selectedTabs()
    {
        QList<int> selected;
        for (TabButton* t : view().tabBar()->tabs()) {
            if (accessibleOf(t)->state().selected)
                selected << t->index();
        }
        return selected;
    }
};

TEST_F(AccessibilityTest, TheTabsAreFourPageTabsInAListNamedForWhatTheyChoose)
{
    QAccessibleInterface* list = accessibleOf(view().tabBar());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Packing mode"));
    EXPECT_EQ(childNames(list), ContentView::tabs());
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* t = list->child(i);
        SCOPED_TRACE(t->text(QAccessible::Name).toStdString());
        EXPECT_EQ(t->role(), QAccessible::PageTab);
        EXPECT_EQ(t->object(), tab(i));
        EXPECT_EQ(t->parent()->object(), view().tabBar());
        const QAccessible::State state = t->state();
        EXPECT_TRUE(state.selectable);
        EXPECT_TRUE(state.focusable);
        EXPECT_EQ(state.selected, i == 1);
        // A tab is not a check box: nothing in it can be "not checked".
        EXPECT_FALSE(state.checkable);
        EXPECT_FALSE(state.checked);
        // What the tab's mode does on this system, from the one table of such texts.
        EXPECT_EQ(t->text(QAccessible::Description), hostTexts().modes[i]);
        ASSERT_NE(t->actionInterface(), nullptr);
        EXPECT_EQ(t->actionInterface()->actionNames().value(0), QAccessibleActionInterface::pressAction());
    }
}

TEST_F(AccessibilityTest, TheTabActionSelectsExactlyAsAClickDoes)
{
    EventRecorder recorder;
    QWidget* const pack = view().packPanel();
    struct Case {
        int tab;
        QWidget* panel;
    };
    // Pressing the selected tab again must leave it selected and the panel where it is.
    const Case cases[] = { { 3, view().libraryPanel() }, { 3, view().libraryPanel() }, { 0, pack },
        { 2, view().steamPanel() }, { 1, pack }, { 1, pack } };
    int mode = static_cast<int>(model().mode());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        recorder.events.clear();
        accessibleOf(tab(c.tab))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_EQ(model().mode(), static_cast<Tab>(c.tab));
        EXPECT_EQ(view().currentPanel(), c.panel);
        EXPECT_EQ(selectedTabs(), QList<int> { c.tab });
        // A reader hears the selection move: one tab loses it, the other gains it.
        const auto added = recorder.of(QAccessible::SelectionAdd);
        const auto removed = recorder.of(QAccessible::SelectionRemove);
        if (c.tab == mode) {
            EXPECT_TRUE(added.empty());
            EXPECT_TRUE(removed.empty());
        } else {
            ASSERT_EQ(added.size(), 1u);
            EXPECT_EQ(added[0].object, tab(c.tab));
            ASSERT_EQ(removed.size(), 1u);
            EXPECT_EQ(removed[0].object, tab(mode));
        }
        mode = c.tab;
    }
}

TEST_F(AccessibilityTest, ArrowKeysMoveBetweenTabsAndSelectThem)
{
    view().activateWindow();
    struct Case {
        int from;
        Qt::Key key;
        int to;
    };
    const Case cases[]
        = { { 1, Qt::Key_Right, 2 }, { 2, Qt::Key_Right, 3 }, { 3, Qt::Key_Right, 3 }, { 3, Qt::Key_Left, 2 },
              { 0, Qt::Key_Left, 0 }, { 2, Qt::Key_Home, 0 }, { 0, Qt::Key_End, 3 }, { 1, Qt::Key_End, 3 } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.key);
        tab(c.from)->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tab(c.from), c.key);
        EXPECT_EQ(QApplication::focusWidget(), tab(c.to));
        EXPECT_EQ(model().mode(), static_cast<Tab>(c.to));
        EXPECT_EQ(selectedTabs(), QList<int> { c.to });
    }
    // Tab still walks through every tab, then into the panel.
    tab(2)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tab(2), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab(3));
}

TEST_F(AccessibilityTest, TheStatusLineIsAStatusBarThatAnnouncesEachNewStatusOnce)
{
    QAccessibleInterface* bar = accessibleOf(view().statusLine());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::StatusBar);
    ASSERT_NE(bar->textInterface(), nullptr);
    EXPECT_EQ(bar->textInterface()->text(0, bar->textInterface()->characterCount()), QStringLiteral("Ready"));
    ASSERT_EQ(bar->childCount(), 1);
    QAccessibleInterface* note = bar->child(0);
    EXPECT_EQ(note->role(), QAccessible::Notification);
    EXPECT_EQ(note->parent()->object(), view().statusLine());
    EXPECT_EQ(bar->indexOfChild(note), 0);
    EXPECT_FALSE(note->state().invisible);

    EventRecorder recorder;
    // Status texts carry file names, so anything can be in them; each is read back verbatim.
    const QString statuses[] = {
        QStringLiteral("Choose an .exe file first"),
        QStringLiteral("Choose an .exe file first"),
        QStringLiteral("Packed Game.app on Desktop!"),
        QStringLiteral("Added \"<b>Two\nLines</b>\".app to Library!"),
        QStringLiteral("Ready"),
    };
    QString shown = QStringLiteral("Ready");
    for (const QString& status : statuses) {
        SCOPED_TRACE(status.toStdString());
        recorder.events.clear();
        model().setStatus(status);
        EXPECT_EQ(view().statusLine()->text(), status);
        EXPECT_EQ(bar->textInterface()->text(0, bar->textInterface()->characterCount()), status);
        // The newest notification is the status; the one before still says what it announced,
        // for a reader that asks after the status has moved on.
        const int notes = bar->childCount();
        ASSERT_GE(notes, 1);
        note = bar->child(notes - 1);
        EXPECT_EQ(note->role(), QAccessible::Notification);
        EXPECT_EQ(bar->indexOfChild(note), notes - 1);
        EXPECT_EQ(note->text(QAccessible::Name), status);
        if (status != shown) {
            ASSERT_GE(notes, 2);
            EXPECT_EQ(bar->child(notes - 2)->text(QAccessible::Name), shown);
        }

        const auto announced = recorder.of(QAccessible::ObjectShow);
        const auto textChanges = recorder.of(QAccessible::TextUpdated);
        if (status == shown) {
            EXPECT_TRUE(announced.empty()) << "the same status twice is said once";
            EXPECT_TRUE(textChanges.empty());
            continue;
        }
        ASSERT_EQ(announced.size(), 1u);
        EXPECT_EQ(announced[0].role, QAccessible::Notification);
        EXPECT_EQ(announced[0].name, status);
        ASSERT_EQ(textChanges.size(), 1u);
        EXPECT_EQ(textChanges[0].object, view().statusLine());
        EXPECT_EQ(textChanges[0].removed, shown);
        EXPECT_EQ(textChanges[0].inserted, status);
        shown = status;
    }
}

TEST_F(AccessibilityTest, TheStatusTextCanBeReadInPieces)
{
    model().setStatus(QStringLiteral("Packed Game.app on Desktop!"));
    QAccessibleTextInterface* text = accessibleOf(view().statusLine())->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), 27);
    EXPECT_EQ(text->text(7, 15), QStringLiteral("Game.app"));
    EXPECT_EQ(text->text(19, 999), QStringLiteral("Desktop!"));
    EXPECT_EQ(text->text(-5, 6), QStringLiteral("Packed"));
    EXPECT_EQ(text->selectionCount(), 0);
    // Characters lie left to right inside the line, and a point finds its character again.
    const QRect first = text->characterRect(0);
    const QRect second = text->characterRect(1);
    EXPECT_GT(first.width(), 0);
    EXPECT_LT(first.left(), second.left());
    EXPECT_EQ(text->offsetAtPoint(second.center()), 1);
    EXPECT_TRUE(text->characterRect(27).isNull());
}

// Walks the accessible tree below iface, depth first.
void walk(QAccessibleInterface* iface, const std::function<void(QAccessibleInterface*)>& visit)
{
    visit(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
        if (QAccessibleInterface* child = iface->child(i))
            walk(child, visit);
    }
}

TEST_F(AccessibilityTest, NoAnonymousPaneIsAnnouncedAndTheWindowIsAFrame)
{
    view().steamPanel();
    view().libraryPanel();
    QAccessibleInterface* window = accessibleOf(&view());
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("TolvanPacker"));
    QStringList noisy;
    walk(window, [&noisy](QAccessibleInterface* iface) {
        const QAccessible::Role role = iface->role();
        // Containers that readers name on every focus change unless they carry a name.
        const bool announced = role == QAccessible::LayeredPane || role == QAccessible::Pane
            || role == QAccessible::Grouping || role == QAccessible::PageTabList;
        if (announced && iface->text(QAccessible::Name).isEmpty())
            noisy << QString::fromLatin1(iface->object() ? iface->object()->metaObject()->className() : "?");
    });
    EXPECT_TRUE(noisy.isEmpty()) << noisy.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(accessibleOf(view().currentPanel()->parentWidget())->role(), QAccessible::Client);
}

TEST_F(AccessibilityTest, DescriptionsSayWhatTheNameDoesNot)
{
    DropZone* zone = view().packPanel()->dropZone();
    for (QWidget* w : QList<QWidget*> { zone, view().packPanel()->nameField(), view().steamPanel()->steamButton() }) {
        QAccessibleInterface* iface = accessibleOf(w);
        SCOPED_TRACE(iface->text(QAccessible::Name).toStdString());
        EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
        EXPECT_NE(iface->text(QAccessible::Description), iface->text(QAccessible::Name));
    }

    // The mode line drawn in the drop zone is in its description, and follows the mode.
    EventRecorder recorder;
    struct Case {
        Tab mode;
        QString line;
    };
    for (const Case& c : { Case { Tab::Dx12Metal, QStringLiteral("DX12 + Metal") },
             Case { Tab::Classic, QStringLiteral("Classic Mode") },
             Case { Tab::Dx12Metal, QStringLiteral("DX12 + Metal") } }) {
        model().setMode(c.mode);
        const QString description = accessibleOf(zone)->text(QAccessible::Description);
        EXPECT_TRUE(description.startsWith(c.line + QStringLiteral(". "))) << description.toStdString();
        EXPECT_EQ(zone->modeLabel(), c.line);
    }
    EXPECT_EQ(recorder.of(QAccessible::DescriptionChanged).size(), 2u);
}

TEST_F(AccessibilityTest, TheLibraryIsATabStopOnlyWithAppsAndEntersOnItsFirstLaunchButton)
{
    view().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view()));
    model().setMode(Tab::Library);
    LibraryView* list = view().libraryPanel()->listView();

    // Nothing to launch in an empty Library: Tab leaves the tab bar for Import, and then the
    // first tab again.
    tab(3)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tab(3), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(view().libraryPanel()->importButton()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), tab(0));

    packedApp(QStringLiteral("Game.app"));
    view().libraryPanel()->rescan();
    EventRecorder recorder;
    tab(3)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(tab(3), Qt::Key_Tab);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), list);
    // A reader speaks the last focus it is told of: the button, after the list it is in.
    const auto focus = recorder.of(QAccessible::Focus);
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus.back().role, QAccessible::Button);
    EXPECT_EQ(focus.back().name, QStringLiteral("Launch Game"));
    QAccessibleInterface* listIface = accessibleOf(list);
    EXPECT_EQ(listIface->role(), QAccessible::List);
    EXPECT_EQ(childNames(listIface), QStringList { QStringLiteral("Game") });
}

// A picker that behaves like a real dialog window: it takes the activation while open and
// closes without handing it back.
class WindowedPicker final : public FilePicker {
public:
    std::optional<QString> pickExecutable(QWidget*) override
    {
        QWidget dialog;
        dialog.resize(300, 200);
        dialog.show();
        dialog.activateWindow();
        activeWhileOpen = QTest::qWaitForWindowActive(&dialog) && QApplication::activeWindow() == &dialog;
        dialog.hide();
        QCoreApplication::processEvents();
        return answer;
    }
    std::optional<QString> answer;
    bool activeWhileOpen = false;
};

TEST(PickerFocusTest, AfterThePickerClosesTheWindowIsActiveAndTheDropZoneHasFocus)
{
    for (const bool chosen : { true, false }) {
        SCOPED_TRACE(chosen);
        TestTree tree;
        auto picker = std::make_unique<WindowedPicker>();
        WindowedPicker* const p = picker.get();
        if (chosen)
            p->answer = tree.base() + QStringLiteral("/Game.exe");
        ContentView view(Services::inert(tree.paths()), std::move(picker));
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
        DropZone* zone = view.packPanel()->dropZone();
        zone->setFocus(Qt::TabFocusReason);
        QTest::keyClick(zone, Qt::Key_Space);
        EXPECT_TRUE(p->activeWhileOpen);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        EXPECT_EQ(QApplication::activeWindow(), &view);
        EXPECT_EQ(QApplication::focusWidget(), zone);
        EXPECT_EQ(view.store()->exeURL().isEmpty(), !chosen);
    }
}

} // namespace
} // namespace tolvan::test
