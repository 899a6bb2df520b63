// Installing through the window under real Wine: a real NSIS setup dropped on the Pack panel is
// offered for installing, installs, packs its first program, and offers the other one for an
// app of its own.

#include "uitest.h"

#include "dropzone.h"
#include "goldbutton.h"
#include "packpanel.h"

#include "packer/bundleformat.h"

#include "support/eventwait.h"
#include "support/realparts.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace tolvan::test {
namespace {

class InstallWindow : public UiTest {
protected:
    void adjustServices(Services& services) override { services.startInBackground = startDetachedThread(); }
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
    ASSERT_TRUE(waitUntil([&] { return !model().isInstalling() && !model().isPacking(); }, 5 * 60 * 1000))
        << model().status().toStdString();
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game.app on Desktop!"));
    EXPECT_FALSE(panel->stopButton()->isVisible());
    ASSERT_TRUE(panel->installedList()->isVisible());
    const QList<QCheckBox*> ticks = panel->installedList()->findChildren<QCheckBox*>();
    ASSERT_EQ(ticks.size(), 1);
    EXPECT_EQ(ticks.first()->text(), QStringLiteral("Level Editor"));
    ticks.first()->setChecked(true);
    QTest::mouseClick(panel->addLaunchersButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 60000));
    EXPECT_EQ(model().status(), QStringLiteral("Packed Game - Level Editor.app on Desktop!"));
    const std::optional<LauncherValues> editor = parseLauncherScript(
        TestTree::readFile(desktop() + QStringLiteral("/Game - Level Editor.app/Contents/MacOS/launcher")));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->arguments, QStringList { QStringLiteral("--editor") });
    EXPECT_EQ(
        editor->prefixPath, tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Game"));
    runProgram(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") }, nullptr, 30000,
        { QStringLiteral("WINEPREFIX=") + editor->prefixPath });
}

} // namespace
} // namespace tolvan::test
