// The Library panel (listing, rescanning, launching) and the Steam panel's button.
#include "uitest.h"

#include "goldbutton.h"
#include "librarypanel.h"
#include "realparts.h"
#include "steampanel.h"
#include "tabbar.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace tolvan::test {
namespace {

class LibraryTest : public UiTest {
protected:
    LibraryPanel* library() { return view().libraryPanel(); }
    void showLibrary()
    {
        QTest::mouseClick(view().tabBar()->tabs()[3], Qt::LeftButton);
        // New rows are laid out, and the scroll area resized to them, in later turns of the loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    QStringList rowNames()
    {
        QStringList names;
        for (QLabel* label : library()->findChildren<QLabel*>(QStringLiteral("rowName")))
            names << label->text();
        names.sort();
        return names;
    }
};

TEST_F(LibraryTest, EmptyDesktopSaysSo)
{
    for (const bool withDesktop : {true, false}) {
        SCOPED_TRACE(withDesktop);
        if (!withDesktop)
            QDir(desktop()).removeRecursively();
        showLibrary();
        EXPECT_TRUE(library()->emptyText()->isVisible());
        EXPECT_EQ(library()->emptyText()->text(), QStringLiteral("No packed .app bundles on Desktop yet"));
        EXPECT_TRUE(library()->launchButtons().isEmpty());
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
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Game")});
    const QList<QPushButton*> buttons = library()->launchButtons();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Launch"));
    EXPECT_EQ(buttons[0]->accessibleName(), QStringLiteral("Launch Game"));
    // The button sits at the right edge of its row.
    QWidget* row = buttons[0]->parentWidget();
    EXPECT_NEAR(buttons[0]->geometry().right(), row->width() - 1 - 10, 1);

    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(opened(), QStringList{game});
    EXPECT_EQ(model().mode(), Mode::Library);
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));

    // From the keyboard as well.
    buttons[0]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(buttons[0], Qt::Key_Space);
    EXPECT_EQ(opened().size(), 2);
    QTest::keyClick(buttons[0], Qt::Key_Return);
    QTest::keyClick(buttons[0], Qt::Key_Enter);
    EXPECT_EQ(opened().size(), 4);
}

TEST_F(LibraryTest, ManyAppsScrollInsideTheCard)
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
    QScrollBar* bar = library()->scrollArea()->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_GT(bar->maximum(), 0);
    // Rows are 8 apart, whatever their order.
    QList<int> tops;
    for (QPushButton* b : library()->launchButtons())
        tops << b->parentWidget()->geometry().top();
    std::sort(tops.begin(), tops.end());
    const int rowHeight = library()->launchButtons()[0]->parentWidget()->height();
    for (qsizetype i = 1; i < tops.size(); ++i)
        EXPECT_EQ(tops[i] - tops[i - 1], rowHeight + 8);

    bar->setValue(bar->maximum());
    QPushButton* last = nullptr;
    for (QPushButton* b : library()->launchButtons())
        if (!last || b->parentWidget()->y() > last->parentWidget()->y())
            last = b;
    ASSERT_NE(last, nullptr);
    const QPoint inViewport = last->mapTo(library()->scrollArea()->viewport(), QPoint(0, 0));
    EXPECT_TRUE(library()->scrollArea()->viewport()->rect().contains(inViewport));
    QTest::mouseClick(last, Qt::LeftButton);
    EXPECT_EQ(opened().size(), 1);
}

TEST_F(LibraryTest, RescansOnEveryChangeButRebuildsOnlyWhenTheListChanges)
{
    packedApp(QStringLiteral("Game.app"));
    showLibrary();
    const int builds = library()->rowBuilds();

    // Hovering a tab is a model change: the Desktop is read again, the rows stay.
    model().setHoverTab(0);
    model().setHoverTab(std::nullopt);
    EXPECT_EQ(library()->rowBuilds(), builds);

    // Added behind the window's back: listed at the next change.
    packedApp(QStringLiteral("New.app"));
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Game")});
    model().setHoverTab(2);
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Game"), QStringLiteral("New")}));
    EXPECT_EQ(library()->rowBuilds(), builds + 1);

    // Deleted in the file manager: stays until the next change, then goes.
    QDir(desktop() + QStringLiteral("/Game.app")).removeRecursively();
    EXPECT_EQ(rowNames().size(), 2);
    model().setHoverTab(std::nullopt);
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("New")});

    // While another panel is shown nothing is read; opening the Library reads the Desktop.
    QTest::mouseClick(view().tabBar()->tabs()[1], Qt::LeftButton);
    const int hidden = library()->rowBuilds();
    packedApp(QStringLiteral("Later.app"));
    model().setHoverTab(1);
    EXPECT_EQ(library()->rowBuilds(), hidden);
    showLibrary();
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Later"), QStringLiteral("New")}));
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
    EXPECT_EQ(opened(), (QStringList{launcher, launcher, launcher}));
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

}  // namespace
}  // namespace tolvan::test
