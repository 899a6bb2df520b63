// The macOS run, played on Linux: the bash program that opens a bundle through open(1) and
// stays until the app has quit, run under the real tolvan-run helper, with a stand-in for open
// that does what LaunchServices does with -W, -n, --stdout, --stderr and --args: it starts the
// bundle's executable outside its own process tree, with its streams on the given paths.

#include "library/runprogram.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// open(1) as far as the run uses it. The app is started in the background and waited for with
// -W: LaunchServices, not open, is the app's parent, and open's own output is not the app's.
const QByteArray kStandInOpen = "#!/bin/bash\n"
                                "wait_for_app=0 out=/dev/null err=/dev/null bundle=\n"
                                "echo \"open $*\" >> \"$0.calls\"\n"
                                "while [ $# -gt 0 ]; do\n"
                                "  case $1 in\n"
                                "    -W) wait_for_app=1; shift ;;\n"
                                "    -n) shift ;;\n"
                                "    --stdout) out=$2; shift 2 ;;\n"
                                "    --stderr) err=$2; shift 2 ;;\n"
                                "    --args) shift; break ;;\n"
                                "    *) bundle=$1; shift ;;\n"
                                "  esac\n"
                                "done\n"
                                "if [ ! -x \"$bundle/Contents/MacOS/launcher\" ]; then\n"
                                "  echo \"The application cannot be opened: $bundle\" >&2\n"
                                "  exit 1\n"
                                "fi\n"
                                "\"$bundle/Contents/MacOS/launcher\" \"$@\" < /dev/null > \"$out\" 2> \"$err\" &\n"
                                "if [ \"$wait_for_app\" = 1 ]; then wait $!; fi\n"
                                "exit 0\n";

class LaunchServicesRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        open = TestTree::writeFile(tree.base() + QStringLiteral("/bin/open it"), kStandInOpen, 0755);
        bundle = tree.home() + QStringLiteral("/Desktop/Game \"$x\".app");
        log = tree.base() + QStringLiteral("/Game.log");
        state = tree.base() + QStringLiteral("/Game.state");
    }

    // The helper waits and streams, as `tolvanpack launch --wait` has it; its exit status is the
    // run's.
    int runWatched(const QStringList& arguments, QString* output)
    {
        QStringList command { QStringLiteral("--wait"), QStringLiteral("--log"), log, QStringLiteral("--state"), state,
            QStringLiteral("--"), QStringLiteral("/bin/bash"), QStringLiteral("-c"), launchServicesRunScript(open),
            QStringLiteral("tolvan-open"), bundle };
        command += arguments;
        // The FIFO's folder goes where the test can see that it is removed.
        return runProgram(
            QStringLiteral(TOLVAN_RUN_HELPER), command, output, 30000, { QStringLiteral("TMPDIR=") + tree.base() });
    }

    TestTree tree;
    QString open;
    QString bundle;
    QString log;
    QString state;
};

} // namespace

TEST_F(LaunchServicesRun, TheAppsOutputAndArgumentsReachTheLogAndTheRunEndsWithIt)
{
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\n"
        "printf '<%s>' \"$@\"; echo\n"
        "echo to stderr >&2\n"
        "sleep 0.3\n"
        "echo last line\n"
        "exit 3\n",
        0755);
    QString output;
    // open reports success once the app has quit; the app's own status does not come back.
    EXPECT_EQ(runWatched({ QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("--args") }, &output), 0)
        << output.toStdString();
    const QString text = QString::fromUtf8(TestTree::readFile(log));
    EXPECT_TRUE(text.contains(QStringLiteral("<a b><$HOME><--args>\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("to stderr\n")));
    // Everything the app wrote is in before the end is recorded.
    EXPECT_LT(text.indexOf(QStringLiteral("last line\n")), text.indexOf(QStringLiteral(": exited with status 0\n")))
        << text.toStdString();
    EXPECT_TRUE(TestTree::readFile(state).contains("state=exited\n"));
    EXPECT_EQ(TestTree::readFile(open + QStringLiteral(".calls")).count("open -W -n --stdout "), 1);
    // The FIFO is gone with the run.
    EXPECT_TRUE(
        QDir(tree.base()).entryList({ QStringLiteral("tolvan-run.*") }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(LaunchServicesRun, WhatTheAppLeftRunningIsReadUntilItCloses)
{
    // As Wine leaves its server running: the log is read until every writer has closed it.
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\n( sleep 0.5; echo from the leftover ) &\necho from the app\n", 0755);
    QString output;
    EXPECT_EQ(runWatched({}, &output), 0) << output.toStdString();
    const QString text = QString::fromUtf8(TestTree::readFile(log));
    EXPECT_TRUE(text.contains(QStringLiteral("from the app\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("from the leftover\n"))) << text.toStdString();
}

TEST_F(LaunchServicesRun, AnAppTheSystemCannotOpenEndsAtOnceWithOpensMessage)
{
    TestTree::makeDir(bundle + QStringLiteral("/Contents/MacOS"));
    QString output;
    EXPECT_EQ(runWatched({}, &output), 1);
    const QString text = QString::fromUtf8(TestTree::readFile(log));
    EXPECT_TRUE(text.contains(QStringLiteral("The application cannot be opened: ") + bundle)) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(": exited with status 1\n")));
}

TEST_F(LaunchServicesRun, WithoutAFifoTheAppIsStillOpenedUnwatched)
{
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\necho ran\n", 0755);
    QString output;
    const QStringList command { QStringLiteral("-c"), launchServicesRunScript(open), QStringLiteral("tolvan-open"),
        bundle };
    EXPECT_EQ(runProgram(QStringLiteral("/bin/bash"), command, &output, 30000,
                  { QStringLiteral("TMPDIR=") + tree.base() + QStringLiteral("/no such folder") }),
        0);
    EXPECT_TRUE(output.contains(QStringLiteral("the app is opened unwatched"))) << output.toStdString();
    EXPECT_EQ(
        TestTree::readFile(open + QStringLiteral(".calls")), QByteArray("open -n ") + QFile::encodeName(bundle) + "\n");
}

TEST(LaunchServicesRunScript, PassesShellcheck)
{
    if (QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestTree tree;
    const QString script = TestTree::writeFile(tree.base() + QStringLiteral("/run.sh"),
        "#!/bin/bash\n" + launchServicesRunScript(QStringLiteral("/usr/bin/open")).toUtf8());
    QString output;
    EXPECT_EQ(runProgram(QStringLiteral("shellcheck"), { script }, &output), 0) << output.toStdString();
}
