// The window as a whole: what it opens on, the tab bar, which panel each mode shows, the model
// it keeps through redraws, and the keyboard.
#include "uitest.h"

#include "applicationicon.h"
#include "dropzone.h"
#include "goldbutton.h"
#include "librarypanel.h"
#include "packpanel.h"
#include "platformtexts.h"
#include "steampanel.h"
#include "tabbar.h"
#include "theme.h"

#include "support/eventwait.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tolvan::test {
namespace {

using WindowTest = UiTest;

// Points inside a tab that only the fill covers, and on its top border.
QPoint fillPoint(TabButton* tab)
{
    return { 8, tab->height() / 2 };
}
QPoint borderPoint(TabButton* tab)
{
    return { tab->width() / 2, 0 };
}

TEST_F(WindowTest, OpensOnDx12MetalWithThePackPanelAndReady)
{
    EXPECT_EQ(view().minimumSize(), QSize(780, 540));
    EXPECT_EQ(model().mode(), Tab::Dx12Metal);
    EXPECT_EQ(view().currentPanel(), view().packPanel());
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Ready"));
    EXPECT_EQ(ContentView::tabs(),
        (QStringList { QStringLiteral("Classic"), QStringLiteral("DX12 Metal"), QStringLiteral("Steam Online"),
            QStringLiteral("Library") }));
    EXPECT_EQ(view().packPanel()->dropZone()->title(), QStringLiteral("Drop .exe file here"));
    EXPECT_EQ(view().packPanel()->dropZone()->modeLabel(), QStringLiteral("DX12 + Metal"));

    // Gold on olive for the selected tab, gray on dark for the others, on the dark window.
    const QList<TabButton*>& tabs = view().tabBar()->tabs();
    for (TabButton* tab : tabs) {
        SCOPED_TRACE(tab->text().toStdString());
        const bool selected = tab->index() == 1;
        EXPECT_EQ(tab->isSelected(), selected);
        expectPixel(tab, fillPoint(tab), selected ? theme::tabFillSelected : theme::tabFill);
        expectPixel(tab, borderPoint(tab),
            over(selected ? theme::tabBorderSelected : theme::tabBorder,
                selected ? theme::tabFillSelected : theme::tabFill));
    }
    expectPixel(&view(), QPoint(4, 4), theme::windowBackground, 1);
}

TEST_F(WindowTest, ClickingATabSelectsItsModeAndPanel)
{
    model().setAppName(QStringLiteral("Kept"));
    struct Case {
        int tab;
        QWidget* panel;
    };
    const Case cases[] = { { 0, view().packPanel() }, { 2, view().steamPanel() }, { 3, view().libraryPanel() },
        { 1, view().packPanel() }, { 1, view().packPanel() }, { 3, view().libraryPanel() }, { 0, view().packPanel() } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        TabButton* tab = view().tabBar()->tabs()[c.tab];
        QTest::mouseClick(tab, Qt::LeftButton);
        EXPECT_EQ(model().mode(), static_cast<Tab>(c.tab));
        EXPECT_EQ(view().currentPanel(), c.panel);
        // Clicking the selected tab again must not unselect it.
        for (TabButton* t : view().tabBar()->tabs())
            EXPECT_EQ(t->isSelected(), t->index() == c.tab);
    }
    EXPECT_EQ(view().packPanel()->dropZone()->modeLabel(), QStringLiteral("Classic Mode"));
    EXPECT_EQ(view().packPanel()->nameField()->text(), QStringLiteral("Kept"));
}

TEST_F(WindowTest, TabColoursFollowSelectionAndHover)
{
    struct Case {
        bool selected;
        bool hovered;
        QColor text, fill, border;
    };
    const Case table[] = {
        { true, false, theme::rgb(0.92, 0.78, 0.28), theme::rgb(0.25, 0.22, 0.13), theme::rgb(0.72, 0.60, 0.20) },
        { true, true, theme::rgb(0.92, 0.78, 0.28), theme::rgb(0.25, 0.22, 0.13), theme::white(0.55) },
        { false, true, theme::white(0.85), theme::white(0.16), theme::white(0.55) },
        { false, false, theme::white(0.85), theme::rgb(0.17, 0.17, 0.18), theme::white(0.08) },
    };
    for (const Case& c : table) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << " hovered " << c.hovered);
        const TabColours colours = tabColours(c.selected, c.hovered);
        EXPECT_EQ(colours.text, c.text);
        EXPECT_EQ(colours.fill, c.fill);
        EXPECT_EQ(colours.border, c.border);

        // And on screen, with the pointer really over the tab: Classic, selected or not.
        model().setMode(c.selected ? Tab::Classic : Tab::SteamOnline);
        TabButton* tab = view().tabBar()->tabs()[0];
        if (c.hovered)
            pointAt(tab);
        else
            pointAway();
        EXPECT_EQ(model().hoverTab(), c.hovered ? std::optional<int>(0) : std::nullopt);
        settle();
        const QColor fill = over(c.fill, theme::windowBackground);
        expectPixel(tab, fillPoint(tab), fill);
        expectPixel(tab, borderPoint(tab), over(c.border, fill));
    }
}

TEST_F(WindowTest, HoverFadesInAndLeavingAlwaysClears)
{
    TabButton* classic = view().tabBar()->tabs()[0];
    pointAt(classic);
    ASSERT_EQ(model().hoverTab(), 0);
    // The model has its new value at once; the colours start their fade from where they were.
    EXPECT_TRUE(classic->fade().isRunning());
    EXPECT_LT(classic->fade().progress(), 1.0);
    settle();
    EXPECT_FALSE(classic->fade().isRunning());
    EXPECT_EQ(classic->fade().progress(), 1.0);

    // Something else names another tab; leaving Classic clears it all the same.
    model().setHoverTab(3);
    pointAway();
    EXPECT_EQ(model().hoverTab(), std::nullopt);
}

TEST_F(WindowTest, AModeOutsideTheTabsShowsTheLibraryWithNoTabSelected)
{
    for (const int mode : { 4, -1, 99 }) {
        SCOPED_TRACE(mode);
        model().setMode(static_cast<Tab>(mode));
        EXPECT_EQ(view().currentPanel(), view().libraryPanel());
        for (TabButton* tab : view().tabBar()->tabs()) {
            EXPECT_FALSE(tab->isSelected());
            expectPixel(tab, fillPoint(tab), theme::tabFill);
        }
    }
}

TEST_F(WindowTest, StatusLineShowsTheStatusVerbatim)
{
    for (const QString& status : { QStringLiteral("Packed <b>Game</b>.app on Desktop!"), QStringLiteral("Ready") }) {
        model().setStatus(status);
        EXPECT_EQ(view().statusLine()->text(), status);
        EXPECT_EQ(view().statusLine()->textFormat(), Qt::PlainText);
    }
}

TEST_F(WindowTest, TheModelSurvivesRedrawsAndPanelChanges)
{
    PackerModel* const store = view().store();
    view().packPanel()->nameField()->setFocus();
    QTest::keyClicks(view().packPanel()->nameField(), QStringLiteral("My Game"));
    EXPECT_EQ(model().appName(), QStringLiteral("My Game"));
    model().setExeURL(QUrl::fromLocalFile(tree().base() + QStringLiteral("/Game.exe")));

    for (TabButton* tab : view().tabBar()->tabs()) {
        QTest::mouseClick(tab, Qt::LeftButton);
        view().repaint();
    }
    model().setStatus(QStringLiteral("Something happened"));
    view().resize(1200, 900);
    view().repaint();
    QTest::mouseClick(view().tabBar()->tabs()[1], Qt::LeftButton);

    EXPECT_EQ(view().store(), store);
    EXPECT_EQ(view().packPanel()->nameField()->text(), QStringLiteral("My Game"));
    EXPECT_EQ(view().packPanel()->dropZone()->title(), QStringLiteral("Game.exe"));
}

TEST_F(WindowTest, OnlyThePanelAreaGrowsWithTheWindow)
{
    const int tabHeight = view().tabBar()->height();
    const int statusHeight = view().statusLine()->height();
    const int panelHeight = view().currentPanel()->height();
    view().resize(1000, 800);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().tabBar()->height(), tabHeight);
    EXPECT_EQ(view().statusLine()->height(), statusHeight);
    EXPECT_EQ(view().currentPanel()->height(), panelHeight + 200);
    const QList<TabButton*>& tabs = view().tabBar()->tabs();
    for (TabButton* tab : tabs)
        EXPECT_LE(std::abs(tab->width() - tabs[0]->width()), 1);
}

TEST_F(WindowTest, EveryControlIsReachableByTabAndNamed)
{
    view().activateWindow();
    view().tabBar()->tabs()[0]->setFocus(Qt::TabFocusReason);
    QList<QWidget*> reached;
    for (int i = 0; i < 8; ++i) {
        reached << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const QList<TabButton*>& tabs = view().tabBar()->tabs();
    const QList<QWidget*> expected { tabs[0], tabs[1], tabs[2], tabs[3], view().packPanel()->dropZone(),
        view().packPanel()->chooseFolderButton(), view().packPanel()->nameField(), view().packPanel()->packButton() };
    EXPECT_EQ(reached, expected);
    for (QWidget* w : expected) {
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
        EXPECT_EQ(w->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    }
    EXPECT_EQ(view().packPanel()->dropZone()->accessibleName(), QStringLiteral("Drop .exe file here"));
    EXPECT_FALSE(view().steamPanel()->steamButton()->accessibleName().isEmpty());
}

TEST_F(WindowTest, TabsAndButtonsWorkFromTheKeyboard)
{
    struct Case {
        int tab;
        Qt::Key key;
    };
    for (const Case& c : { Case { 0, Qt::Key_Space }, Case { 3, Qt::Key_Return }, Case { 2, Qt::Key_Enter } }) {
        SCOPED_TRACE(c.tab);
        TabButton* tab = view().tabBar()->tabs()[c.tab];
        tab->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tab, c.key);
        EXPECT_EQ(model().mode(), static_cast<Tab>(c.tab));
    }

    model().setMode(Tab::Dx12Metal);
    picker().next = tree().base() + QStringLiteral("/Setup.exe");
    DropZone* zone = view().packPanel()->dropZone();
    zone->setFocus(Qt::TabFocusReason);
    QTest::keyClick(zone, Qt::Key_Space);
    EXPECT_EQ(picker().calls, 1);
    EXPECT_EQ(model().appName(), QStringLiteral("Setup"));

    model().setExeURL({});
    GoldButton* pack = view().packPanel()->packButton();
    pack->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pack, Qt::Key_Return);
    EXPECT_EQ(model().status(), QStringLiteral("Choose an .exe file first"));
}

// Records whether the application had a window icon when the watched window first painted.
class FirstPaintWitness final : public QObject {
public:
    std::optional<bool> iconAtFirstPaint;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !iconAtFirstPaint)
            iconAtFirstPaint = !QApplication::windowIcon().isNull();
        return QObject::eventFilter(watched, event);
    }
};

TEST(WindowIconTest, ArrivesJustAfterTheFirstFrame)
{
    QApplication::setWindowIcon(QIcon());
    QWidget window;
    window.resize(300, 200);
    setWindowIconAfterFirstFrame(window);
    FirstPaintWitness witness;
    window.installEventFilter(&witness);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QApplication::windowIcon().isNull());

    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    waitUntil([] { return !QApplication::windowIcon().isNull(); }, 5000);

    ASSERT_TRUE(witness.iconAtFirstPaint.has_value());
    EXPECT_FALSE(*witness.iconAtFirstPaint);
    ASSERT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.windowIcon().pixmap(48).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
        appIconImage(48));
    QApplication::setWindowIcon(QIcon());
}

// The texts that depend on the system, from their one table: a macOS build keeps its own words,
// a Linux build says nothing of macOS or Apple Silicon, each mode is described on both, and the
// window shows the table of the system it was built for.
TEST(PlatformTexts, EachSystemSaysWhatIsTrueThere)
{
    const PlatformTexts mac = platformTexts(HostPlatform::MacOS);
    EXPECT_EQ(mac.subtitle, QStringLiteral("Native macOS Wrapper"));
    EXPECT_EQ(mac.steamLine, QStringLiteral("Run Counter-Strike 2 and 64-bit Steam games directly on Apple Silicon."));
    const PlatformTexts onLinux = platformTexts(HostPlatform::Linux);
    EXPECT_EQ(onLinux.subtitle, QStringLiteral("Windows programs as Linux apps"));
    EXPECT_TRUE(onLinux.steamLine.contains(QStringLiteral("under Wine")));
    for (const QString& text : { onLinux.subtitle, onLinux.steamLine, onLinux.modes[0], onLinux.modes[1],
             onLinux.modes[2], onLinux.modes[3] }) {
        EXPECT_FALSE(text.contains(QStringLiteral("macOS"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Apple"))) << text.toStdString();
    }
    // What DX12 Metal sets that Linux has not is said to do nothing there.
    EXPECT_TRUE(onLinux.modes[1].contains(QStringLiteral("do nothing on Linux")));
    for (const PlatformTexts* texts : { &mac, &onLinux }) {
        for (const QString& mode : texts->modes)
            EXPECT_FALSE(mode.isEmpty());
    }
    EXPECT_EQ(hostTexts().subtitle, platformTexts(hostPlatform()).subtitle);
}

TEST_F(WindowTest, ShowsTheTextsOfItsSystem)
{
    // The Steam panel is made when it is first shown.
    model().setMode(Tab::SteamOnline);
    QCoreApplication::processEvents();
    QStringList shown;
    for (const QLabel* label : view().findChildren<QLabel*>())
        shown << label->text();
    EXPECT_TRUE(shown.contains(hostTexts().subtitle));
    EXPECT_TRUE(shown.contains(hostTexts().steamLine));
    const QList<TabButton*> tabs = view().tabBar()->tabs();
    ASSERT_EQ(tabs.size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(tabs[i]->toolTip(), hostTexts().modes[i]);
        EXPECT_EQ(tabs[i]->accessibleDescription(), hostTexts().modes[i]);
    }
}

} // namespace
} // namespace tolvan::test
