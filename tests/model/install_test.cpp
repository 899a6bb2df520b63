// An install stopped half-way through the model, as the window's Stop does: a real NSIS
// installer that waits runs under real Wine; stopping it ends its Wine processes, says so, keeps
// the prefix and packs nothing.

#include "packermodel.h"

#include "support/eventwait.h"
#include "support/jobqueues.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

TEST(Install, AnInstallStoppedHalfWayPacksNothing)
{
    if (realWine().isEmpty() || QStandardPaths::findExecutable(QStringLiteral("makensis")).isEmpty())
        GTEST_SKIP() << "Wine or makensis is not installed";
    TestTree tree;
    QString error;
    TestTree::writeFile(tree.base() + QStringLiteral("/readme.txt"), "read me");
    const QString setup = buildNsisInstaller(tree.base() + QStringLiteral("/Slow Setup.exe"),
        QStringLiteral("SetOutPath \"$INSTDIR\"\nFile \"") + tree.base()
            + QStringLiteral("/readme.txt\"\nSleep 300000\n"),
        QStringLiteral("amd64-unicode"), &error);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    writeWineWrapper(
        tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine"));

    Services services { tree.paths(), Settings {}, std::make_shared<BashRunner>(), postToApplicationThread(),
        test::threadPerJob(), [](const QString&) -> Result<> { return {}; } };
    PackerModel model(std::move(services));
    model.setAppName(QStringLiteral("Slow"));
    model.installSetup(setup);
    EXPECT_TRUE(model.isInstalling());
    EXPECT_EQ(model.status(), QStringLiteral("Installing Slow..."));
    // Stopped once the installer has put its file in place, well inside its wait.
    const QString prefix = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Slow");
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(prefix + QStringLiteral("/drive_c/Program Files/Game/readme.txt")); },
            5 * 60 * 1000));
    model.cancelInstall();
    ASSERT_TRUE(waitUntil([&] { return !model.isInstalling() && !model.isPacking(); }, 60000));
    EXPECT_TRUE(model.outcome().is(InstallOutcome::Kind::InstallFailed));
    EXPECT_EQ(model.status(),
        QStringLiteral("Could not install Slow: the install was stopped (its Wine prefix is kept: ") + prefix
            + QLatin1Char(')'));
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/Slow.app")));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile());
}
