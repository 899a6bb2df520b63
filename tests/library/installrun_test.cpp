// What an install leaves running once its wait has run out: named, and ended.

#include "library/installrun.h"
#include "library/prefixprocesses.h"

#include "support/testtree.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <sys/wait.h>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

bool gone(pid_t pid)
{
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Ended, and reaped by whoever took it in when its parent went.
        if (::kill(pid, 0) != 0)
            return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace

TEST(WindowsProgramName, OnlyWindowsProgramsOutsideWindowsFolderAreNamed)
{
    const std::pair<const char*, const char*> cases[] = {
        { "C:\\Program Files\\Tool\\updater.exe", "updater.exe" },
        { "Z:\\home\\me\\Games\\Game.exe", "Game.exe" },
        { "c:/users/me/AppData/Local/Temp/run.exe", "run.exe" },
        { "C:\\windows\\system32\\services.exe", "" },
        { "C:\\WINDOWS\\explorer.exe", "" },
        { "/usr/lib/wine/wineserver64", "" },
        { "wine64-preloader", "" },
        { "", "" },
    };
    for (const auto& [argument, name] : cases)
        EXPECT_EQ(windowsProgramName(QString::fromUtf8(argument)), QString::fromUtf8(name)) << argument;
}

// A setup that starts an updater and returns: the stand-in wineserver -w waits for the updater,
// the wait runs out, and the updater is named (Wine's own service is not) and ended.
TEST(InstallRun, WhatTheSetupLeftRunningAfterTheWaitIsNamedAndEnded)
{
    TestTree tree;
    const QString bin = tree.base() + QStringLiteral("/wine/bin");
    const QString wine = TestTree::writeFile(bin + QStringLiteral("/wine"),
        "#!/bin/bash\n"
        "dir=$(dirname \"$0\")\n"
        "( exec -a 'C:\\Program Files\\Tool\\updater.exe' sleep 300 ) </dev/null >/dev/null 2>&1 &\n"
        "echo $! > \"$dir/updater.pid\"\n"
        "( exec -a 'C:\\windows\\system32\\services.exe' sleep 300 ) </dev/null >/dev/null 2>&1 &\n"
        "echo $! > \"$dir/services.pid\"\n"
        "mkdir -p \"$WINEPREFIX/drive_c/Tool\" && cp \"$dir/Tool.exe\" \"$WINEPREFIX/drive_c/Tool/Tool.exe\"\n"
        "exit 0\n",
        0755);
    TestTree::writeFile(bin + QStringLiteral("/Tool.exe"), "MZ");
    TestTree::writeFile(bin + QStringLiteral("/wineserver"),
        "#!/bin/bash\n"
        "dir=$(dirname \"$0\")\n"
        "case \"$1\" in\n"
        "-k) kill -9 $(cat \"$dir/updater.pid\" \"$dir/services.pid\") ;;\n"
        "-w) while kill -0 $(cat \"$dir/updater.pid\") 2>/dev/null; do sleep 0.1; done ;;\n"
        "esac\n",
        0755);
    const QString setup = TestTree::writeFile(tree.base() + QStringLiteral("/Setup.exe"), "MZ");
    const QString prefix = tree.base() + QStringLiteral("/prefixes/Tool");
    TestTree::writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
    const InstallRequest request { tree.paths(), QStringLiteral(TOLVAN_RUN_HELPER), setup, false,
        QStringLiteral("Tool"), prefix, wine, Mode::Classic };

    const Result<InstallResult> result = runInstall(request, nullptr, 1500);
    const pid_t updater = TestTree::readFile(bin + QStringLiteral("/updater.pid")).trimmed().toInt();
    const pid_t services = TestTree::readFile(bin + QStringLiteral("/services.pid")).trimmed().toInt();
    ASSERT_TRUE(result) << result.error().reason.toStdString();
    EXPECT_EQ(result->status, 0);
    EXPECT_EQ(result->leftRunning, QStringList { QStringLiteral("updater.exe") });
    EXPECT_TRUE(gone(updater));
    EXPECT_TRUE(gone(services));
    ASSERT_FALSE(result->programs.isEmpty());
    EXPECT_EQ(result->programs.first().name, QStringLiteral("Tool"));
}
