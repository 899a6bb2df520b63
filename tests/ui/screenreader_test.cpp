// The real tolvanpacker on a real X server, read over AT-SPI as a screen reader reads it: its own
// D-Bus session and accessibility bus, the tree, the tab action, the events a status change
// sends, and where the focus is after the file picker. The reading is done by
// screenreader_probe.py (pyatspi); this test judges what it reports.
#include "packer/bundleformat.h"

#include "support/printers.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

namespace tolvan::test {
namespace {

const QString program = QStringLiteral(TOLVAN_PACKER_PROGRAM);
const QString probe = QStringLiteral(TOLVAN_SCREENREADER_PROBE);
const QString libraryProbe = QStringLiteral(TOLVAN_LIBRARY_PROBE);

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

TEST(ScreenReader, ReadsTheWindowUsesTheTabsHearsTheStatusAndKeepsTheFocusAfterThePicker)
{
    for (const QString& part :
        { QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("/usr/bin/python3") }) {
        if (!QFileInfo(part).isExecutable())
            GTEST_SKIP() << part.toStdString() << " is missing (scripts/deps.sh test)";
    }
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (session.isEmpty())
        GTEST_SKIP() << "dbus-run-session is missing (scripts/deps.sh test)";
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    ASSERT_TRUE(QDir().mkpath(tree.home() + QStringLiteral("/Desktop")));
    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("HOME"), tree.home());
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
    for (const QString& part :
        { QStringLiteral("/usr/libexec/at-spi-bus-launcher"), QStringLiteral("/usr/bin/python3") }) {
        if (!QFileInfo(part).isExecutable())
            GTEST_SKIP() << part.toStdString() << " is missing (scripts/deps.sh test)";
    }
    const QString session = QStandardPaths::findExecutable(QStringLiteral("dbus-run-session"));
    if (session.isEmpty())
        GTEST_SKIP() << "dbus-run-session is missing (scripts/deps.sh test)";
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    const QString desktop = tree.home() + QStringLiteral("/Desktop");
    const QStringList names { QStringLiteral("beta"), QStringLiteral("Game 10"), QStringLiteral("Alpha"),
        QStringLiteral("gamma"), QStringLiteral("Game 2"), QStringLiteral("Delta"), QStringLiteral("\u00c9clair") };
    for (const QString& name : names) {
        const QString root = desktop + QLatin1Char('/') + name + QStringLiteral(".app");
        TestTree::writeFile(markerPathIn(root), markerContent());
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
    TestTree::writeFile(markerPathIn(sleeper), markerContent());
    TestTree::writeFile(sleeper + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Sleeper"), wine,
            sleeper + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic),
        0755);

    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS" })
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("HOME"), tree.home());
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

} // namespace
} // namespace tolvan::test
