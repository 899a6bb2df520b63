// The Library panel (listing, rescanning, launching) and the Steam panel's button.
#include "uitest.h"

#include "appiconcache.h"
#include "eventwait.h"
#include "goldbutton.h"
#include "librarydelegate.h"
#include "librarymodel.h"
#include "librarypanel.h"
#include "libraryview.h"
#include "packpanel.h"
#include "realparts.h"
#include "steampanel.h"
#include "tabbar.h"
#include "theme.h"

#include "icons/executableicon.h"
#include "icons/genericicon.h"
#include "icons/peicon.h"

#include <QAccessible>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

namespace tolvan::test {
namespace {

class LibraryTest : public UiTest {
protected:
    LibraryPanel* library() { return view().libraryPanel(); }
    LibraryView* list() { return library()->listView(); }
    void showLibrary()
    {
        QTest::mouseClick(view().tabBar()->tabs()[3], Qt::LeftButton);
        // The list is laid out, and its scroll range set, in later turns of the loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QStringList rowNames(bool sorted = true)
    {
        QStringList names;
        const LibraryModel* rows = library()->listModel();
        for (int i = 0; i < rows->rowCount(); ++i)
            names << rows->index(i).data(LibraryModel::NameRole).toString();
        if (sorted)
            names.sort();
        return names;
    }
    int rowOf(const QString& name) { return int(rowNames(false).indexOf(name)); }
    QModelIndex indexOf(const QString& name) { return library()->listModel()->index(rowOf(name)); }
    // Where a row's Launch button is on screen now, in the list's viewport.
    QRect launchRect(const QString& name) { return list()->rowGeometry(indexOf(name)).rectOf(RowControl::Launch); }
    void clickLaunch(const QString& name)
    {
        list()->scrollTo(indexOf(name));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, launchRect(name).center());
    }
    // Lets the icon reads finish and the rows repaint with them.
    void loadIcons()
    {
        library()->icons()->waitForLoads();
        QCoreApplication::processEvents();
    }
    QString storedIcon(const QString& name)
    {
        return tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/icons/") + name
            + QStringLiteral(".png");
    }
    static void writeIcon(const QString& path, const QColor& colour)
    {
        QDir().mkpath(QFileInfo(path).path());
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(path));
    }
    QAccessibleInterface* accessibleList() { return QAccessible::queryAccessibleInterface(list()); }
};

TEST_F(LibraryTest, EmptyDesktopSaysSo)
{
    for (const bool withDesktop : { true, false }) {
        SCOPED_TRACE(withDesktop);
        if (!withDesktop)
            QDir(desktop()).removeRecursively();
        showLibrary();
        EXPECT_TRUE(library()->emptyText()->isVisible());
        EXPECT_EQ(library()->emptyText()->text(), QStringLiteral("No packed .app bundles on Desktop yet"));
        EXPECT_FALSE(list()->isVisible());
        EXPECT_EQ(library()->listModel()->rowCount(), 0);
        QTest::mouseClick(view().tabBar()->tabs()[1], Qt::LeftButton);
    }
}

TEST_F(LibraryTest, OneAppIsARowWhoseLaunchOpensIt)
{
    const QString game = packedApp(QStringLiteral("Game.app"));
    // Not ours (no marker) and not a bundle name: neither is listed.
    TestTree::makeDir(desktop() + QStringLiteral("/Other.app/Contents/Resources"));
    TestTree::writeFile(desktop() + QStringLiteral("/notes.txt"));
    model().setStatus(QStringLiteral("Packed Game.app on Desktop!"));
    showLibrary();

    EXPECT_FALSE(library()->emptyText()->isVisible());
    EXPECT_EQ(rowNames(), QStringList { QStringLiteral("Game") });
    // Icon and name at the left, Launch and then the actions button at the right edge, all inside
    // the row's backing.
    const RowGeometry row = list()->rowGeometry(indexOf(QStringLiteral("Game")));
    EXPECT_EQ(row.rectOf(RowControl::Menu).right(), row.backing.right() - 10);
    EXPECT_LT(row.rectOf(RowControl::Launch).right(), row.rectOf(RowControl::Menu).left());
    EXPECT_EQ(row.icon.left(), row.backing.left() + 10);
    EXPECT_LT(row.icon.right(), row.name.left());
    EXPECT_LT(row.name.right(), row.rectOf(RowControl::Launch).left());
    EXPECT_EQ(LibraryDelegate::textOf(RowControl::Launch), QStringLiteral("Launch"));

    clickLaunch(QStringLiteral("Game"));
    EXPECT_EQ(opened(), QStringList { game });
    EXPECT_EQ(model().mode(), Tab::Library);
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));
    // A click on the row beside the button opens nothing.
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, row.name.center());
    EXPECT_EQ(opened().size(), 1);
    // Pressed on the button, released beside it: nothing, as with any push button.
    QTest::mousePress(list()->viewport(), Qt::LeftButton, {}, row.rectOf(RowControl::Launch).center());
    QTest::mouseRelease(list()->viewport(), Qt::LeftButton, {}, row.name.center());
    EXPECT_EQ(opened().size(), 1);

    // From the keyboard: Tab reaches the list, and Space, Return and Enter press Launch.
    list()->clearFocus();
    EXPECT_FALSE(list()->showsFocusRing());
    list()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(list()->showsFocusRing());
    QTest::keyClick(list(), Qt::Key_Space);
    EXPECT_EQ(opened().size(), 2);
    QTest::keyClick(list(), Qt::Key_Return);
    QTest::keyClick(list(), Qt::Key_Enter);
    EXPECT_EQ(opened().size(), 4);
    EXPECT_EQ(opened().last(), game);
}

TEST_F(LibraryTest, AssistiveTechnologySeesAListOfAppsWithLaunchButtons)
{
    const QString game = packedApp(QStringLiteral("Game.app"));
    packedApp(QStringLiteral("Tool <b>x<b>.app"));
    showLibrary();

    QAccessibleInterface* listIface = accessibleList();
    ASSERT_NE(listIface, nullptr);
    EXPECT_EQ(listIface->role(), QAccessible::List);
    EXPECT_EQ(listIface->text(QAccessible::Name), QStringLiteral("Packed apps"));
    ASSERT_EQ(listIface->childCount(), 2);

    QStringList items, buttons;
    for (int i = 0; i < listIface->childCount(); ++i) {
        QAccessibleInterface* item = listIface->child(i);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->role(), QAccessible::ListItem);
        EXPECT_EQ(item->parent(), listIface);
        EXPECT_EQ(listIface->indexOfChild(item), i);
        items << item->text(QAccessible::Name);
        ASSERT_EQ(item->childCount(), 2);
        QAccessibleInterface* launch = item->child(0);
        EXPECT_EQ(launch->role(), QAccessible::Button);
        EXPECT_EQ(launch->parent(), item);
        EXPECT_EQ(item->indexOfChild(launch), 0);
        buttons << launch->text(QAccessible::Name);
        QAccessibleInterface* more = item->child(1);
        EXPECT_EQ(more->role(), QAccessible::ButtonMenu);
        EXPECT_EQ(item->indexOfChild(more), 1);
        EXPECT_EQ(more->text(QAccessible::Name), QStringLiteral("Actions for ") + item->text(QAccessible::Name));
        // No run yet: nothing to describe.
        EXPECT_EQ(item->text(QAccessible::Description), QString());
        // Where it says it is, a hit test finds it.
        EXPECT_EQ(listIface->childAt(launch->rect().center().x(), launch->rect().center().y()), item);
        EXPECT_EQ(item->childAt(launch->rect().center().x(), launch->rect().center().y()), launch);
    }
    items.sort();
    buttons.sort();
    EXPECT_EQ(items, (QStringList { QStringLiteral("Game"), QStringLiteral("Tool <b>x<b>") }));
    EXPECT_EQ(buttons, (QStringList { QStringLiteral("Launch Game"), QStringLiteral("Launch Tool <b>x<b>") }));

    // The press action launches, as a screen reader's user would.
    QAccessibleInterface* launch = listIface->child(rowOf(QStringLiteral("Game")))->child(0);
    ASSERT_NE(launch->actionInterface(), nullptr);
    EXPECT_EQ(launch->actionInterface()->actionNames(), QStringList { QAccessibleActionInterface::pressAction() });
    launch->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(opened(), QStringList { game });

    // Focus follows the keyboard into the list.
    EXPECT_EQ(listIface->focusChild(), nullptr);
    list()->setFocus(Qt::TabFocusReason);
    list()->setCurrentIndex(indexOf(QStringLiteral("Game")));
    EXPECT_EQ(listIface->focusChild(), launch);
    EXPECT_TRUE(launch->state().focused);

    // A rescan that replaces the rows withdraws the old interfaces.
    packedApp(QStringLiteral("Third.app"));
    waitUntil([&] { return listIface->childCount() == 3; }, 5000);
    EXPECT_EQ(listIface->childCount(), 3);
    QStringList after;
    for (int i = 0; i < 3; ++i)
        after << listIface->child(i)->child(0)->text(QAccessible::Name);
    after.sort();
    EXPECT_EQ(after,
        (QStringList {
            QStringLiteral("Launch Game"), QStringLiteral("Launch Third"), QStringLiteral("Launch Tool <b>x<b>") }));
}

TEST_F(LibraryTest, NamesAreShownAsTheyAre)
{
    // Markup stays text; a line break does not break the row.
    const QString names[] = { QStringLiteral("<b>Bold<b>"), QStringLiteral("Two\nLines"), QStringLiteral(".Hidden"),
        QStringLiteral("My.Game"), QString(120, QLatin1Char('W')) };
    QStringList expected;
    for (const QString& name : names) {
        packedApp(name + QStringLiteral(".app"));
        expected << name;
    }
    expected.sort();
    showLibrary();
    EXPECT_EQ(rowNames(), expected);
    // Every row keeps its height and its button, however long its name.
    const int height = list()->visualRect(indexOf(names[0])).height();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const RowGeometry row = list()->rowGeometry(indexOf(name));
        EXPECT_EQ(list()->visualRect(indexOf(name)).height(), height);
        EXPECT_EQ(row.rectOf(RowControl::Menu).right(), row.backing.right() - 10);
        EXPECT_FALSE(row.rectOf(RowControl::Launch).isEmpty());
        EXPECT_GE(row.name.width(), 0);
    }
}

// The run state is a second line under the name, so a name that fits the row's width is shown
// whole whatever the state says; a stop the user asked for reads as stopped, in neutral grey
// with no log offered. A name too long for any row is cut on screen and whole for a reader.
TEST_F(LibraryTest, ANameThatFitsIsShownWholeWithItsRunStateOnALineBelow)
{
    const QString fits = QStringLiteral("Sketchpad - Sketchpad Level Editor");
    const QString tooLong = QString(40, QLatin1Char('W')) + QStringLiteral(" Deluxe Edition");
    packedApp(fits + QStringLiteral(".app"));
    packedApp(tooLong + QStringLiteral(".app"));
    showLibrary();
    const auto* delegate = qobject_cast<LibraryDelegate*>(list()->itemDelegate());
    ASSERT_NE(delegate, nullptr);

    const QDateTime now = QDateTime::currentDateTimeUtc();
    RunState running;
    running.kind = RunState::Kind::Running;
    running.pid = 42;
    running.started = now;
    RunState failed;
    failed.kind = RunState::Kind::Exited;
    failed.status = 1;
    failed.started = now;
    failed.ended = now;
    RunState stopped = failed;
    stopped.stopped = true;
    RunState stoppedBySignal;
    stoppedBySignal.kind = RunState::Kind::Killed;
    stoppedBySignal.signal = 15;
    stoppedBySignal.ended = now;
    stoppedBySignal.stopped = true;
    struct StateCase {
        const char* what;
        std::optional<RunState> state;
        QString says; // how the state line begins
        bool wentWrong;
    };
    const StateCase cases[] = {
        { "no run yet", std::nullopt, QString(), false },
        { "running", running, QStringLiteral("Running since "), false },
        { "exited with a status", failed, QStringLiteral("Exited with status 1 at "), true },
        { "stopped by the user", stopped, QStringLiteral("Stopped at "), false },
        { "stopped, ended by a signal", stoppedBySignal, QStringLiteral("Stopped at "), false },
    };
    const int height = list()->visualRect(indexOf(fits)).height();
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : { fits, tooLong })
            library()->listModel()->setRunState(desktop() + QLatin1Char('/') + name + QStringLiteral(".app"),
                c.state ? QVariant::fromValue(*c.state) : QVariant());
        QCoreApplication::processEvents();
        const QModelIndex index = indexOf(fits);
        const QString says = LibraryDelegate::runStateText(index);
        EXPECT_TRUE(c.says.isEmpty() ? says.isEmpty() : says.startsWith(c.says)) << says.toStdString();
        EXPECT_EQ(LibraryDelegate::runWentWrong(index), c.wentWrong);
        EXPECT_EQ(LibraryDelegate::controlsOf(index).contains(RowControl::Log), c.wentWrong);
        // A row does not change its height when its app starts or ends.
        EXPECT_EQ(list()->visualRect(index).height(), height);

        const QRect item = list()->visualRect(index);
        const RowGeometry row = list()->rowGeometry(index);
        const LibraryDelegate::TextLines lines = LibraryDelegate::textLines(row.name, !says.isEmpty());
        EXPECT_TRUE(delegate->nameFits(item, index))
            << "room " << lines.name.width() << " for " << QFontMetrics(theme::rowNameFont()).horizontalAdvance(fits);
        EXPECT_LE(lines.name.right(), row.controls.first().second.left());
        if (!says.isEmpty()) {
            EXPECT_GE(lines.state.top(), lines.name.bottom()) << "the state is under the name";
            EXPECT_TRUE(row.backing.contains(lines.state));
        }
        EXPECT_FALSE(delegate->nameFits(list()->visualRect(indexOf(tooLong)), indexOf(tooLong)));
        EXPECT_EQ(accessibleList()->child(indexOf(tooLong).row())->text(QAccessible::Name), tooLong);
        EXPECT_EQ(accessibleList()->child(index.row())->text(QAccessible::Description), says);
    }
}

TEST_F(LibraryTest, ManyAppsScrollInsideTheCardAndTheKeyboardReachesThem)
{
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("App %1").arg(i, 2, 10, QLatin1Char('0'));
        packedApp(name + QStringLiteral(".app"));
        expected << name;
    }
    packedApp(QStringLiteral(".Hidden.app"));
    expected << QStringLiteral(".Hidden");
    expected.sort();
    showLibrary();

    EXPECT_EQ(rowNames(), expected);
    QScrollBar* bar = list()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    // Rows are 8 apart: each item is its row plus the gap below it.
    const LibraryModel* rows = library()->listModel();
    const RowGeometry first = list()->rowGeometry(rows->index(0));
    for (int i = 1; i < rows->rowCount(); ++i)
        EXPECT_EQ(list()->rowGeometry(rows->index(i)).backing.top()
                - list()->rowGeometry(rows->index(i - 1)).backing.bottom() - 1,
            8);
    // 12 from the card's edges.
    EXPECT_EQ(list()->viewport()->mapTo(library(), first.backing.topLeft()), QPoint(12, 12));

    // The last row, scrolled to and clicked.
    const QString last = rowNames(false).last();
    clickLaunch(last);
    ASSERT_EQ(opened().size(), 1);
    EXPECT_EQ(opened()[0], desktop() + QLatin1Char('/') + last + QStringLiteral(".app"));

    // The keyboard: Home, Down, End and typing a name move the current row; Return launches it.
    list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list(), Qt::Key_Home);
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_Return);
    QTest::keyClick(list(), Qt::Key_End);
    QTest::keyClick(list(), Qt::Key_Return);
    const QStringList order = rowNames(false);
    ASSERT_EQ(opened().size(), 3);
    EXPECT_EQ(opened()[1], desktop() + QLatin1Char('/') + order[1] + QStringLiteral(".app"));
    EXPECT_EQ(opened()[2], desktop() + QLatin1Char('/') + order.last() + QStringLiteral(".app"));
    // The current row is scrolled into view.
    EXPECT_TRUE(list()->viewport()->rect().contains(launchRect(order.last()).center()));
}

TEST_F(LibraryTest, AThousandAppsAreModelRowsNotWidgets)
{
    // Each with an icon of its own colour.
    const auto colourOf = [](int i) { return QColor::fromHsv((i * 37) % 360, 200, 220); };
    for (int i = 0; i < 1000; ++i) {
        packedApp(QStringLiteral("Game %1.app").arg(i));
        writeIcon(storedIcon(QStringLiteral("Game %1").arg(i)), colourOf(i));
    }
    const int widgetsBefore = int(library()->findChildren<QWidget*>().size());
    showLibrary();
    EXPECT_EQ(library()->listModel()->rowCount(), 1000);
    EXPECT_EQ(int(library()->findChildren<QWidget*>().size()), widgetsBefore);
    EXPECT_EQ(accessibleList()->childCount(), 1000);
    // Only rows that were painted asked for their icons.
    loadIcons();
    EXPECT_LT(library()->icons()->loadsStarted(), 50);
    list()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list(), Qt::Key_End);
    // The last row, scrolled to, asks for its icon when it is painted and shows it once read.
    list()->viewport()->repaint();
    loadIcons();
    const QModelIndex last = library()->listModel()->index(999);
    expectPixel(list()->viewport(), list()->rowGeometry(last).icon.center(),
        colourOf(last.data(LibraryModel::NameRole).toString().mid(5).toInt()));
    QTest::keyClick(list(), Qt::Key_Space);
    ASSERT_EQ(opened().size(), 1);
    EXPECT_EQ(opened()[0], last.data(LibraryModel::BundlePathRole).toString());
}

TEST_F(LibraryTest, RowsLookAsBeforeWithTheAppsIcon)
{
    packedApp(QStringLiteral("Game.app"));
    packedApp(QStringLiteral("Plain.app"));
    writeIcon(storedIcon(QStringLiteral("Game")), QColor(200, 30, 40));
    showLibrary();
    loadIcons();

    const QColor card = theme::card;
    const QColor backing = over(theme::rowBackground, card);
    const RowGeometry game = list()->rowGeometry(indexOf(QStringLiteral("Game")));
    const RowGeometry plain = list()->rowGeometry(indexOf(QStringLiteral("Plain")));
    QWidget* vp = list()->viewport();
    // The row's backing, just inside its corner radius, and the card between rows.
    expectPixel(vp, game.backing.topLeft() + QPoint(4, game.backing.height() / 2), backing);
    expectPixel(vp, QPoint(game.backing.center().x(), game.backing.bottom() + 4), card);
    // Launch is filled with the gold tint (left of its text), and lighter under the pointer.
    const QRect launch = game.rectOf(RowControl::Launch);
    const QPoint fillPoint(launch.left() + 4, launch.center().y());
    expectPixel(vp, fillPoint, theme::launchTint);
    QTest::mouseMove(vp, launch.center());
    QCoreApplication::processEvents();
    expectPixel(vp, fillPoint, theme::launchTint.lighter(112));
    pointAway();
    QTest::mouseMove(vp, game.name.center());
    QCoreApplication::processEvents();
    expectPixel(vp, fillPoint, theme::launchTint);
    // The stored icon is shown; an app without one shows the generic icon.
    expectPixel(vp, game.icon.center(), QColor(200, 30, 40));
    const QImage generic = genericAppIcon(24);
    expectPixel(vp, plain.icon.topLeft() + QPoint(12, 4), generic.pixelColor(12, 4), 12);

    // Packed again with another icon (its bundle swapped in anew): the row shows the new one.
    writeIcon(storedIcon(QStringLiteral("Game")), QColor(30, 40, 200));
    QFile(storedIcon(QStringLiteral("Game")))
        .setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    const int reads = library()->desktopReads();
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    ASSERT_TRUE(QDir().rename(bundle, bundle + QStringLiteral(".older")));
    ASSERT_TRUE(QDir().rename(bundle + QStringLiteral(".older"), bundle));
    ASSERT_TRUE(waitUntil([&] { return library()->desktopReads() > reads; }, 5000));
    QCoreApplication::processEvents();
    loadIcons();
    expectPixel(vp, game.icon.center(), QColor(30, 40, 200));
}

TEST_F(LibraryTest, ABundleWithoutAStoredIconShowsTheIconOfTheProgramItHolds)
{
    // As one packed before icons were stored, or adopted: only the program carries the icon.
    const QString mines = QStringLiteral("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winemine.exe");
    const QImage expected = readExecutableIcon(mines);
    ASSERT_FALSE(expected.isNull()) << "Wine's winemine.exe is needed";
    const QString bundle = packedApp(QStringLiteral("Mines.app"));
    ASSERT_TRUE(QFile::copy(mines, bundle + QStringLiteral("/Contents/Resources/winemine.exe")));
    packedApp(QStringLiteral("Plain.app"));
    showLibrary();
    loadIcons();

    QWidget* vp = list()->viewport();
    const RowGeometry row = list()->rowGeometry(indexOf(QStringLiteral("Mines")));
    const QImage shown = vp->grab(row.icon).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage scaled = expected.scaled(row.icon.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(shown.size(), scaled.size());
    // Every opaque pixel of the program's icon is on screen, within rounding.
    int compared = 0;
    for (int y = 0; y < scaled.height(); ++y) {
        for (int x = 0; x < scaled.width(); ++x) {
            const QColor want = scaled.pixelColor(x, y);
            if (want.alpha() < 255)
                continue;
            const QColor got = shown.pixelColor(x, y);
            EXPECT_LE(std::abs(got.red() - want.red()) + std::abs(got.green() - want.green())
                    + std::abs(got.blue() - want.blue()),
                6)
                << x << "," << y;
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
    // And it is not the generic icon that the other row shows.
    const RowGeometry plain = list()->rowGeometry(indexOf(QStringLiteral("Plain")));
    EXPECT_NE(vp->grab(plain.icon).toImage().convertToFormat(QImage::Format_ARGB32), shown);
}

TEST_F(LibraryTest, ReadsTheDesktopWhenItChangesNotWhenTheModelDoes)
{
    packedApp(QStringLiteral("Game.app"));
    showLibrary();
    const int builds = library()->rowBuilds();
    const int reads = library()->desktopReads();

    // A hover, a status, a typed name: none of them says anything of the apps on the Desktop.
    model().setHoverTab(0);
    model().setHoverTab(std::nullopt);
    model().setHoverBtn(true);
    model().setStatus(QStringLiteral("Something else"));
    model().setAppName(QStringLiteral("Typed"));
    QCoreApplication::processEvents();
    EXPECT_EQ(library()->desktopReads(), reads);
    EXPECT_EQ(library()->rowBuilds(), builds);

    // Copied there by hand: listed without a click or a hover.
    packedApp(QStringLiteral("New.app"));
    EXPECT_TRUE(waitUntil([&] { return rowNames().size() == 2; }, 5000));
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Game"), QStringLiteral("New") }));
    EXPECT_EQ(library()->rowBuilds(), builds + 1);

    // Deleted in the file manager: goes the same way.
    QDir(desktop() + QStringLiteral("/Game.app")).removeRecursively();
    EXPECT_TRUE(waitUntil([&] { return rowNames() == QStringList { QStringLiteral("New") }; }, 5000));

    // While another panel is shown nothing is read; opening the Library reads the Desktop.
    QTest::mouseClick(view().tabBar()->tabs()[1], Qt::LeftButton);
    const int hidden = library()->desktopReads();
    packedApp(QStringLiteral("Later.app"));
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(library()->desktopReads(), hidden);
    showLibrary();
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Later"), QStringLiteral("New") }));
}

// Apps on the Desktop before the window opens, and background work on threads of its own, as
// in the window a user starts.
class LibraryAheadTest : public LibraryTest {
protected:
    void adjustServices(Services& services) override
    {
        services.startInBackground = {}; // the window's own runner
        packedApp(QStringLiteral("Alpha.app"));
        packedApp(QStringLiteral("Beta.app"));
    }
    // The panel made without anyone asking for it, with the rows it was filled with.
    LibraryPanel* madeAhead(int rows)
    {
        LibraryPanel* panel = nullptr;
        waitUntil(
            [&] {
                panel = view().findChild<LibraryPanel*>();
                return panel && panel->listModel()->rowCount() == rows;
            },
            5000);
        return panel && panel->listModel()->rowCount() == rows ? panel : nullptr;
    }
};

TEST_F(LibraryAheadTest, TheLibraryIsMadeAfterTheFirstFrameAndItsOpeningOnlyShowsTheRows)
{
    LibraryPanel* panel = madeAhead(2);
    ASSERT_NE(panel, nullptr);
    // Made and filled out of sight: the Pack panel is still the one shown, and the panel itself
    // has not read the Desktop.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(view().currentPanel(), static_cast<QWidget*>(view().packPanel()));
    EXPECT_EQ(panel->desktopReads(), 0);

    QSignalSpy resets(panel->listModel(), &QAbstractItemModel::modelReset);
    showLibrary();
    EXPECT_EQ(library(), panel);
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Alpha"), QStringLiteral("Beta") }));
    // The Desktop is as it was read: the rows made ahead are the ones shown.
    EXPECT_EQ(resets.size(), 0);
    EXPECT_TRUE(list()->isVisible());
    EXPECT_FALSE(library()->emptyText()->isVisible());
}

TEST_F(LibraryAheadTest, AnAppAddedOrRemovedAfterTheRowsWereMadeShowsAtTheOpening)
{
    ASSERT_NE(madeAhead(2), nullptr);
    packedApp(QStringLiteral("Gamma.app"));
    QDir(desktop() + QStringLiteral("/Alpha.app")).removeRecursively();
    showLibrary();
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Beta"), QStringLiteral("Gamma") }));

    // While another panel is shown the rows made once stay as they are; nothing is read.
    QTest::mouseClick(view().tabBar()->tabs()[1], Qt::LeftButton);
    const int reads = library()->desktopReads();
    QDir(desktop() + QStringLiteral("/Beta.app")).removeRecursively();
    waitUntil([] { return false; }, 400);
    EXPECT_EQ(library()->desktopReads(), reads);
    showLibrary();
    EXPECT_EQ(rowNames(), (QStringList { QStringLiteral("Gamma") }));
}

TEST_F(LibraryTest, ADesktopMadeAfterTheWindowOpenedIsWatchedToo)
{
    QDir(desktop()).removeRecursively();
    showLibrary();
    ASSERT_TRUE(rowNames().isEmpty());
    packedApp(QStringLiteral("First.app"));
    EXPECT_TRUE(waitUntil([&] { return rowNames() == QStringList { QStringLiteral("First") }; }, 5000));
    // Removed and made again: still watched.
    QDir(desktop()).removeRecursively();
    EXPECT_TRUE(waitUntil([&] { return rowNames().isEmpty(); }, 5000));
    packedApp(QStringLiteral("Again.app"));
    EXPECT_TRUE(waitUntil([&] { return rowNames() == QStringList { QStringLiteral("Again") }; }, 5000));
}

TEST_F(LibraryTest, ModelChangesSayWhatChanged)
{
    std::vector<ModelChanges> seen;
    QObject::connect(&model(), &PackerModel::changed, [&seen](ModelChanges what) { seen.push_back(what); });
    model().setHoverTab(1);
    model().setHoverDrop(true);
    model().setMode(Tab::Classic);
    model().setStatus(QStringLiteral("Told"));
    model().setAppName(QStringLiteral("Named"));
    model().setHoverTab(1); // the same value: not announced
    const std::vector<ModelChanges> expected { ModelChange::Hover, ModelChange::Hover, ModelChange::Mode,
        ModelChange::Status, ModelChange::Choice };
    EXPECT_EQ(seen, expected);
}

using SteamTest = UiTest;

TEST_F(SteamTest, EveryPressCallsLaunchSteam)
{
    // With Wine installed and a Steam launcher app on the Desktop, each launch opens that app:
    // the recorded opens count the calls.
    writeRecordingWine(tree().root() + QStringLiteral("/usr/bin/wine64"));
    const QString launcher = TestTree::makeDir(desktop() + QStringLiteral("/Steam Tolvan.app"));
    QTest::mouseClick(view().tabBar()->tabs()[2], Qt::LeftButton);
    ASSERT_EQ(view().currentPanel(), view().steamPanel());
    GoldButton* button = view().steamPanel()->steamButton();
    EXPECT_EQ(button->text(), QStringLiteral("Open Steam Tolvan.app"));

    QTest::mouseClick(button, Qt::LeftButton);
    QTest::mouseClick(button, Qt::LeftButton);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(opened(), (QStringList { launcher, launcher, launcher }));
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)..."));
}

TEST_F(SteamTest, HoverIsSharedWithThePackButton)
{
    QTest::mouseClick(view().tabBar()->tabs()[2], Qt::LeftButton);
    GoldButton* button = view().steamPanel()->steamButton();
    pointAt(button);
    EXPECT_TRUE(model().hoverBtn());
    settle();
    EXPECT_EQ(button->fade().progress(), 1.0);
    pointAway();
    EXPECT_FALSE(model().hoverBtn());
    settle();
    EXPECT_EQ(button->fade().progress(), 0.0);
}

} // namespace
} // namespace tolvan::test
