// Opening a bundle as the file manager would: a real start of the executable Info.plist names,
// detached, in a session of its own, with its standard streams on /dev/null.

#include "library/bundleopener.h"

#include "support/eventwait.h"
#include "support/printers.h"
#include "support/testtree.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

QByteArray plistWith(const QByteArray& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

} // namespace

#ifdef __linux__

TEST(OpenBundle, StartsTheNamedExecutableDetachedWithStreamsOnDevNull)
{
    TestTree tree;
    const QString bundle = tree.home() + QStringLiteral("/Desktop/Game \"$x\".app");
    const QString report = tree.base() + QStringLiteral("/report");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
        plistWith("<key>CFBundleExecutable</key><string>run game</string>"));
    // The fallback must not be what runs.
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\nexit 0\n", 0755);
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/run game"),
        "#!/bin/bash\n"
        "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
        "{ ps -o sid= -p $$ | tr -d ' '; echo \"$streams\"; echo \"$#\"; } > '"
            + QFile::encodeName(report)
            + ".tmp'\n"
              "mv '"
            + QFile::encodeName(report) + ".tmp' '" + QFile::encodeName(report) + "'\n",
        0755);

    const Result<> opened = openBundle(bundle);
    ASSERT_TRUE(opened) << opened.error().reason.toStdString();
    ASSERT_TRUE(waitForFile(report)) << "the bundle's executable did not run";
    const QStringList lines = QString::fromUtf8(TestTree::readFile(report)).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 5) << TestTree::readFile(report).constData();
    EXPECT_NE(lines.at(0).toLongLong(), static_cast<qlonglong>(::getsid(0))) << "runs in the opener's session";
    EXPECT_EQ(lines.at(1), QStringLiteral("/dev/null"));
    EXPECT_EQ(lines.at(2), QStringLiteral("/dev/null"));
    EXPECT_EQ(lines.at(3), QStringLiteral("/dev/null"));
    EXPECT_EQ(lines.at(4), QStringLiteral("0"));
}

TEST(OpenBundle, FallsBackToTheLauncher)
{
    TestTree tree;
    const QString bundle = tree.home() + QStringLiteral("/Desktop/Game.app");
    const QString report = tree.base() + QStringLiteral("/ran");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\necho launcher > '" + QFile::encodeName(report) + "'\n", 0755);
    ASSERT_TRUE(openBundle(bundle));
    ASSERT_TRUE(waitForFile(report));
    EXPECT_EQ(TestTree::readFile(report), QByteArray("launcher\n"));
}

TEST(OpenBundle, RefusesWhatCannotBeStarted)
{
    TestTree tree;
    EXPECT_FALSE(openBundle(tree.home() + QStringLiteral("/Desktop/Missing.app")));

    const QString file = TestTree::writeFile(tree.home() + QStringLiteral("/Desktop/File.app"), "x");
    EXPECT_FALSE(openBundle(file));

    const QString noExec = tree.home() + QStringLiteral("/Desktop/NoExec.app");
    TestTree::writeFile(noExec + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\n", 0644);
    const Result<> notRunnable = openBundle(noExec);
    ASSERT_FALSE(notRunnable);
    EXPECT_FALSE(notRunnable.error().reason.isEmpty());

    const QString empty = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop/Empty.app"));
    EXPECT_FALSE(openBundle(empty));
}

#endif

#ifdef __APPLE__

// The system opens the bundle: LaunchServices reads its Info.plist and runs the executable it
// names, outside this process.
TEST(OpenBundle, TheSystemRunsTheExecutableTheInfoPlistNames)
{
    TestTree tree;
    const QString bundle = tree.home() + QStringLiteral("/Desktop/Game \"$x\".app");
    const QString report = tree.base() + QStringLiteral("/ran");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
        plistWith("<key>CFBundleExecutable</key><string>run game</string>"
                  "<key>CFBundleIdentifier</key><string>com.tolvan.test.opener</string>"
                  "<key>CFBundlePackageType</key><string>APPL</string>"));
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\nexit 0\n", 0755);
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/run game"),
        "#!/bin/bash\necho \"run game $(ps -o sid= -p $$ | tr -d ' ')\" > '" + QFile::encodeName(report) + "'\n", 0755);
    const Result<> opened = openBundle(bundle);
    ASSERT_TRUE(opened) << opened.error().reason.toStdString();
    ASSERT_TRUE(waitForFile(report, 20000)) << "the system did not run the bundle's executable";
    const QString ran = QString::fromUtf8(TestTree::readFile(report)).trimmed();
    ASSERT_TRUE(ran.startsWith(QStringLiteral("run game "))) << ran.toStdString();
    EXPECT_NE(ran.mid(9).toLongLong(), static_cast<qlonglong>(::getsid(0))) << "runs in the opener's session";
}

TEST(OpenBundle, RefusesWhatIsNoBundle)
{
    TestTree tree;
    const Result<> missing = openBundle(tree.home() + QStringLiteral("/Desktop/Missing.app"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, FailureKind::Missing);
    EXPECT_FALSE(openBundle(TestTree::writeFile(tree.home() + QStringLiteral("/Desktop/File.app"), "x")));
}

#endif
