// The real tolvanpacker program: what it says without a display, its first window on a real
// X server (Xvfb), read back from a screen grab, and what cmake --install puts in place for it.
#include "support/realparts.h"
#include "support/testtree.h"
#include "support/xvfb.h"

#include <QColor>
#include <QFileInfo>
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
    QProcessEnvironment env = environmentWithout(
        { QStringLiteral("DISPLAY"), QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM") });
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
        grab.start(import,
            { QStringLiteral("-display"), display, QStringLiteral("-window"), QStringLiteral("root"),
                QStringLiteral("png:-") });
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
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// What the X server holds as _NET_WM_ICON of TolvanPacker's main window, found by its class
// (Qt's group leader window carries the same name), as xprop prints it.
QString windowIconProperty(const QString& display)
{
    QString windows;
    runProgram(QStringLiteral("xwininfo"),
        { QStringLiteral("-display"), display, QStringLiteral("-root"), QStringLiteral("-tree") }, &windows, 10000);
    for (const QString& line : windows.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("(\"tolvanpacker\" \"TolvanPacker\")")))
            continue;
        // xprop cuts long properties short unless told how much to read.
        QString property;
        runProgram(QStringLiteral("xprop"),
            { QStringLiteral("-display"), display, QStringLiteral("-len"), QStringLiteral("100000000"),
                QStringLiteral("-id"), line.trimmed().section(QLatin1Char(' '), 0, 0), QStringLiteral("_NET_WM_ICON") },
            &property, 10000);
        return property;
    }
    return {};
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
    QProcessEnvironment env
        = environmentWithout({ QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("QT_QPA_PLATFORM") });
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
    // The window's icon follows its first frame; the window system must get every size of it.
    QString iconProperty;
    if (!QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        for (int attempt = 0; attempt < 40 && !iconProperty.contains(QStringLiteral("Icon (256 x 256)")); ++attempt) {
            iconProperty = windowIconProperty(server.display());
            if (!iconProperty.contains(QStringLiteral("Icon (256 x 256)")))
                QThread::msleep(250);
        }
    }
    app.terminate();
    app.waitForFinished(5000);

    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
        ADD_FAILURE() << "xprop is not installed (scripts/deps.sh test)";
    } else {
        for (const int side : { 16, 32, 48, 64, 128, 256 })
            EXPECT_TRUE(iconProperty.contains(QStringLiteral("Icon (%1 x %1)").arg(side)))
                << side << " missing from: " << iconProperty.left(200).toStdString();
    }

    ASSERT_FALSE(screen.isNull()) << "no screen grab";
    if (backgroundPixels <= 20000 || tabPixels <= 1000)
        screen.save(tree.base() + QStringLiteral("/../tolvanpacker-xvfb.png"));
    // At least the window's minimum size of background shows somewhere, with a selected tab on it.
    EXPECT_GT(backgroundPixels, 20000);
    EXPECT_GT(tabPixels, 1000);
}

TEST(TolvanPackerInstall, PutsTheProgramItsDesktopEntryAndIconsInTheFreedesktopLayout)
{
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    QString said;
    ASSERT_EQ(runProgram(QStringLiteral(TOLVAN_CMAKE_COMMAND),
                  { QStringLiteral("--install"), QStringLiteral(TOLVAN_BUILD_DIR), QStringLiteral("--prefix"), prefix },
                  &said, 60000),
        0)
        << said.toStdString();

    const QFileInfo installed(prefix + QStringLiteral("/bin/tolvanpacker"));
    EXPECT_TRUE(installed.isFile() && installed.isExecutable());

    const QString entry = prefix + QStringLiteral("/share/applications/tolvanpacker.desktop");
    const QStringList lines = QString::fromUtf8(TestTree::readFile(entry)).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=tolvanpacker %f")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Icon=tolvanpacker")));

    for (const int side : { 16, 24, 32, 48, 64, 128, 256 }) {
        SCOPED_TRACE(side);
        const QImage icon(prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/tolvanpacker.png").arg(side));
        EXPECT_EQ(icon.size(), QSize(side, side));
    }

    const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty()) {
        ADD_FAILURE() << "desktop-file-validate is not installed (scripts/deps.sh test)";
        return;
    }
    EXPECT_EQ(runProgram(validator, { entry }, &said, 20000), 0) << said.toStdString();
    EXPECT_TRUE(said.isEmpty()) << said.toStdString();
}

} // namespace
} // namespace tolvan::test
