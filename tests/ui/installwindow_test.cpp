// Installing through the window under real Wine: a real NSIS setup dropped on the Pack panel is
// offered for installing and installs; the user then picks which program the app starts and
// gives the other one an app of its own, named by hand.

#include "uitest.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "installchoice.h"
#include "packpanel.h"

#include "packer/bundleformat.h"

#include "support/eventwait.h"
#include "support/realparts.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>

namespace tolvan::test {
namespace {

class InstallWindow : public UiTest {
protected:
    void adjustServices(Services& services) override { services.startInBackground = {}; }
};

TEST_F(InstallWindow, ASetupDroppedOnThePanelIsInstalledAndItsProgramsOffered)
{
    if (realWine().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("makensis")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "Wine, makensis or MinGW is not installed";
    QString error;
    const QString folder = tree().base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    const QString body = QStringLiteral("SetOutPath \"$INSTDIR\"\nFile \"") + folder
        + QStringLiteral("/Game.exe\"\nFile \"") + folder
        + QStringLiteral(
            "/helper.dll\"\nCreateDirectory \"$SMPROGRAMS\\Game\"\n"
            "CreateShortcut \"$SMPROGRAMS\\Game\\Game.lnk\" \"$INSTDIR\\Game.exe\" \"--play\"\n"
            "CreateShortcut \"$SMPROGRAMS\\Game\\Level Editor.lnk\" \"$INSTDIR\\Game.exe\" \"--editor\"\n");
    const QString setup = buildNsisInstaller(
        tree().base() + QStringLiteral("/GameSetup.exe"), body, QStringLiteral("amd64-unicode"), &error);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    writeWineWrapper(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine"));

    PackPanel* panel = view().packPanel();
    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(setup) });
    const QPoint at = panel->dropZone()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->dropZone(), &enter);
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(panel->dropZone(), &dropped);
    ASSERT_TRUE(waitUntil([&] { return panel->installBox() && panel->installBox()->isVisible(); }, 20000));
    EXPECT_TRUE(panel->installBox()->isChecked());
    EXPECT_EQ(panel->installBox()->text(), QStringLiteral("Install it (NSIS setup)"));
    EXPECT_EQ(panel->packButton()->text(), QStringLiteral("Install → .app"));
    EXPECT_TRUE(!panel->folderBox() || !panel->folderBox()->isVisible());
    // The user may say otherwise: unticked, it is packed like any program.
    panel->installBox()->click();
    EXPECT_EQ(panel->packButton()->text(), QStringLiteral("Pack .exe → .app"));
    EXPECT_TRUE(panel->folderBox()->isVisible());
    panel->installBox()->click();
    EXPECT_EQ(panel->packButton()->text(), QStringLiteral("Install → .app"));

    model().setAppName(QStringLiteral("Game"));
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    EXPECT_EQ(model().status(), QStringLiteral("Installing Game..."));
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_TRUE(panel->installRow()->isVisible());
    EXPECT_FALSE(panel->packButton()->isEnabled());
    // Two programs: the user chooses before anything is packed.
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 5 * 60 * 1000))
        << model().status().toStdString();
    EXPECT_FALSE(panel->stopButton()->isVisible());
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Game.app")));
    InstallChoice* choice = panel->installChoice();
    ASSERT_EQ(choice->mainButtons().size(), 2);
    EXPECT_EQ(choice->mainButtons().at(0)->text(), QStringLiteral("Game"));
    EXPECT_EQ(choice->mainButtons().at(1)->text(), QStringLiteral("Level Editor"));
    EXPECT_TRUE(choice->mainButtons().at(0)->isChecked());
    // The Level Editor becomes the main app; the game gets an app named by the user.
    QTest::mouseClick(choice->mainButtons().at(1), Qt::LeftButton);
    choice->appBoxes().at(0)->click();
    choice->nameFields().at(0)->selectAll();
    QTest::keyClicks(choice->nameFields().at(0), QStringLiteral("Game Player"));
    QTest::mouseClick(choice->packButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil(
        [&] { return !model().isPacking() && QFileInfo::exists(desktop() + QStringLiteral("/Game Player.app")); },
        60000))
        << model().status().toStdString();
    const auto launcherOf = [&](const QString& app) {
        return parseLauncherScript(
            TestTree::readFile(desktop() + QLatin1Char('/') + app + QStringLiteral(".app/Contents/MacOS/launcher")));
    };
    const std::optional<LauncherValues> editor = launcherOf(QStringLiteral("Game"));
    const std::optional<LauncherValues> player = launcherOf(QStringLiteral("Game Player"));
    ASSERT_TRUE(editor && player);
    EXPECT_EQ(editor->arguments, QStringList { QStringLiteral("--editor") });
    EXPECT_EQ(player->arguments, QStringList { QStringLiteral("--play") });
    EXPECT_EQ(
        editor->prefixPath, tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Game"));
    EXPECT_EQ(player->prefixPath, editor->prefixPath);
    runProgram(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") }, nullptr, 30000,
        { QStringLiteral("WINEPREFIX=") + editor->prefixPath });
}

} // namespace
} // namespace tolvan::test
