// Programs shaped like real ones, through the built tolvanpack: a MinGW Game.exe that imports
// helper.dll from its folder and reads data\greeting.txt from where it starts, packed with its
// folder and run under real Wine from elsewhere; a folder with several programs; a 32-bit
// program on a machine without a Wine that runs it.

#include "base/fsname.h"
#include "packer/bundleformat.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

class Programs : public ::testing::Test {
protected:
    CliRun run(const QStringList& arguments, int timeoutMs = 120000) const
    {
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), timeoutMs);
    }
    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }
    QString prefixes() const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    }
    QString engine() const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine");
    }
    bool haveMinGW() const
    {
        return !QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty();
    }

    // Runs a bundle's launcher from / (not the program's folder) with the real Wine, and stops
    // the prefix's wineserver afterwards.
    int launch(const QString& bundle, const QString& prefix, const QStringList& arguments, QString* output) const
    {
        const QStringList environment { QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + tree.home(),
            QStringLiteral("WINEDEBUG=-all"), QStringLiteral("LANG=C.UTF-8") };
        const int code = runProgramWithEnvironment(QStringLiteral("/bin/bash"),
            QStringList { QStringLiteral("-c"), QStringLiteral("cd / && exec \"$0\" \"$@\""),
                bundle + QStringLiteral("/Contents/MacOS/launcher") }
                + arguments,
            environment, output, 5 * 60 * 1000);
        output->remove(QLatin1Char('\r'));
        runProgramWithEnvironment(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") },
            environment + QStringList { QStringLiteral("WINEPREFIX=") + prefix }, nullptr, 30000);
        return code;
    }

    TestTree tree;
};

} // namespace

TEST_F(Programs, AProgramWithItsDllIsPackedWithItsFolderAndRunsFromElsewhere)
{
    if (!haveMinGW() || realWine().isEmpty())
        GTEST_SKIP() << "MinGW or wine64 is not installed";
    QString error;
    const QString game = buildProgramFolder(tree.base() + QStringLiteral("/Games/Game"), &error);
    ASSERT_FALSE(game.isEmpty()) << error.toStdString();
    writeWineWrapper(engine());

    const CliRun packed = run({ QStringLiteral("pack"), game, QStringLiteral("--mode"), QStringLiteral("classic") });
    ASSERT_EQ(packed.code, 0) << packed.err.toStdString();
    EXPECT_EQ(packed.out, QStringLiteral("Packed Game.app on Desktop!\n"));
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/Resources/Game/helper.dll")).isFile());
    EXPECT_TRUE(QFileInfo(bundle + QStringLiteral("/Contents/Resources/Game/data/greeting.txt")).isFile());

    QString output;
    EXPECT_EQ(launch(bundle, prefixes() + QStringLiteral("/Game"),
                  { QStringLiteral("one two"), QStringLiteral("$HOME") }, &output),
        0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("helper: 42\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("data: hello from the data file\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("arg: one two\narg: $HOME\n"))) << output.toStdString();

    // Asked for alone, it is packed alone, and the command says what will be missing.
    const CliRun alone = run({ QStringLiteral("pack"), game, QStringLiteral("--exe-only"), QStringLiteral("--name"),
        QStringLiteral("Alone") });
    EXPECT_EQ(alone.code, 0) << alone.err.toStdString();
    EXPECT_EQ(alone.err,
        QStringLiteral("tolvanpack: Game.exe imports helper.dll from its folder; packed alone, helper.dll "
                       "will be missing\n"));
    EXPECT_TRUE(QFileInfo(desktop() + QStringLiteral("/Alone.app/Contents/Resources/Game.exe")).isFile());
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Alone.app/Contents/Resources/helper.dll")));
}

TEST_F(Programs, AFolderPacksItsOneProgramOrListsThem)
{
    const QString folder = tree.base() + QStringLiteral("/Suite");
    TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/tools/Editor.exe"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/unins000.exe"), "MZ");
    writeRecordingWine(engine());

    const CliRun listed = run({ QStringLiteral("pack"), folder });
    EXPECT_EQ(listed.code, 2);
    EXPECT_TRUE(
        listed.err.endsWith(QStringLiteral("tolvanpack: choose one with --program:\n  Game.exe\n  unins000.exe\n"
                                           "  tools/Editor.exe\n")))
        << listed.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Suite.app")));

    struct Case {
        QStringList arguments;
        int code;
        QString err;
    };
    const Case cases[] = {
        { { QStringLiteral("--program"), QStringLiteral("../Suite/Game.exe") }, 2,
            QStringLiteral("is not a path inside") },
        { { QStringLiteral("--program"), QStringLiteral("nosuch.exe") }, 2,
            QStringLiteral("holds no program nosuch.exe") },
        { { QStringLiteral("--exe-only") }, 2, QStringLiteral("are for a program") },
        { { QStringLiteral("--program"), QStringLiteral("tools/Editor.exe") }, 0, QString() },
    };
    for (const Case& c : cases) {
        const CliRun r = run(QStringList { QStringLiteral("pack"), folder } + c.arguments);
        EXPECT_EQ(r.code, c.code) << c.arguments.join(' ').toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
    }
    const std::optional<LauncherValues> launcher
        = parseLauncherScript(TestTree::readFile(desktop() + QStringLiteral("/Suite.app/Contents/MacOS/launcher")));
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->executableCopyPath,
        desktop() + QStringLiteral("/Suite.app/Contents/Resources/Suite/tools/Editor.exe"));
    EXPECT_EQ(launcher->workingDirectory, desktop() + QStringLiteral("/Suite.app/Contents/Resources/Suite/tools"));
}

// These machines run no 32-bit code, so the refusal is what can be shown here: at once, with
// what to install, and nothing made.
TEST_F(Programs, A32BitProgramWithoutAWineForItIsRefusedAtOnce)
{
    if (QFileInfo::exists(QStringLiteral("/usr/lib/wine/wine")))
        GTEST_SKIP() << "a 32-bit Wine is installed here";
    if (QStandardPaths::findExecutable(QStringLiteral("i686-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "32-bit MinGW is not installed";
    QString error;
    const QString game
        = buildProgramFolder(tree.base() + QStringLiteral("/Old"), &error, QStringLiteral("i686-w64-mingw32-g++"));
    ASSERT_FALSE(game.isEmpty()) << error.toStdString();
    writeRecordingWine(engine());
    for (const QString& chosen : { game, tree.base() + QStringLiteral("/Old") }) {
        const CliRun r = run({ QStringLiteral("pack"), chosen, QStringLiteral("--name"), QStringLiteral("Old") });
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err,
            QStringLiteral("tolvanpack: Could not pack Old.app: Game.exe is a 32-bit program, and no Wine that "
                           "runs 32-bit programs is installed (on Debian: dpkg --add-architecture i386 && apt "
                           "install wine32:i386)\n"));
        EXPECT_FALSE(QFileInfo::exists(desktop()));
        EXPECT_FALSE(QFileInfo::exists(prefixes()));
    }
}
