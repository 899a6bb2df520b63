// The Library row beyond Launch: how the last run went (seen in the row, heard by a reader, told by
// the status line), the log it offers, and the actions menu with its removal, run against the real
// run helper and bash launchers.
#include "addlauncherdialog.h"
#include "eventrecorder.h"
#include "libraryfixture.h"

#include "logview.h"
#include "removedialog.h"

#include "desktop/menuentry.h"
#include "icons/storedicon.h"
#include "packer/bundle.h"
#include "support/eventwait.h"
#include "support/realparts.h"

#include <QCheckBox>
#include <QComboBox>
#ifdef TOLVAN_FILE_MANAGER_DBUS
#include <QDBusConnection>
#endif
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <signal.h>
#include <sys/stat.h>

namespace tolvan::test {
namespace {

// Records the URLs the desktop would be asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Launched from the row, a run shows at once as starting, then running, then how it ended: in
// the row, in its accessible description (with an event a reader hears), and in the status line
// when it went wrong; a run that went wrong gets a Log button that shows its output.
TEST_F(LibraryActions, ARunsEndShowsInTheRowTheStatusAndToAReader)
{
    struct Case {
        QString name;
        QByteArray script;
        QString rowSays; // the start of the row's run text once it has ended
        QString status; // the status line afterwards
        bool offersLog;
        QByteArray output; // in the log
    };
    const Case cases[] = {
        { QStringLiteral("Fine"), "sleep 0.6\necho all good\nexit 0\n", QStringLiteral("Quit at "),
            QStringLiteral("Fine has quit"), false, "all good\n" },
        { QStringLiteral("Three"), "sleep 0.6\necho missing dll >&2\nexit 3\n",
            QStringLiteral("Exited with status 3 at "), QStringLiteral("Three exited with status 3 - see its log"),
            true, "missing dll\n" },
        { QStringLiteral("Crash"), "sleep 0.6\necho about to crash\nkill -SEGV $$\n",
            QStringLiteral("Killed by SIGSEGV (signal 11) at "),
            QStringLiteral("Crash was killed by signal 11 - see its log"), true, "about to crash\n" },
    };
    for (const Case& c : cases)
        appRunning(c.name, c.script);
    showLibrary();
    EventRecorder events;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const QModelIndex row = indexOf(c.name);
        ASSERT_TRUE(row.isValid());
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(row);
        ASSERT_EQ(list()->currentControl(), RowControl::Launch);
        QTest::keyClick(list(), Qt::Key_Space);
        // Seen and heard at once: the status, and the row.
        EXPECT_EQ(model().status(), QStringLiteral("Starting ") + c.name + QStringLiteral("..."));
        EXPECT_EQ(LibraryDelegate::runStateText(row), QStringLiteral("Starting…"));
        EXPECT_EQ(rowIface(c.name)->text(QAccessible::Description), QStringLiteral("Starting…"));

        EXPECT_TRUE(waitUntil(
            [&] { return LibraryDelegate::runStateText(indexOf(c.name)).startsWith(QStringLiteral("Running since ")); },
            10000))
            << LibraryDelegate::runStateText(indexOf(c.name)).toStdString();
        ASSERT_TRUE(
            waitUntil([&] { return LibraryDelegate::runStateText(indexOf(c.name)).startsWith(c.rowSays); }, 15000))
            << LibraryDelegate::runStateText(indexOf(c.name)).toStdString();
        const QString said = LibraryDelegate::runStateText(indexOf(c.name));
        EXPECT_EQ(model().status(), c.status);
        EXPECT_EQ(rowIface(c.name)->text(QAccessible::Description), said);
        EXPECT_EQ(buttonIface(c.name, QStringLiteral("Launch ") + c.name)->text(QAccessible::Description), said);
        bool heard = false;
        for (const Recorded& e : events.of(QAccessible::DescriptionChanged))
            heard = heard || (e.role == QAccessible::ListItem && e.name == c.name);
        EXPECT_TRUE(heard);

        const QList<RowControl> controls = LibraryDelegate::controlsOf(indexOf(c.name));
        EXPECT_EQ(controls.contains(RowControl::Log), c.offersLog);
        QAccessibleInterface* logButton = buttonIface(c.name, QStringLiteral("Show log of ") + c.name);
        EXPECT_EQ(logButton != nullptr, c.offersLog);
        if (!logButton)
            continue;
        // The keyboard stayed on Launch while the Log button came, and Left reaches it.
        EXPECT_EQ(list()->currentControl(), RowControl::Launch);
        QTest::keyClick(list(), Qt::Key_Left);
        EXPECT_EQ(list()->currentControl(), RowControl::Log);
        QTest::keyClick(list(), Qt::Key_Return);
        LogView* log = library()->logView();
        ASSERT_NE(log, nullptr);
        const QString text = log->text()->toPlainText();
        EXPECT_TRUE(text.startsWith(QStringLiteral("TolvanPacker run of ") + c.name + QLatin1Char('\n')))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.output))) << text.toStdString();
        EXPECT_TRUE(log->text()->isReadOnly());
        // Long lines wrap, and Enter closes the log rather than opening another program.
        EXPECT_EQ(log->text()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_TRUE(log->closeButton()->isDefault());
        EXPECT_FALSE(log->openButton()->isDefault());
        const QPointer<LogView> shown = log;
        QTest::keyClick(log->text(), Qt::Key_Return);
        EXPECT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }, 2000));
        if (shown)
            shown->close();
    }
}

// A program that fails at once, started again and again as soon as the row says so: every run is
// explained, also one started in the same second as the run before it (whose end the row showed).
TEST_F(LibraryActions, EveryQuickFailedStartIsExplained)
{
    appRunning(QStringLiteral("Quick"), "exit 53\n");
    showLibrary();
    const auto said = [&] { return LibraryDelegate::runStateText(indexOf(QStringLiteral("Quick"))); };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        list()->setFocus(Qt::TabFocusReason);
        list()->setCurrentIndex(indexOf(QStringLiteral("Quick")));
        QTest::keyClick(list(), Qt::Key_Space);
        EXPECT_EQ(said(), QStringLiteral("Starting…"));
        ASSERT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Can't start: ")); }, 15000))
            << said().toStdString();
        EXPECT_TRUE(model().status().startsWith(QStringLiteral("Quick can't start: ")))
            << model().status().toStdString();
    }
}

// Launch on an app that runs asks first, No being the answer Return gives; Yes starts a second
// copy, whose run the row then follows.
TEST_F(LibraryActions, LaunchOnARunningAppAsksBeforeASecondCopy)
{
    const QString go = tree().base() + QStringLiteral("/go");
    appRunning(QStringLiteral("Sleeper"), "while [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.05; done\n");
    showLibrary();
    list()->setFocus(Qt::TabFocusReason);
    list()->setCurrentIndex(indexOf(QStringLiteral("Sleeper")));
    QTest::keyClick(list(), Qt::Key_Space);
    const auto said = [&] { return LibraryDelegate::runStateText(indexOf(QStringLiteral("Sleeper"))); };
    ASSERT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Running since ")); }, 10000))
        << said().toStdString();
    const QString state
        = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Sleeper.state");
    const QString firstRun = readRunState(state).runId;

    struct Answer {
        QMessageBox::StandardButton button;
        bool started;
    };
    for (const Answer& answer : { Answer { QMessageBox::No, false }, Answer { QMessageBox::Yes, true } }) {
        SCOPED_TRACE(answer.started);
        list()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list(), Qt::Key_Space);
        QPointer<QMessageBox> asked = library()->launchDialog();
        ASSERT_TRUE(asked);
        EXPECT_EQ(asked->text(), QStringLiteral("Sleeper is running. Start another copy?"));
        EXPECT_EQ(asked->defaultButton(), asked->button(QMessageBox::No));
        asked->button(answer.button)->click();
        if (answer.started) {
            EXPECT_TRUE(waitUntil([&] { return readRunState(state).runId != firstRun; }, 10000));
        } else {
            QTest::qWait(500);
            EXPECT_EQ(readRunState(state).runId, firstRun) << "no second copy";
        }
    }
    // Both copies end here, not in the next test.
    TestTree::writeFile(go, "");
    EXPECT_TRUE(waitUntil([&] { return readRunState(state).kind == RunState::Kind::Exited; }, 10000));
}

// A watcher killed outright writes nothing more: the row must not go on saying "Running", and
// a second launch of the app takes the row over from the first.
TEST_F(LibraryActions, ARunWhoseWatcherWasKilledIsNotShownAsRunning)
{
    appRunning(QStringLiteral("Sleeper"), "sleep 30\n");
    showLibrary();
    list()->setFocus(Qt::TabFocusReason);
    list()->setCurrentIndex(indexOf(QStringLiteral("Sleeper")));
    QTest::keyClick(list(), Qt::Key_Space);
    const auto said = [&] { return LibraryDelegate::runStateText(indexOf(QStringLiteral("Sleeper"))); };
    ASSERT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Running since ")); }, 10000))
        << said().toStdString();

    const QString state
        = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Sleeper.state");
    qint64 watcher = 0, program = 0;
    for (const QByteArray& line : TestTree::readFile(state).split('\n')) {
        if (line.startsWith("supervisor="))
            watcher = line.mid(11).toLongLong();
        if (line.startsWith("pid="))
            program = line.mid(4).toLongLong();
    }
    ASSERT_GT(watcher, 0);
    ASSERT_EQ(::kill(pid_t(watcher), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Ended; how is not known")); }, 10000))
        << said().toStdString();
    EXPECT_TRUE(LibraryDelegate::controlsOf(indexOf(QStringLiteral("Sleeper"))).contains(RowControl::Log));

    // Launched again, the row follows the new run.
    QTest::keyClick(list(), Qt::Key_Space);
    EXPECT_EQ(said(), QStringLiteral("Starting…"));
    EXPECT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Running since ")); }, 10000))
        << said().toStdString();
    // Removing it now is not refused, but the question says that it runs.
    trigger(QStringLiteral("Sleeper"), QStringLiteral("Remove…"));
    ASSERT_NE(library()->removeDialog(), nullptr);
    EXPECT_TRUE(library()->removeDialog()->message().contains(QStringLiteral("Sleeper is still running")))
        << library()->removeDialog()->message().toStdString();
    library()->removeDialog()->reject();
    // The programs of both runs are left to end here, not at the next test.
    if (program > 0)
        ::kill(pid_t(-program), SIGKILL);
    for (const QByteArray& line : TestTree::readFile(state).split('\n')) {
        if (line.startsWith("pid="))
            ::kill(pid_t(-line.mid(4).toLongLong()), SIGKILL);
    }
    EXPECT_TRUE(waitUntil([&] { return said().startsWith(QStringLiteral("Killed by SIGKILL")); }, 10000))
        << said().toStdString();
}

// The actions menu opens from the keyboard (Menu key, Shift+F10, the row's "more" button), from a
// right click and from a reader's press action, always with the same named actions.
TEST_F(LibraryActions, TheActionsMenuIsReachedEveryWay)
{
    packedApp(QStringLiteral("Alpha.app"));
    packedApp(QStringLiteral("Game.app"));
    showLibrary();
    const QStringList expected { QStringLiteral("Show Log"), QStringLiteral("Stop"), QStringLiteral("Check"),
        QStringLiteral("Wine Settings"), QStringLiteral("Show in File Manager"), QStringLiteral("Remove…") };
    struct Way {
        const char* what;
        std::function<void()> open;
    };
    const Way ways[] = {
        { "the Menu key", [&] { openMenuWithKey(QStringLiteral("Game")); } },
        { "Shift+F10",
            [&] {
                list()->setFocus(Qt::TabFocusReason);
                list()->setCurrentIndex(indexOf(QStringLiteral("Game")));
                QTest::keyClick(list(), Qt::Key_F10, Qt::ShiftModifier);
            } },
        { "Right to the more button, then Space",
            [&] {
                list()->setFocus(Qt::TabFocusReason);
                list()->setCurrentIndex(indexOf(QStringLiteral("Game")));
                QTest::keyClick(list(), Qt::Key_Right);
                EXPECT_EQ(list()->currentControl(), RowControl::Menu);
                QTest::keyClick(list(), Qt::Key_Space);
            } },
        { "a right click on the row",
            [&] {
                const QPoint at = list()->rowGeometry(indexOf(QStringLiteral("Game"))).name.center();
                QContextMenuEvent event(QContextMenuEvent::Mouse, at, list()->viewport()->mapToGlobal(at));
                QCoreApplication::sendEvent(list()->viewport(), &event);
            } },
        { "a reader's press on the more button",
            [&] {
                QAccessibleInterface* more = buttonIface(QStringLiteral("Game"), QStringLiteral("Actions for Game"));
                ASSERT_NE(more, nullptr);
                EXPECT_EQ(more->role(), QAccessible::ButtonMenu);
                more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            } },
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.what);
        way.open();
        QMenu* menu = library()->actionsMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->isVisible());
        EXPECT_EQ(menu->accessibleName(), QStringLiteral("Actions for Game"));
        QStringList texts;
        for (QAction* a : menu->actions()) {
            if (!a->isSeparator())
                texts << a->text().remove(QLatin1Char('&'));
        }
        EXPECT_EQ(texts, expected);
        // The menu belongs to the row it was opened for.
        EXPECT_EQ(list()->currentIndex(), indexOf(QStringLiteral("Game")));
        menu->close();
        QCoreApplication::processEvents();
    }
}

// Each action reaches the app's own Wine and prefix, or the desktop, and says what happened.
TEST_F(LibraryActions, EachActionSaysWhatHappened)
{
    const QString wine = writeRecordingWine(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/t/engine/bin/wine"));
    const QString server = writeRecordingWine(QFileInfo(wine).path() + QStringLiteral("/wineserver"));
    ourApp(QStringLiteral("Game"), wine, QStringLiteral("Game"));
    showLibrary();
    UrlRecorder urls;
    // No session bus: the folder is opened as a URL.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");

    trigger(QStringLiteral("Game"), QStringLiteral("Show Log"));
    EXPECT_EQ(model().status(), QStringLiteral("Game has no log yet: launch it from the Library first"));
    EXPECT_EQ(library()->logView(), nullptr);

    trigger(QStringLiteral("Game"), QStringLiteral("Stop"));
    ASSERT_TRUE(waitUntil([&] { return model().status() == QStringLiteral("Stopped Game"); }, 10000))
        << model().status().toStdString();
    EXPECT_EQ(recordedArguments(server), QStringList { QStringLiteral("-k") });
    EXPECT_TRUE(
        recordedEnvironment(server).contains(QStringLiteral("WINEPREFIX=") + prefixes() + QStringLiteral("/Game")));

    trigger(QStringLiteral("Game"), QStringLiteral("Wine Settings"));
    EXPECT_EQ(model().status(), QStringLiteral("Opening Wine settings for Game..."));
    ASSERT_TRUE(waitForFile(wine + QStringLiteral(".env")));
    EXPECT_EQ(recordedArguments(wine), QStringList { QStringLiteral("winecfg") });
    EXPECT_TRUE(
        recordedEnvironment(wine).contains(QStringLiteral("WINEPREFIX=") + prefixes() + QStringLiteral("/Game")));

    trigger(QStringLiteral("Game"), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(urls.urls, QList<QUrl> { QUrl::fromLocalFile(desktop()) });
    EXPECT_EQ(model().status(), QStringLiteral("Showing Game in the file manager"));

    // A log that is not a plain file is never opened: a FIFO would hang the window.
    const QString logs = tree().home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs");
    QDir().mkpath(logs);
    ASSERT_EQ(::mkfifo(QFile::encodeName(logs + QStringLiteral("/Game.log")).constData(), 0600), 0);
    trigger(QStringLiteral("Game"), QStringLiteral("Show Log"));
    EXPECT_TRUE(model().status().startsWith(QStringLiteral("Could not show the log of Game: ")))
        << model().status().toStdString();
    EXPECT_EQ(library()->logView(), nullptr);
}

#ifdef TOLVAN_FILE_MANAGER_DBUS
// Stands in for the desktop's file manager on a bus of the test's own.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// With a file manager on the session bus, the bundle is shown selected in its folder.
TEST_F(LibraryActions, ShowInFileManagerSelectsTheBundleThroughTheFileManagerOnTheBus)
{
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
        { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!daemon.waitForStarted(5000))
        GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QByteArray address = daemon.readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    {
        QDBusConnection service
            = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("fake-file-manager"));
        ASSERT_TRUE(service.isConnected());
        FakeFileManager manager;
        ASSERT_TRUE(service.registerObject(
            QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        const QString game = packedApp(QStringLiteral("My \"Game\".app"));
        showLibrary();
        UrlRecorder urls;
        trigger(QStringLiteral("My \"Game\""), QStringLiteral("Show in File Manager"));
        ASSERT_TRUE(waitUntil([&] { return !manager.shown.isEmpty(); }, 10000));
        EXPECT_EQ(manager.shown, QStringList { QString::fromUtf8(QUrl::fromLocalFile(game).toEncoded()) });
        EXPECT_TRUE(waitUntil(
            [&] { return model().status() == QStringLiteral("Showing My \"Game\" in the file manager"); }, 5000))
            << model().status().toStdString();
        EXPECT_TRUE(urls.urls.isEmpty());
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    }
    daemon.kill();
    daemon.waitForFinished();
}
#endif

// Remove names what goes and removes nothing until confirmed; the prefix goes only when ticked,
// and a prefix that another app uses is kept with the reason shown.
TEST_F(LibraryActions, RemoveAsksNamingWhatGoesThenTrashesIt)
{
#ifndef __linux__
    GTEST_SKIP() << "reads the freedesktop trash, which only Linux uses";
#endif
    const QString wine = writeRecordingWine(
        tree().home() + QStringLiteral("/Library/Application Support/Highball/engines/t/engine/bin/wine"));
    const QString game = ourApp(QStringLiteral("Game"), wine, QStringLiteral("Game"));
    const QString shared = ourApp(QStringLiteral("Shared"), wine, QStringLiteral("Common"));
    ourApp(QStringLiteral("Shared copy"), wine, QStringLiteral("Common"));
    TestTree::writeFile(prefixes() + QStringLiteral("/Game/drive_c/save.dat"), "save");
    TestTree::writeFile(prefixes() + QStringLiteral("/Common/drive_c/save.dat"), "save");
    const QString icon = TestTree::writeFile(storedIconPath(tree().paths(), QStringLiteral("Game")), "png");
    ASSERT_TRUE(writeMenuEntry(tree().paths(),
        MenuEntryApp { game, QStringLiteral("Game"), Mode::Classic, QStringLiteral("Game.exe"), icon }));
    const QString entry = menuEntryPath(tree().paths(), game);
    ASSERT_TRUE(QFileInfo::exists(entry));
    showLibrary();
    const QString trash = tree().home() + QStringLiteral("/.local/share/Trash");

    // Cancel, the default button, leaves everything.
    trigger(QStringLiteral("Game"), QStringLiteral("Remove…"));
    RemoveDialog* dialog = library()->removeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(dialog->message().contains(game)) << dialog->message().toStdString();
    EXPECT_TRUE(dialog->message().contains(prefixes() + QStringLiteral("/Game"))) << dialog->message().toStdString();
    EXPECT_TRUE(dialog->prefixBox()->isEnabled());
    EXPECT_FALSE(dialog->prefixBox()->isChecked());
    EXPECT_TRUE(dialog->cancelButton()->isDefault());
    // Wide enough for its title and for the bundle's path on one line.
    EXPECT_GT(dialog->width(), dialog->fontMetrics().horizontalAdvance(dialog->windowTitle()));
    EXPECT_GT(dialog->width(), dialog->fontMetrics().horizontalAdvance(game));
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFileInfo(game).isDir());
    EXPECT_FALSE(QFileInfo::exists(trash));

    // Ticked and confirmed: both go to the trash, the row goes, the status says so.
    trigger(QStringLiteral("Game"), QStringLiteral("Remove…"));
    dialog = library()->removeDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::keyClick(dialog->prefixBox(), Qt::Key_Space);
    EXPECT_TRUE(dialog->prefixBox()->isChecked());
    QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model().status() == QStringLiteral("Removed Game"); }, 10000))
        << model().status().toStdString();
    EXPECT_FALSE(QFileInfo::exists(game));
    EXPECT_FALSE(QFileInfo::exists(prefixes() + QStringLiteral("/Game")));
    EXPECT_EQ(QDir(trash + QStringLiteral("/info")).entryList(QDir::Files).size(), 2);
    EXPECT_FALSE(indexOf(QStringLiteral("Game")).isValid());
    // What the desktop held for it goes too.
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(QFileInfo::exists(icon));

    // A shared prefix cannot be ticked, and the dialog says why it stays.
    trigger(QStringLiteral("Shared"), QStringLiteral("Remove…"));
    dialog = library()->removeDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->prefixBox()->isEnabled());
    EXPECT_TRUE(dialog->message().contains(QStringLiteral("also used by Shared copy.app")))
        << dialog->message().toStdString();
    QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model().status() == QStringLiteral("Removed Shared"); }, 10000))
        << model().status().toStdString();
    EXPECT_FALSE(QFileInfo::exists(shared));
    EXPECT_EQ(TestTree::readFile(prefixes() + QStringLiteral("/Common/drive_c/save.dat")), QByteArray("save"));

    // A row whose marker went since it was listed is refused, with no dialog.
    const QString plain = packedApp(QStringLiteral("Plain.app"));
    showLibrary();
    ASSERT_TRUE(waitUntil([&] { return indexOf(QStringLiteral("Plain")).isValid(); }, 5000));
    QFile::remove(Bundle(plain).marker());
    trigger(QStringLiteral("Plain"), QStringLiteral("Remove…"));
    EXPECT_EQ(library()->removeDialog(), nullptr);
    EXPECT_TRUE(model().status().startsWith(QStringLiteral("Could not remove Plain: ")))
        << model().status().toStdString();
    EXPECT_TRUE(QFileInfo(plain).isDir());
}

} // namespace
} // namespace tolvan::test

namespace tolvan::test {

// An app that starts a program installed in its prefix offers to add a launcher for another
// program of that prefix; the new app shares the prefix. A single-file app does not offer it.
TEST_F(LibraryActions, AddLauncherWritesAnAppForAnotherProgramOfThePrefix)
{
    const auto [wine, prefix, folder] = suiteWithTwoPrograms();
    ourApp(QStringLiteral("Single"), wine, QStringLiteral("Single"));
    showLibrary();

    QMenu* single = openMenuWithKey(QStringLiteral("Single"));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(action(single, QStringLiteral("Add Launcher…")), nullptr);
    single->close();
    QCoreApplication::processEvents();

    trigger(QStringLiteral("Suite"), QStringLiteral("Add Launcher…"));
    AddLauncherDialog* dialog = library()->addLauncherDialog();
    ASSERT_NE(dialog, nullptr);
    // The program that has an app already says so; the name follows the program until typed.
    QStringList items;
    for (int i = 0; i < dialog->programBox()->count(); ++i)
        items << dialog->programBox()->itemText(i);
    EXPECT_EQ(items, (QStringList { QStringLiteral("Editor"), QStringLiteral("Game (has an app: Suite)") }));
    dialog->programBox()->setCurrentIndex(1);
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Suite - Game"));
    // A second app for the game asks first; Cancel is the default and adds nothing.
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    QPointer<QMessageBox> second = dialog->secondAppQuestion();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), QStringLiteral("Game already has an app: Suite. Add another one?"));
    EXPECT_EQ(second->defaultButton(), second->button(QMessageBox::Cancel));
    second->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(model().isPacking());

    dialog->programBox()->setCurrentIndex(0);
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Suite - Editor"));
    dialog->nameField()->selectAll();
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Level Editor"));
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 10000));
    EXPECT_EQ(model().status(), QStringLiteral("Packed Level Editor.app on Desktop!"));
    const std::optional<LauncherValues> added = parseLauncherScript(
        TestTree::readFile(desktop() + QStringLiteral("/Level Editor.app/Contents/MacOS/launcher")));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->prefixPath, prefix);
    EXPECT_EQ(added->executableCopyPath, folder + QStringLiteral("/Editor.exe"));
    EXPECT_EQ(added->workingDirectory, folder);
    // The focus is on the new app's row (the window's focus; this platform does not always give the
    // window back its activation when the dialog goes).
    ASSERT_TRUE(waitUntil([&] { return view().focusWidget() == library()->listView(); }, 5000));
    EXPECT_EQ(library()->listView()->currentIndex().data(LibraryModel::BundlePathRole).toString(),
        desktop() + QStringLiteral("/Level Editor.app"));
    EXPECT_EQ(added->mode, Mode::Classic);
}

// Add Launcher never writes over an app: the name it suggests is one no app has, and a name that
// is taken is refused in the dialog, which stays open for another one.
TEST_F(LibraryActions, AddLauncherNeverReplacesAnAppOfTheSameName)
{
    const QString wine = suiteWithTwoPrograms().wine;
    // Another app took the name the editor's app would get, and one more is called Single.
    const QString single = ourApp(QStringLiteral("Single"), wine, QStringLiteral("Single"));
    ourApp(QStringLiteral("Suite - Editor"), wine, QStringLiteral("Other"));
    const QByteArray singleLauncher = TestTree::readFile(single + QStringLiteral("/Contents/MacOS/launcher"));
    showLibrary();

    trigger(QStringLiteral("Suite"), QStringLiteral("Add Launcher…"));
    AddLauncherDialog* dialog = library()->addLauncherDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->programBox()->setCurrentIndex(0);
    ASSERT_EQ(dialog->programBox()->currentText(), QStringLiteral("Editor"));
    EXPECT_EQ(dialog->nameField()->text(), QStringLiteral("Suite - Editor 2"));
    EXPECT_FALSE(dialog->nameProblem()->isVisible());

    dialog->nameField()->selectAll();
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Single"));
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(model().isPacking());
    EXPECT_TRUE(dialog->nameProblem()->isVisible());
    EXPECT_EQ(dialog->nameProblem()->text(),
        QStringLiteral("Single.app is on the Desktop already: choose another name for the new app"));
    // The name is ready to be typed over.
    EXPECT_TRUE(dialog->nameField()->hasFocus());
    EXPECT_EQ(dialog->nameField()->selectedText(), QStringLiteral("Single"));
    QTest::keyClicks(dialog->nameField(), QStringLiteral("Editor"));
    EXPECT_FALSE(dialog->nameProblem()->isVisible());
    dialog->buttons()->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(waitUntil([&] { return !model().isPacking(); }, 10000));
    EXPECT_EQ(model().status(), QStringLiteral("Packed Editor.app on Desktop!"));
    EXPECT_EQ(TestTree::readFile(single + QStringLiteral("/Contents/MacOS/launcher")), singleLauncher);
}

} // namespace tolvan::test

#include "libraryactions_test.moc"
