// The real tolvanpacker on a real X server, read over AT-SPI as a screen reader reads it: its own
// D-Bus session and accessibility bus, the tree, the tab action, the events a status change
// sends, and where the focus is after the file picker. The reading is done by
// screenreader_probe.py (pyatspi); this test judges what it reports.
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include "support/printers.h"
#include "support/smallprogram.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace tolvan::test {
namespace {

const QString program = QStringLiteral(TOLVAN_PACKER_PROGRAM);
const QString probe = QStringLiteral(TOLVAN_SCREENREADER_PROBE);
const QString libraryProbe = QStringLiteral(TOLVAN_LIBRARY_PROBE);
const QString installProbe = QStringLiteral(TOLVAN_INSTALL_PROBE);

// Every node of the tree the probe read, depth first.
void forEachNode(const QJsonObject& node, const std::function<void(const QJsonObject&)>& visit)
{
    visit(node);
    for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray())
        forEachNode(child.toObject(), visit);
}

QJsonObject findNode(const QJsonObject& root, const QString& role, const QString& name = {})
{
    QJsonObject found;
    forEachNode(root, [&](const QJsonObject& node) {
        if (found.isEmpty() && node.value(QStringLiteral("role")).toString() == role
            && (name.isNull() || node.value(QStringLiteral("name")).toString() == name))
            found = node;
    });
    return found;
}

QStringList strings(const QJsonValue& array)
{
    QStringList list;
    for (const QJsonValue& v : array.toArray())
        list << v.toString();
    return list;
}

QStringList statesOf(const QJsonObject& node)
{
    return strings(node.value(QStringLiteral("states")));
}

// The events of one kind in a list the probe recorded, as "role|name|detail1|data".
QStringList eventsOf(const QJsonValue& events, const QString& type)
{
    QStringList found;
    for (const QJsonValue& v : events.toArray()) {
        const QJsonObject e = v.toObject();
        if (e.value(QStringLiteral("type")).toString() == type)
            found << QStringList { e.value(QStringLiteral("role")).toString(),
                e.value(QStringLiteral("name")).toString(), QString::number(e.value(QStringLiteral("detail1")).toInt()),
                e.value(QStringLiteral("data")).toString() }
                         .join(QLatin1Char('|'));
    }
    return found;
}

// What a reader test needs and this machine lacks (the AT-SPI bus, Python, a D-Bus session), or
// nothing.
QString missingReaderPart()
{
    for (const QString& part :
        { QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("/usr/bin/python3") }) {
        if (!QFileInfo(part).isExecutable())
            return part;
    }
    return QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()
        ? QStringLiteral("dbus-run-session")
        : QString();
}

// The environment of a probe and the program it starts: the X server of the test, a home of its
// own, and no bus or platform of the session the tests run in.
QProcessEnvironment readerEnvironment(const QString& display, const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

TEST(ScreenReader, ReadsTheWindowUsesTheTabsHearsTheStatusAndKeepsTheFocusAfterThePicker)
{
    if (const QString missing = missingReaderPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is missing (scripts/deps.sh test)";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.home() + QStringLiteral("/Desktop")));
    QProcess reader;
    const QProcessEnvironment env = readerEnvironment(server.display(), tree.home());
    reader.setProcessEnvironment(env);
    reader.start(session, { QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), probe, program });
    ASSERT_TRUE(reader.waitForFinished(180000)) << "the probe did not finish";
    const QByteArray out = reader.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(reader.readAllStandardError());
    ASSERT_EQ(reader.exitCode(), 0) << err.toStdString();
    QJsonParseError parseError;
    const QJsonObject report = QJsonDocument::fromJson(out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << out.toStdString() << err.toStdString();
    ASSERT_FALSE(report.contains(QStringLiteral("error")))
        << report.value(QStringLiteral("error")).toString().toStdString();

    // The tree: a frame with a named page tab list of four page tabs, DX12 Metal selected; no
    // check boxes and no anonymous layered pane; a status bar whose text is the status.
    const QJsonObject frame = report.value(QStringLiteral("tree")).toObject();
    EXPECT_EQ(frame.value(QStringLiteral("role")).toString(), QStringLiteral("frame"));
    const QJsonObject list = findNode(frame, QStringLiteral("page tab list"), QStringLiteral("Packing mode"));
    ASSERT_FALSE(list.isEmpty());
    QStringList tabs;
    QStringList selected;
    for (const QJsonValue& v : list.value(QStringLiteral("children")).toArray()) {
        const QJsonObject tab = v.toObject();
        EXPECT_EQ(tab.value(QStringLiteral("role")).toString(), QStringLiteral("page tab"));
        EXPECT_FALSE(statesOf(tab).contains(QStringLiteral("checkable")));
        tabs << tab.value(QStringLiteral("name")).toString();
        if (statesOf(tab).contains(QStringLiteral("selected")))
            selected << tabs.last();
    }
    EXPECT_EQ(tabs,
        (QStringList { QStringLiteral("Classic"), QStringLiteral("DX12 Metal"), QStringLiteral("Steam Online"),
            QStringLiteral("Library") }));
    EXPECT_EQ(selected, QStringList { QStringLiteral("DX12 Metal") });
    forEachNode(frame, [](const QJsonObject& node) {
        const QString role = node.value(QStringLiteral("role")).toString();
        EXPECT_NE(role, QStringLiteral("check box")) << node.value(QStringLiteral("name")).toString().toStdString();
        EXPECT_NE(role, QStringLiteral("layered pane"));
    });
    const QJsonObject bar = findNode(frame, QStringLiteral("status bar"));
    EXPECT_EQ(bar.value(QStringLiteral("text")).toString(), QStringLiteral("Ready"));
    EXPECT_FALSE(findNode(bar, QStringLiteral("notification"), QStringLiteral("Ready")).isEmpty());
    const QJsonObject zone = findNode(frame, QStringLiteral("push button"), QStringLiteral("Drop .exe file here"));
    EXPECT_TRUE(zone.value(QStringLiteral("description")).toString().startsWith(QStringLiteral("DX12 + Metal. ")));
    const QJsonObject field = findNode(frame, QStringLiteral("text"), QStringLiteral("App Name"));
    EXPECT_NE(field.value(QStringLiteral("description")).toString(), QStringLiteral("App Name"));

    // The tab action selects Library and shows its panel, and the selection events say so.
    const QJsonObject library = report.value(QStringLiteral("after_library_action")).toObject();
    EXPECT_EQ(strings(library.value(QStringLiteral("selected"))), QStringList { QStringLiteral("Library") });
    EXPECT_TRUE(library.value(QStringLiteral("library_text_showing")).toBool());
    EXPECT_FALSE(library.value(QStringLiteral("pack_button_showing")).toBool());
    EXPECT_EQ(eventsOf(library.value(QStringLiteral("events")), QStringLiteral("object:state-changed:selected")),
        (QStringList { QStringLiteral("page tab|DX12 Metal|0|"), QStringLiteral("page tab|Library|1|") }));

    // Pack with nothing chosen: the new status is in the status bar's text and is shown once
    // as a notification, which is what Orca speaks. The same status again sends nothing.
    const QJsonArray presses = report.value(QStringLiteral("pack_presses")).toArray();
    ASSERT_EQ(presses.size(), 2);
    const QString status = QStringLiteral("Choose an .exe file first");
    const QJsonObject first = presses[0].toObject();
    EXPECT_EQ(first.value(QStringLiteral("status_bar")).toObject().value(QStringLiteral("text")).toString(), status);
    EXPECT_EQ(first.value(QStringLiteral("notification")).toObject().value(QStringLiteral("name")).toString(), status);
    EXPECT_EQ(eventsOf(first.value(QStringLiteral("events")), QStringLiteral("object:state-changed:showing")),
        QStringList { QStringLiteral("notification|") + status + QStringLiteral("|1|") });
    EXPECT_TRUE(eventsOf(first.value(QStringLiteral("events")), QStringLiteral("object:text-changed:insert"))
                    .contains(QStringLiteral("status bar||0|") + status));
    EXPECT_TRUE(
        eventsOf(presses[1].toObject().value(QStringLiteral("events")), QStringLiteral("object:state-changed:showing"))
            .isEmpty());

    // After the picker, chosen or cancelled, the window is active and the drop zone focused.
    for (const QString& key : { QStringLiteral("picker_choose"), QStringLiteral("picker_cancel") }) {
        SCOPED_TRACE(key.toStdString());
        const QJsonObject picker = report.value(key).toObject();
        ASSERT_TRUE(picker.value(QStringLiteral("opened")).toBool());
        EXPECT_TRUE(picker.value(QStringLiteral("closed")).toBool());
        EXPECT_TRUE(strings(picker.value(QStringLiteral("frame_states"))).contains(QStringLiteral("active")));
        const QJsonObject after = picker.value(QStringLiteral("zone")).toObject();
        EXPECT_TRUE(statesOf(after).contains(QStringLiteral("focused")));
        EXPECT_EQ(after.value(QStringLiteral("name")).toString(), QStringLiteral("Executable: Game.exe"));
    }

    // Launch from a row: the status is announced as every status is, and the row and its
    // Launch button are described by how the run ended, with an event for each change.
    const QJsonObject launch = report.value(QStringLiteral("launch")).toObject();
    ASSERT_TRUE(launch.value(QStringLiteral("item_found")).toBool());
    const QString ended
        = launch.value(QStringLiteral("item")).toObject().value(QStringLiteral("description")).toString();
    EXPECT_TRUE(ended.startsWith(QStringLiteral("Exited with status 3 at "))) << ended.toStdString();
    QStringList buttons;
    for (const QJsonValue& v : launch.value(QStringLiteral("buttons")).toArray()) {
        const QJsonObject button = v.toObject();
        buttons << button.value(QStringLiteral("name")).toString();
        if (buttons.last() == QLatin1String("Launch Game")) {
            EXPECT_EQ(button.value(QStringLiteral("description")).toString(), ended);
        }
    }
    EXPECT_EQ(buttons,
        (QStringList {
            QStringLiteral("Show log of Game"), QStringLiteral("Launch Game"), QStringLiteral("Actions for Game") }));
    const QString failed = QStringLiteral("Game exited with status 3 - see its log");
    EXPECT_EQ(launch.value(QStringLiteral("status_bar")).toObject().value(QStringLiteral("text")).toString(), failed);
    const QStringList shown
        = eventsOf(launch.value(QStringLiteral("events")), QStringLiteral("object:state-changed:showing"));
    EXPECT_TRUE(shown.contains(QStringLiteral("notification|Starting Game...|1|")))
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("notification|") + failed + QStringLiteral("|1|")))
        << shown.join(QLatin1Char('\n')).toStdString();
    const QStringList described = eventsOf(
        launch.value(QStringLiteral("events")), QStringLiteral("object:property-change:accessible-description"));
    EXPECT_FALSE(described.filter(QStringLiteral("list item|Game|")).isEmpty())
        << described.join(QLatin1Char('\n')).toStdString();
}

// The Library as a reader meets it on Linux: no text of the window speaks of macOS or Apple
// Silicon, each mode's tab says what it sets, the rows come in name order, and a run the user
// stopped reads as stopped, not as a failure.
TEST(ScreenReader, ReadsTheLibraryInNameOrderAndAStoppedRunAsStopped)
{
    if (const QString missing = missingReaderPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is missing (scripts/deps.sh test)";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    const QString desktop = tree.home() + QStringLiteral("/Desktop");
    const QStringList names { QStringLiteral("beta"), QStringLiteral("Game 10"), QStringLiteral("Alpha"),
        QStringLiteral("gamma"), QStringLiteral("Game 2"), QStringLiteral("Delta"), QStringLiteral("\u00c9clair") };
    for (const QString& name : names) {
        const QString root = desktop + QLatin1Char('/') + name + QStringLiteral(".app");
        TestTree::writeFile(Bundle(root).marker(), markerContent());
        TestTree::writeFile(root + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\nexit 0\n", 0755);
    }
    // Sleeper runs under a stand-in Wine that records its pid in the prefix; the stand-in
    // wineserver -k beside it ends those, as the real one ends the prefix's processes.
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wine"),
        "#!/bin/bash\nmkdir -p \"$WINEPREFIX\"\necho $$ >> \"$WINEPREFIX/pids\"\nexec sleep 60\n", 0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wineserver"),
        "#!/bin/bash\n[ -s \"$WINEPREFIX/pids\" ] || exit 1\nkill $(cat \"$WINEPREFIX/pids\")\n"
        "rm \"$WINEPREFIX/pids\"\n",
        0755);
    const QString sleeper = desktop + QStringLiteral("/Sleeper.app");
    // A prefix Wine has made already: no template is made from the stand-in for it.
    TestTree::writeFile(
        tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Sleeper/system.reg"),
        "WINE REGISTRY Version 2\n");
    TestTree::writeFile(Bundle(sleeper).marker(), markerContent());
    TestTree::writeFile(sleeper + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Sleeper"), wine,
            sleeper + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic),
        0755);

    QProcess reader;
    const QProcessEnvironment env = readerEnvironment(server.display(), tree.home());
    reader.setProcessEnvironment(env);
    reader.start(session,
        { QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), libraryProbe, program,
            QStringLiteral(TOLVANPACK_PROGRAM), QStringLiteral("Sleeper") });
    ASSERT_TRUE(reader.waitForFinished(180000)) << "the probe did not finish";
    const QByteArray out = reader.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(reader.readAllStandardError());
    ASSERT_EQ(reader.exitCode(), 0) << err.toStdString();
    QJsonParseError parseError;
    const QJsonObject report = QJsonDocument::fromJson(out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << out.toStdString() << err.toStdString();
    ASSERT_FALSE(report.contains(QStringLiteral("error")))
        << report.value(QStringLiteral("error")).toString().toStdString();

    // True words on Linux, on every tab, and a description of what each mode sets.
    const QStringList said = strings(report.value(QStringLiteral("texts")));
    EXPECT_TRUE(said.contains(QStringLiteral("Windows programs as Linux apps")));
    for (const QString& text : said) {
        EXPECT_FALSE(text.contains(QStringLiteral("macOS"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("Apple Silicon"))) << text.toStdString();
    }
    const QJsonObject tabs = report.value(QStringLiteral("tab_descriptions")).toObject();
    EXPECT_TRUE(tabs.value(QStringLiteral("Classic")).toString().contains(QStringLiteral("WINEESYNC=1")));
    EXPECT_TRUE(tabs.value(QStringLiteral("DX12 Metal")).toString().contains(QStringLiteral("do nothing on Linux")));

    EXPECT_EQ(strings(report.value(QStringLiteral("rows"))),
        (QStringList { QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Delta"),
            QStringLiteral("\u00c9clair"), QStringLiteral("Game 2"), QStringLiteral("Game 10"), QStringLiteral("gamma"),
            QStringLiteral("Sleeper") }));

    const QJsonObject stop = report.value(QStringLiteral("stop")).toObject();
    ASSERT_TRUE(stop.value(QStringLiteral("item_found")).toBool());
    EXPECT_TRUE(stop.value(QStringLiteral("running")).toBool())
        << stop.value(QStringLiteral("while_running")).toString().toStdString();
    EXPECT_EQ(stop.value(QStringLiteral("stop_said")).toString(), QStringLiteral("Stopped Sleeper\n"));
    const QString described
        = stop.value(QStringLiteral("item")).toObject().value(QStringLiteral("description")).toString();
    EXPECT_TRUE(described.startsWith(QStringLiteral("Stopped at "))) << described.toStdString();
    // Neutral: no log button is offered as after a failure.
    EXPECT_EQ(strings(stop.value(QStringLiteral("buttons"))),
        (QStringList { QStringLiteral("Launch Sleeper"), QStringLiteral("Actions for Sleeper") }));
}

// An install from the window on a real X server with a real window manager (openbox), heard
// over AT-SPI: the busy indicator and the install's lines while Wine makes the prefix and while
// the installer runs, Show Installer bringing the installer's window back over another one (as
// the window manager says in _NET_ACTIVE_WINDOW), the choice's items named, and the focus on the
// new app's row once it is packed. The Wine is a stand-in: it makes a prefix slowly, and its
// installer is a real X client in the prefix's environment that waits for the test to let it
// install two programs.
TEST(ScreenReader, HearsAnInstallShowsItsInstallerAndLandsOnTheNewApp)
{
    if (const QString missing = missingReaderPart(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " is missing (scripts/deps.sh test)";
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xlogo")).isEmpty())
        GTEST_SKIP() << "openbox, xprop or xlogo is missing (scripts/deps.sh test)";
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.home() + QStringLiteral("/Desktop")));
    const QProcessEnvironment env = readerEnvironment(server.display(), tree.home());

    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.start(openbox, { QStringLiteral("--config-file"), QStringLiteral("/dev/null") });
    ASSERT_TRUE(manager.waitForStarted(10000));
    const auto managed = [&] {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") });
        xprop.waitForFinished(10000);
        return xprop.readAllStandardOutput().contains("window id");
    };
    for (int i = 0; i < 100 && !managed(); ++i)
        QThread::msleep(100);
    ASSERT_TRUE(managed()) << "openbox did not start managing the display";

    QByteArray bytes = smallWindowsProgram();
    const QByteArray installed = bytes;
    bytes.append(QByteArray(512 - bytes.size() % 512, '\0'));
    bytes.append(QByteArray::fromHex("efbeadde") + "NullsoftInst");
    bytes.append(QByteArray(64, '\0'));
    const QString setup = TestTree::writeFile(tree.base() + QStringLiteral("/SketchpadSetup.exe"), bytes);
    const QString programFile = TestTree::writeFile(tree.base() + QStringLiteral("/program.exe"), installed);
    const QString goAhead = tree.base() + QStringLiteral("/go");
    const QString bin = tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin");
    // wineboot makes a prefix in a few seconds; the setup shows its window and waits for goAhead.
    TestTree::writeFile(bin + QStringLiteral("/wine"),
        "#!/bin/bash\n"
        "case \"$1\" in\n"
        "  wineboot) mkdir -p \"$WINEPREFIX/drive_c/windows/system32\" \"$WINEPREFIX/drive_c/users/${USER:-$(id "
        "-un)}\"\n"
        "    echo 'WINE REGISTRY Version 2' > \"$WINEPREFIX/system.reg\"; sleep 4; exit 0 ;;\n"
        "esac\n"
        "case \"$*\" in *tolvan-setup*) ;; *) exit 0 ;; esac\n"
        "\"" + QByteArray(TOLVAN_STANDIN_WINDOW)
            + "\" 'Sketchpad Setup' \"$WINEPREFIX/installer.window\" &\n"
              "echo $! > \"$WINEPREFIX/installer.pid\"\n"
              "while [ ! -e \""
            + goAhead.toUtf8()
            + "\" ]; do sleep 0.1; done\n"
              "dir=\"$WINEPREFIX/drive_c/Program Files/Sketchpad\"\n"
              "mkdir -p \"$dir\"\n"
              "cp \""
            + programFile.toUtf8() + "\" \"$dir/Sketchpad.exe\"\ncp \"" + programFile.toUtf8()
            + "\" \"$dir/LevelEditor.exe\"\n"
              "kill \"$(cat \"$WINEPREFIX/installer.pid\")\"\n"
              "exit 0\n",
        0755);
    TestTree::writeFile(bin + QStringLiteral("/wineserver"),
        "#!/bin/bash\n"
        "[ \"$1\" = -k ] && [ -f \"$WINEPREFIX/installer.pid\" ] && kill \"$(cat \"$WINEPREFIX/installer.pid\")\"\n"
        "exit 0\n",
        0755);

    QProcess reader;
    reader.setProcessEnvironment(env);
    reader.start(session,
        { QStringLiteral("--"), QStringLiteral("/usr/bin/python3"), installProbe, program, setup, goAhead,
            tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Sketchpad") });
    ASSERT_TRUE(reader.waitForFinished(240000)) << "the probe did not finish";
    const QByteArray out = reader.readAllStandardOutput();
    const QString err = QString::fromLocal8Bit(reader.readAllStandardError());
    manager.terminate();
    manager.waitForFinished(5000);
    ASSERT_EQ(reader.exitCode(), 0) << err.toStdString();
    QJsonParseError parseError;
    const QJsonObject report = QJsonDocument::fromJson(out, &parseError).object();
    ASSERT_EQ(parseError.error, QJsonParseError::NoError) << out.toStdString() << err.toStdString();
    ASSERT_FALSE(report.contains(QStringLiteral("error")))
        << report.value(QStringLiteral("error")).toString().toStdString() << out.toStdString();

    // Both lines are announced as notifications, which is what readers speak.
    const QStringList announced = strings(report.value(QStringLiteral("announced")));
    const QString preparing = QStringLiteral("Preparing Windows for Sketchpad\u2026");
    const QString installer
        = QStringLiteral("Finish the installer's window; TolvanPacker packs what it installs when it ends");
    EXPECT_TRUE(announced.contains(preparing)) << announced.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(announced.contains(installer)) << announced.join(QLatin1Char('\n')).toStdString();
    EXPECT_LT(announced.indexOf(preparing), announced.indexOf(installer));
    // The busy indicator is there, named, and says what to do; the line reads as a label.
    const QJsonObject busy = report.value(QStringLiteral("busy")).toObject();
    EXPECT_EQ(busy.value(QStringLiteral("name")).toString(), QStringLiteral("Installing"));
    EXPECT_EQ(busy.value(QStringLiteral("description")).toString(), installer);
    EXPECT_TRUE(statesOf(busy).contains(QStringLiteral("showing")));
    const QJsonObject line = report.value(QStringLiteral("line")).toObject();
    EXPECT_EQ(line.value(QStringLiteral("role")).toString(), QStringLiteral("label"));
    EXPECT_EQ(line.value(QStringLiteral("text")).toString(), installer);

    // Show Installer: named, described, and it makes the installer's window the active one after
    // another window was raised over it.
    const QJsonObject show = report.value(QStringLiteral("show_installer")).toObject();
    ASSERT_TRUE(show.value(QStringLiteral("found")).toBool()) << out.toStdString();
    EXPECT_FALSE(show.value(QStringLiteral("description")).toString().isEmpty());
    const qint64 window = show.value(QStringLiteral("installer_window")).toInteger();
    ASSERT_NE(window, 0);
    EXPECT_NE(show.value(QStringLiteral("active_before")).toInteger(), window);
    EXPECT_EQ(show.value(QStringLiteral("active_after")).toInteger(), window);

    // The choice: every item a reader meets has a name that says which program it is about.
    const QStringList named = strings(report.value(QStringLiteral("choice")));
    for (const QString& name : { QStringLiteral("Sketchpad"), QStringLiteral("LevelEditor") }) {
        EXPECT_TRUE(named.contains(QStringLiteral("radio button|Main program: ") + name))
            << named.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(named.contains(QStringLiteral("check box|An app for ") + name))
            << named.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(named.contains(QStringLiteral("text|App name for ") + name))
            << named.join(QLatin1Char('\n')).toStdString();
    }

    // After Pack the focus is on the new app's row.
    const QJsonObject focused = report.value(QStringLiteral("focused_after_pack")).toObject();
    EXPECT_EQ(focused.value(QStringLiteral("role")).toString(), QStringLiteral("list item")) << out.toStdString();
    EXPECT_EQ(focused.value(QStringLiteral("name")).toString(), QStringLiteral("Sketchpad"));
    EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/Desktop/Sketchpad.app")).isDir());
}

} // namespace
} // namespace tolvan::test
