// The real tolvanpacker program: what it says without a display, and its first window on a real
// X server (Xvfb), read back from a screen grab.
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace tolvan::test {
namespace {

const QString program = QStringLiteral(TOLVAN_PACKER_PROGRAM);

QProcessEnvironment environmentWithout(const QStringList& names)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : names)
        env.remove(name);
    return env;
}

TEST(TolvanPackerProgram, WithoutADisplayItSaysSoInOneLineAndFails)
{
    TestTree tree;
    QProcess process;
    QProcessEnvironment env =
        environmentWithout({QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")});
    env.insert(QStringLiteral("HOME"), tree.home());
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_EQ(err, QStringLiteral("tolvanpacker: no display found (set DISPLAY or WAYLAND_DISPLAY)\n"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
}


QImage grabScreen(const QString& display)
{
    QProcess grab;
    const QString import = QStandardPaths::findExecutable(QStringLiteral("import"));
    if (!import.isEmpty()) {
        grab.start(import, {QStringLiteral("-display"), display, QStringLiteral("-window"), QStringLiteral("root"),
                            QStringLiteral("png:-")});
        if (grab.waitForFinished(20000) && grab.exitCode() == 0)
            return QImage::fromData(grab.readAllStandardOutput(), "PNG");
        return {};
    }
    // xwd writes a format Qt cannot read; ImageMagick is the usual way round, so without it skip.
    return {};
}

int countNear(const QImage& image, const QColor& colour, int tolerance = 2)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

TEST(TolvanPackerProgram, OpensItsDarkWindowOnARealXServer)
{
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        GTEST_SKIP() << "ImageMagick's import is not installed (scripts/deps.sh test)";
    Xvfb server;
    if (!server.start())
        GTEST_SKIP() << "Xvfb is not installed or did not start (scripts/deps.sh test)";

    TestTree tree;
    QProcess app;
    QProcessEnvironment env =
        environmentWithout({QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM")});
    env.insert(QStringLiteral("DISPLAY"), server.display());
    env.insert(QStringLiteral("HOME"), tree.home());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));

    // The window background (0.12, 0.12, 0.13) and the selected DX12 Metal tab's olive fill.
    const QColor background(31, 31, 33);
    const QColor selectedTab(64, 56, 33);
    QImage screen;
    int backgroundPixels = 0;
    int tabPixels = 0;
    for (int attempt = 0; attempt < 60; ++attempt) {
        QThread::msleep(250);
        ASSERT_EQ(app.state(), QProcess::Running) << "tolvanpacker exited with " << app.exitCode();
        screen = grabScreen(server.display());
        if (screen.isNull())
            continue;
        backgroundPixels = countNear(screen, background);
        tabPixels = countNear(screen, selectedTab);
        if (backgroundPixels > 20000 && tabPixels > 1000)
            break;
    }
    app.terminate();
    app.waitForFinished(5000);

    ASSERT_FALSE(screen.isNull()) << "no screen grab";
    if (backgroundPixels <= 20000 || tabPixels <= 1000)
        screen.save(tree.base() + QStringLiteral("/../tolvanpacker-xvfb.png"));
    // At least the window's minimum size of background shows somewhere, with a selected tab on it.
    EXPECT_GT(backgroundPixels, 20000);
    EXPECT_GT(tabPixels, 1000);
}

}  // namespace
}  // namespace tolvan::test
