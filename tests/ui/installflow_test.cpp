// Installing from the window with a stand-in Wine whose "installer" puts two programs into the
// prefix when the test lets it: the install as it runs (busy, its lines, Stop, nothing else to
// press), the choice of programs before anything is packed, Cancel, and a close while it runs.

#include "uitest.h"

#include "contentview.h"
#include "dropzone.h"
#include "goldbutton.h"
#include "installchoice.h"
#include "librarymodel.h"
#include "librarypanel.h"
#include "libraryview.h"
#include "packpanel.h"
#include "windowraiser.h"

#include "packer/bundleformat.h"
#include "packer/bundlereader.h"

#include "support/eventwait.h"
#include "support/processio.h"
#include "support/realparts.h"
#include "support/smallprogram.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

namespace tolvan::test {
namespace {

class InstallFlow : public UiTest {
protected:
    void adjustServices(Services& services) override { services.startInBackground = {}; }

    QString prefixes() const
    {
        return tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    }
    QString engine() const
    {
        return tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine");
    }
    // What the stand-in installer installs, twice: the smallest file taken for a Windows program.
    QString program() const
    {
        const QString path = tree().base() + QStringLiteral("/program.exe");
        if (!QFileInfo::exists(path))
            TestTree::writeFile(path, smallWindowsProgram());
        return path;
    }
    // The flag file that lets the stand-in installer go on.
    QString goAhead() const { return tree().base() + QStringLiteral("/go"); }

    // A stand-in Wine: as an installer it waits for goAhead(), then installs Sketchpad.exe and
    // LevelEditor.exe and ends; its wineserver -k ends an installer that still waits.
    void writeStandInWine()
    {
        const QString wine = TestTree::writeFile(engine(),
            "#!/bin/bash\n"
            "case \"$*\" in *tolvan-setup*) ;; *) exit 0 ;; esac\n"
            "echo $$ > \"$WINEPREFIX/installer.pid\"\n"
            "while [ ! -e \""
                + goAhead().toUtf8()
                + "\" ]; do sleep 0.1; done\n"
                  "dir=\"$WINEPREFIX/drive_c/Program Files/Sketchpad\"\n"
                  "mkdir -p \"$dir\"\n"
                  "cp \""
                + program().toUtf8()
                + "\" \"$dir/Sketchpad.exe\"\n"
                  "cp \""
                + program().toUtf8()
                + "\" \"$dir/LevelEditor.exe\"\n"
                  "exit 0\n",
            0755);
        writeInstallerStoppingWineserver(QFileInfo(wine).path());
    }

    // Picks SketchpadSetup.exe (an NSIS setup by its bytes) and waits until the panel offers to
    // install it. The prefix is one Wine has made already, so no template is made from the stand-in.
    PackPanel* chooseSetup()
    {
        writeStandInWine();
        QByteArray bytes = smallWindowsProgram();
        bytes.append(QByteArray(512 - bytes.size() % 512, '\0'));
        bytes.append(QByteArray::fromHex("efbeadde") + "NullsoftInst");
        bytes.append(QByteArray(64, '\0'));
        const QString setup = TestTree::writeFile(tree().base() + QStringLiteral("/SketchpadSetup.exe"), bytes);
        TestTree::writeFile(prefixes() + QStringLiteral("/Sketchpad/system.reg"), "WINE REGISTRY Version 2\n");
        picker().next = setup;
        PackPanel* panel = view().packPanel();
        QTest::mouseClick(panel->dropZone(), Qt::LeftButton);
        EXPECT_TRUE(waitUntil([&] { return panel->installBox() && panel->installBox()->isVisible(); }, 20000));
        return panel;
    }

    // Starts the install from the gold button and waits until the stand-in installer runs.
    void install(PackPanel* panel)
    {
        QTest::mouseClick(panel->packButton(), Qt::LeftButton);
        ASSERT_TRUE(model().isInstalling()) << model().status().toStdString();
        ASSERT_TRUE(waitForFile(prefixes() + QStringLiteral("/Sketchpad/installer.pid"), 30000));
    }

    static QString startedProgram(const QString& bundle)
    {
        const std::optional<LauncherValues> launcher
            = parseLauncherScript(TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")));
        return launcher ? QFileInfo(launcher->executableCopyPath).fileName() : QString();
    }
};

TEST_F(InstallFlow, TheInstallShowsItsStateAndTheUserChoosesWhatIsPacked)
{
    PackPanel* panel = chooseSetup();
    // Named for what it installs, not for the setup.
    EXPECT_EQ(panel->nameField()->text(), QStringLiteral("Sketchpad"));
    // Nothing says the setup itself would be packed, unless the user unticks Install it.
    EXPECT_FALSE(panel->planLabel()->isVisible());
    panel->installBox()->click();
    EXPECT_TRUE(panel->planLabel()->isVisible());
    EXPECT_EQ(panel->planLabel()->text(), QStringLiteral("SketchpadSetup.exe alone"));
    panel->installBox()->click();
    EXPECT_FALSE(panel->planLabel()->isVisible());
    install(panel);

    // While it runs: what to do, for how long, and Stop; nothing else starts a job.
    EXPECT_TRUE(panel->installRow()->isVisible());
    EXPECT_EQ(panel->busyIndicator()->maximum(), 0); // busy, not a fraction
    EXPECT_EQ(panel->installLine()->text(),
        QStringLiteral("Finish the installer's window; TolvanPacker packs what it installs when it ends"));
    EXPECT_TRUE(panel->stopButton()->isVisible());
    EXPECT_TRUE(panel->stopButton()->isEnabled());
    // Offscreen, no window manager can bring the installer's window forward.
    EXPECT_FALSE(panel->showInstallerButton()->isVisible());
    for (QWidget* control : { static_cast<QWidget*>(panel->packButton()), static_cast<QWidget*>(panel->dropZone()),
             static_cast<QWidget*>(panel->nameField()), static_cast<QWidget*>(panel->installBox()),
             static_cast<QWidget*>(panel->chooseFolderButton()) })
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(waitUntil([&] { return panel->elapsedLabel()->text() == QStringLiteral("0:01"); }, 3000))
        << panel->elapsedLabel()->text().toStdString();
    // Pressing the disabled button does not start a second install.
    QTest::mouseClick(panel->packButton(), Qt::LeftButton);
    EXPECT_TRUE(model().isInstalling());

    TestTree::writeFile(goAhead(), "");
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 30000))
        << model().status().toStdString();
    EXPECT_FALSE(panel->installRow()->isVisible());
    EXPECT_TRUE(QDir(desktop()).isEmpty()); // nothing is packed before the answer
    EXPECT_FALSE(panel->packButton()->isEnabled()); // the choice's own Pack answers it
    InstallChoice* choice = panel->installChoice();
    ASSERT_EQ(choice->mainButtons().size(), 2);
    QStringList programs;
    for (QRadioButton* main : choice->mainButtons())
        programs << main->text();
    programs.sort();
    EXPECT_EQ(programs, (QStringList { QStringLiteral("LevelEditor"), QStringLiteral("Sketchpad") }));
    const auto row = [&](const QString& name) {
        return int(choice->mainButtons().indexOf(*std::find_if(choice->mainButtons().cbegin(),
            choice->mainButtons().cend(), [&](QRadioButton* b) { return b->text() == name; })));
    };
    const int sketchpad = row(QStringLiteral("Sketchpad"));
    const int editor = row(QStringLiteral("LevelEditor"));
    // The main one is chosen, the other has a default name and no app until ticked.
    const int main = choice->mainButtons().at(sketchpad)->isChecked() ? sketchpad : editor;
    const int other = main == sketchpad ? editor : sketchpad;
    EXPECT_TRUE(choice->mainButtons().at(main)->isChecked());
    EXPECT_EQ(choice->nameFields().at(main)->text(), QStringLiteral("Sketchpad"));
    EXPECT_FALSE(choice->appBoxes().at(other)->isChecked());
    for (QRadioButton* each : choice->mainButtons())
        EXPECT_FALSE(each->accessibleName().isEmpty());

    // The user makes the Level Editor the main app and gives Sketchpad an app named by hand. As
    // main, Sketchpad's box is ticked and fixed; once it is not, it has no app until ticked.
    QTest::mouseClick(choice->mainButtons().at(sketchpad), Qt::LeftButton);
    EXPECT_TRUE(choice->appBoxes().at(sketchpad)->isChecked());
    EXPECT_FALSE(choice->appBoxes().at(sketchpad)->isEnabled());
    QTest::mouseClick(choice->mainButtons().at(editor), Qt::LeftButton);
    EXPECT_FALSE(choice->appBoxes().at(sketchpad)->isChecked());
    EXPECT_TRUE(choice->appBoxes().at(sketchpad)->isEnabled());
    EXPECT_FALSE(choice->nameFields().at(sketchpad)->isEnabled());
    EXPECT_EQ(choice->nameFields().at(editor)->text(), QStringLiteral("Sketchpad"));
    EXPECT_EQ(choice->nameFields().at(sketchpad)->text(), QStringLiteral("Sketchpad - Sketchpad"));
    choice->appBoxes().at(sketchpad)->click();
    choice->nameFields().at(sketchpad)->selectAll();
    QTest::keyClicks(choice->nameFields().at(sketchpad), QStringLiteral("Sketch Tool"));
    choice->packButton()->setFocus();
    QTest::keyClick(choice->packButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil(
        [&] { return !model().isPacking() && QFileInfo::exists(desktop() + QStringLiteral("/Sketch Tool.app")); },
        30000))
        << model().status().toStdString();
    EXPECT_EQ(startedProgram(desktop() + QStringLiteral("/Sketchpad.app")), QStringLiteral("LevelEditor.exe"));
    EXPECT_EQ(startedProgram(desktop() + QStringLiteral("/Sketch Tool.app")), QStringLiteral("Sketchpad.exe"));
    // The focus is on the new app's row, not on the button that would install again.
    ASSERT_TRUE(waitUntil(
        [&] { return model().mode() == Tab::Library && view().libraryPanel()->listView()->hasFocus(); }, 5000));
    EXPECT_EQ(view().libraryPanel()->listView()->currentIndex().data(LibraryModel::BundlePathRole).toString(),
        desktop() + QStringLiteral("/Sketchpad.app"));
}

TEST_F(InstallFlow, CancelPacksNothingAndKeepsThePrefix)
{
    PackPanel* panel = chooseSetup();
    TestTree::writeFile(goAhead(), "");
    install(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 30000))
        << model().status().toStdString();
    QTest::mouseClick(panel->installChoice()->cancelButton(), Qt::LeftButton);
    EXPECT_FALSE(panel->installChoice()->isVisible());
    EXPECT_TRUE(panel->packButton()->isEnabled());
    const QString prefix = prefixes() + QStringLiteral("/Sketchpad");
    EXPECT_EQ(model().status(),
        QStringLiteral("Installed Sketchpad, nothing packed (its Wine prefix is kept: ") + prefix
            + QStringLiteral("; tolvanpack programs lists what it holds)"));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/Program Files/Sketchpad/LevelEditor.exe")).isFile());
    EXPECT_TRUE(QDir(desktop()).isEmpty());
}

TEST_F(InstallFlow, ANameGivenTwiceIsRefusedAndTheChoiceWaits)
{
    PackPanel* panel = chooseSetup();
    TestTree::writeFile(goAhead(), "");
    install(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 30000));
    InstallChoice* choice = panel->installChoice();
    for (QCheckBox* box : choice->appBoxes()) {
        if (!box->isChecked())
            box->click();
    }
    for (QLineEdit* name : choice->nameFields())
        name->setText(QStringLiteral("Same"));
    choice->packButton()->click();
    EXPECT_TRUE(choice->isVisible());
    EXPECT_TRUE(choice->problemLabel()->isVisible());
    EXPECT_EQ(choice->problemLabel()->text(), QStringLiteral("Nothing was packed: two apps would be named Same"));
    EXPECT_TRUE(model().pendingChoice().has_value());
    EXPECT_TRUE(QDir(desktop()).isEmpty());
}

// A close while the installer runs asks; "Keep installing" is the default and changes nothing;
// "Stop the install and quit" ends the installer, and the window closes once it has ended.
TEST_F(InstallFlow, ClosingDuringAnInstallAsks)
{
    PackPanel* panel = chooseSetup();
    install(panel);
    view().close();
    QPointer<QMessageBox> asked = view().closeDialog();
    ASSERT_TRUE(asked);
    EXPECT_TRUE(view().isVisible());
    QAbstractButton* keep = nullptr;
    QAbstractButton* stop = nullptr;
    for (QAbstractButton* button : asked->buttons()) {
        if (button->text() == QStringLiteral("Keep installing"))
            keep = button;
        if (button->text() == QStringLiteral("Stop the install and quit"))
            stop = button;
    }
    ASSERT_TRUE(keep && stop);
    EXPECT_EQ(asked->defaultButton(), keep);
    keep->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view().isVisible());
    EXPECT_TRUE(model().isInstalling());

    view().close();
    asked = view().closeDialog();
    ASSERT_TRUE(asked);
    for (QAbstractButton* button : asked->buttons()) {
        if (button->text() == QStringLiteral("Stop the install and quit"))
            button->click();
    }
    ASSERT_TRUE(waitUntil([&] { return !view().isVisible(); }, 30000));
    EXPECT_FALSE(model().isInstalling());
    EXPECT_TRUE(model().outcome().is(InstallOutcome::Kind::InstallFailed));
    EXPECT_TRUE(QFileInfo(prefixes() + QStringLiteral("/Sketchpad")).isDir());
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Sketchpad.app")));
}

// Stands in for the window manager: raises a window when told it can find one, and records what
// it was asked to raise.
class FakeRaiser final : public WindowRaiser {
public:
    bool canRaise(const QWidget*) const override { return true; }
    bool raise(const QList<qint64>& processIds, const QWidget*) override
    {
        asked.append(processIds);
        return finds;
    }
    bool finds = false;
    QList<QList<qint64>> asked;
};

// Show Installer comes before Stop on the screen and in Tab order, presses with Enter, and asks
// for the windows of the processes of the install's prefix, the installer among them; while the
// installer has no window, the line says so for a while. (Where no window manager can raise a
// window, as offscreen, it is not shown: see the test above.)
TEST_F(InstallFlow, ShowInstallerAsksTheWindowManagerForTheInstallersWindow)
{
    PackPanel* panel = chooseSetup();
    auto owned = std::make_unique<FakeRaiser>();
    FakeRaiser* raiser = owned.get();
    panel->setWindowRaiser(std::move(owned));
    install(panel);
    QPushButton* show = panel->showInstallerButton();
    ASSERT_TRUE(show->isVisible());
    EXPECT_FALSE(show->accessibleName().isEmpty());
    EXPECT_FALSE(show->accessibleDescription().isEmpty());
    EXPECT_EQ(show->nextInFocusChain(), panel->stopButton());
    EXPECT_LT(show->x(), panel->stopButton()->x());
    const qint64 installer
        = TestTree::readFile(prefixes() + QStringLiteral("/Sketchpad/installer.pid")).trimmed().toLongLong();

    show->setFocus();
    QTest::keyClick(show, Qt::Key_Return);
    ASSERT_EQ(raiser->asked.size(), 1);
    EXPECT_TRUE(raiser->asked.first().contains(installer));
    EXPECT_EQ(panel->installLine()->text(), PackPanel::noInstallerWindowLine());
    EXPECT_TRUE(waitUntil(
        [&] { return panel->installLine()->text() == PackPanel::installerLine(); }, PackPanel::kNoWindowLineMs + 3000));

    raiser->finds = true;
    QTest::keyClick(show, Qt::Key_Space);
    ASSERT_EQ(raiser->asked.size(), 2);
    EXPECT_TRUE(raiser->asked.last().contains(installer));
    EXPECT_EQ(panel->installLine()->text(), PackPanel::installerLine());

    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model().isInstalling(); }, 30000));
    EXPECT_FALSE(show->isVisible());
}

// By keyboard alone: Enter on the install button starts the install and puts the focus on Stop
// (the button it pressed is disabled); when the installer ends, the focus goes into the choice.
TEST_F(InstallFlow, TheKeyboardFocusFollowsTheInstall)
{
    PackPanel* panel = chooseSetup();
    panel->packButton()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(panel->packButton()->hasFocus());
    QTest::keyClick(panel->packButton(), Qt::Key_Return);
    ASSERT_TRUE(model().isInstalling()) << model().status().toStdString();
    EXPECT_TRUE(panel->stopButton()->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    TestTree::writeFile(goAhead(), "");
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 30000));
    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(focused && panel->installChoice()->isAncestorOf(focused))
        << (focused ? focused->metaObject()->className() : "nothing");
}

// Quitting during an install stops it as Stop does: once the window has closed, the installer
// no longer runs, nothing is packed, the prefix is kept and no work of the window is left.
TEST_F(InstallFlow, QuittingDuringAnInstallLeavesNoInstallerRunning)
{
    PackPanel* panel = chooseSetup();
    install(panel);
    const QByteArray installer = TestTree::readFile(prefixes() + QStringLiteral("/Sketchpad/installer.pid")).trimmed();
    ASSERT_TRUE(processIsRunning(installer));
    view().close();
    ASSERT_TRUE(view().closeDialog());
    for (QAbstractButton* button : view().closeDialog()->buttons()) {
        if (button->text() == QStringLiteral("Stop the install and quit"))
            button->click();
    }
    ASSERT_TRUE(waitUntil([&] { return !view().isVisible(); }, 30000));
    EXPECT_FALSE(model().isWorking());
    EXPECT_FALSE(processIsRunning(installer)) << "the installer runs on";
    EXPECT_TRUE(QFileInfo(prefixes() + QStringLiteral("/Sketchpad")).isDir());
    EXPECT_FALSE(QFileInfo::exists(prefixes() + QStringLiteral("/Sketchpad/drive_c/tolvan-setup")));
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Sketchpad.app")));
}

// Stop ends the installer; a second install then runs to its choice.
TEST_F(InstallFlow, AfterStopASecondInstallSucceeds)
{
    PackPanel* panel = chooseSetup();
    install(panel);
    QTest::mouseClick(panel->stopButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !model().isInstalling(); }, 30000));
    EXPECT_FALSE(panel->installRow()->isVisible());
    EXPECT_TRUE(panel->packButton()->isEnabled());
    EXPECT_TRUE(model().status().contains(QStringLiteral("the install was stopped"))) << model().status().toStdString();
    QFile::remove(prefixes() + QStringLiteral("/Sketchpad/installer.pid"));
    // Choosing the same setup again keeps the name of what it installs, not the setup's own.
    QTest::mouseClick(panel->dropZone(), Qt::LeftButton);
    EXPECT_EQ(panel->nameField()->text(), QStringLiteral("Sketchpad"));
    TestTree::writeFile(goAhead(), "");
    install(panel);
    ASSERT_TRUE(waitUntil([&] { return panel->installChoice()->isVisible(); }, 30000))
        << model().status().toStdString();
}

} // namespace
} // namespace tolvan::test
