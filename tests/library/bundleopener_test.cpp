// Opening a bundle as the file manager would: which executable Info.plist names, and a real
// start of it, detached, in a session of its own, with its standard streams on /dev/null.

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

struct ExecutableCase {
    const char* what;
    QByteArray plist;  // empty: no Info.plist at all
    QString expected;
};

}  // namespace

TEST(BundleExecutableName, Table)
{
    const QString launcher = QStringLiteral("launcher");
    const ExecutableCase cases[] = {
        {"no Info.plist", {}, launcher},
        {"ours", plistWith("<key>CFBundleExecutable</key><string>launcher</string><key>CFBundleName</key><string>G</string>"),
         launcher},
        {"another name", plistWith("<key>CFBundleName</key><string>G</string><key>CFBundleExecutable</key><string>Run Me</string>"),
         QStringLiteral("Run Me")},
        {"Apple's layout with a doctype and indentation",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleName</key>\n"
         "\t<string>G</string>\n\t<key>CFBundleExecutable</key>\n\t<string>game</string>\n</dict>\n</plist>\n",
         QStringLiteral("game")},
        {"escaped name", plistWith("<key>CFBundleExecutable</key><string>a&amp;b</string>"), QStringLiteral("a&b")},
        {"no such key", plistWith("<key>CFBundleName</key><string>G</string>"), launcher},
        {"empty value", plistWith("<key>CFBundleExecutable</key><string></string>"), launcher},
        {"not a string", plistWith("<key>CFBundleExecutable</key><integer>7</integer>"), launcher},
        {"a path with /", plistWith("<key>CFBundleExecutable</key><string>../../../bin/sh</string>"), launcher},
        {"a sub path", plistWith("<key>CFBundleExecutable</key><string>sub/run</string>"), launcher},
        {"an absolute path", plistWith("<key>CFBundleExecutable</key><string>/bin/sh</string>"), launcher},
        {"dot", plistWith("<key>CFBundleExecutable</key><string>.</string>"), launcher},
        {"dot dot", plistWith("<key>CFBundleExecutable</key><string>..</string>"), launcher},
        {"only a nested key",
         plistWith("<key>Other</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>"), launcher},
        {"nested key before the real one",
         plistWith("<key>Other</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>"
                   "<key>CFBundleExecutable</key><string>outer</string>"),
         QStringLiteral("outer")},
        {"the name as a value, not a key", plistWith("<key>CFBundleName</key><string>CFBundleExecutable</string>"
                                                     "<key>X</key><string>evil</string>"),
         launcher},
        {"not XML", "CFBundleExecutable = game", launcher},
        {"empty file", QByteArray(""), launcher},
    };
    for (const ExecutableCase& c : cases) {
        TestTree tree;
        const QString path = tree.base() + QStringLiteral("/Info.plist");
        if (!c.plist.isNull())
            TestTree::writeFile(path, c.plist);
        EXPECT_EQ(bundleExecutableName(path), c.expected) << c.what;
    }
}

#ifndef __APPLE__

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
                            + QFile::encodeName(report) + ".tmp'\n"
                        "mv '" + QFile::encodeName(report) + ".tmp' '" + QFile::encodeName(report) + "'\n",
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
