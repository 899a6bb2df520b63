// The X11 window raiser on a real X server: no window manager, then openbox. Without one it says
// it cannot raise anything; with one it finds a real X client's window by its process (the
// client's _NET_WM_PID) and the window manager makes it the active window (_NET_ACTIVE_WINDOW on
// the root), after another window was activated over it. A process with no window is not raised.
#include "windowraiser.h"

#include "support/eventwait.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

namespace tolvan::test {
namespace {

// The root window's _NET_ACTIVE_WINDOW, as xprop reads it; 0 when there is none.
qint64 activeWindow(const QProcessEnvironment& env)
{
    QProcess xprop;
    xprop.setProcessEnvironment(env);
    xprop.start(QStringLiteral("xprop"), { QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW") });
    xprop.waitForFinished(10000);
    const QByteArray out = xprop.readAllStandardOutput();
    const qsizetype hash = out.lastIndexOf('#');
    bool ok = false;
    const qint64 id = hash < 0 ? 0 : out.mid(hash + 1).split(',').first().trimmed().toLongLong(&ok, 16);
    return ok ? id : 0;
}

TEST(X11WindowRaiser, RaisesTheWindowOfAProcessOnlyWithAWindowManager)
{
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (openbox.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        GTEST_SKIP() << "openbox or xprop is missing (scripts/deps.sh test)";
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "windowraiser_x11_test";
    char* argv[] = { name, nullptr };
    QApplication app(argc, argv);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), server.display());

    QWidget ours;
    ours.setWindowTitle(QStringLiteral("TolvanPacker"));
    ours.resize(300, 200);
    ours.show();
    ASSERT_TRUE(waitUntil([&] { return ours.windowHandle() && ours.windowHandle()->isExposed(); }, 10000));
    std::unique_ptr<WindowRaiser> raiser = WindowRaiser::forThisPlatform();
    EXPECT_FALSE(raiser->canRaise(&ours)) << "no window manager runs yet";

    QProcess manager;
    manager.setProcessEnvironment(env);
    manager.start(openbox, { QStringLiteral("--config-file"), QStringLiteral("/dev/null") });
    ASSERT_TRUE(manager.waitForStarted(10000));
    EXPECT_TRUE(waitUntil([&] { return raiser->canRaise(&ours); }, 20000));

    TestTree tree;
    const QString idFile = tree.base() + QStringLiteral("/window");
    QProcess installer;
    installer.setProcessEnvironment(env);
    installer.start(QStringLiteral(TOLVAN_STANDIN_WINDOW), { QStringLiteral("Setup"), idFile });
    ASSERT_TRUE(waitForFile(idFile, 20000));
    const qint64 window = TestTree::readFile(idFile).trimmed().toLongLong();
    ASSERT_NE(window, 0);
    // The window manager makes the new window active; then ours comes back over it.
    ASSERT_TRUE(waitUntil([&] { return activeWindow(env) == window; }, 10000));
    ours.activateWindow();
    ASSERT_TRUE(waitUntil([&] { return activeWindow(env) == qint64(ours.winId()); }, 10000));

    EXPECT_FALSE(raiser->raise({ QCoreApplication::applicationPid() + 1000000 }, &ours));
    EXPECT_TRUE(raiser->raise({ 1, installer.processId() }, &ours));
    EXPECT_TRUE(waitUntil([&] { return activeWindow(env) == window; }, 10000)) << activeWindow(env);

    installer.kill();
    installer.waitForFinished(5000);
    manager.terminate();
    manager.waitForFinished(5000);
}

} // namespace
} // namespace tolvan::test

// The application is made by the test, once its X server runs: Qt's X11 platform needs the
// display from the start.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
