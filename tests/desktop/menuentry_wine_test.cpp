// The whole way from a pack to a window on the screen: Wine's notepad.exe is packed through the
// model, its menu entry is started by GLib's `gio launch` on an X server of our own, real Wine
// opens the program's window, and that window's class is the one the entry names, so a taskbar
// groups the running program under the entry.

#include "desktop/menuentry.h"
#include "packermodel.h"
#include "support/realparts.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Stops every Wine process of a prefix when the test ends, however it ends.
struct WineServerStop {
    QString prefix;
    ~WineServerStop()
    {
        QProcess kill;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WINEPREFIX"), prefix);
        kill.setProcessEnvironment(environment);
        kill.start(QStringLiteral("wineserver"), { QStringLiteral("-k") });
        kill.waitForFinished(20000);
    }
};

} // namespace

TEST(MenuEntryWithWine, GioStartsThePackedProgramWhoseWindowHasTheEntrysClass)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    const QString notepad = wineProgram(QStringLiteral("notepad.exe"));
    ASSERT_FALSE(notepad.isEmpty());
    Xvfb x;
    ASSERT_TRUE(x.start());

    TestTree tree;
    const QString picked = tree.base() + QStringLiteral("/picked/Note Pad.exe");
    TestTree::makeDir(tree.base() + QStringLiteral("/picked"));
    ASSERT_TRUE(QFile::copy(notepad, picked));
    writeWineWrapper(
        tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/wine-test/engine/bin/wine"));
    Services services { tree.paths(), Settings {}, std::make_shared<BashRunner>(),
        [](std::function<void()> job) { job(); }, [](std::function<void()> job) { job(); },
        [](const QString&) -> Result<> { return {}; } };
    PackerModel model(std::move(services));
    model.setExeURL(QUrl::fromLocalFile(picked));
    model.setAppName(QStringLiteral("Note 100% Pad"));
    model.setMode(Tab::Classic);
    model.pack();
    ASSERT_EQ(model.status(), QStringLiteral("Packed Note 100% Pad.app on Desktop!"));
    const QString bundle = tree.home() + QStringLiteral("/Desktop/Note 100% Pad.app");
    const WineServerStop stop { tree.home()
        + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Note 100% Pad") };

    const QString entry = menuEntryPath(tree.paths(), bundle);
    const QString text = QString::fromUtf8(TestTree::readFile(entry));
    const QRegularExpressionMatch wmClass
        = QRegularExpression(QStringLiteral("\nStartupWMClass=([^\n]*)\n")).match(text);
    ASSERT_TRUE(wmClass.hasMatch()) << text.toStdString();

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), tree.home());
    environment.insert(QStringLiteral("DISPLAY"), x.display());
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    QProcess gio;
    gio.setProcessEnvironment(environment);
    // The program outlives gio: it must not write into a pipe that closes when gio ends.
    const QString output = tree.base() + QStringLiteral("/launched.log");
    gio.setStandardOutputFile(output);
    gio.setStandardErrorFile(output);
    gio.start(QStringLiteral("gio"), { QStringLiteral("launch"), entry });
    ASSERT_TRUE(gio.waitForFinished(30000));
    ASSERT_EQ(gio.exitCode(), 0) << TestTree::readFile(output).toStdString();

    // A new prefix takes Wine several seconds; the window's class is what xwininfo prints in
    // parentheses after its title.
    const QString wanted = QStringLiteral("(\"") + wmClass.captured(1) + QStringLiteral("\" \"") + wmClass.captured(1)
        + QStringLiteral("\")");
    QString windows;
    bool found = false;
    for (QDeadlineTimer deadline(90000); !deadline.hasExpired() && !found; QThread::msleep(500)) {
        QProcess xwininfo;
        xwininfo.setProcessEnvironment(environment);
        xwininfo.start(QStringLiteral("xwininfo"), { QStringLiteral("-root"), QStringLiteral("-tree") });
        xwininfo.waitForFinished(10000);
        windows = QString::fromUtf8(xwininfo.readAllStandardOutput() + xwininfo.readAllStandardError());
        found = windows.contains(QStringLiteral("Notepad\": ") + wanted);
    }
    EXPECT_TRUE(found) << "no Notepad window of class " << wanted.toStdString() << " in:\n"
                       << windows.toStdString() << "\nwhat was started said:\n"
                       << TestTree::readFile(output).toStdString();
}
