// tolvanpack run as the built binary, with HOME pointed at a temporary home: every command, its
// exit status (0 done, 1 failed, 2 bad input) and what it prints where.

#include "packer/bundleformat.h"
#include "wine/winediscovery.h"

#include "support/eventwait.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

class Tolvanpack : public ::testing::Test {
protected:
    Outcome run(const QStringList& arguments) const
    {
        QProcess process;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), tree.home());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(tree.base());
        process.start(QStringLiteral(TOLVANPACK_PATH), arguments);
        Outcome result;
        if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    QString engineWine() const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine/bin/wine");
    }
    QString installEngine() const { return writeRecordingWine(engineWine()); }
    QString exe(const QString& name = QStringLiteral("Game.exe")) const
    {
        return TestTree::writeFile(tree.base() + QStringLiteral("/") + name, "MZ");
    }
    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }

    TestTree tree;
};

}  // namespace

TEST_F(Tolvanpack, HelpAndVersion)
{
    for (const QString& flag : {QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("help")}) {
        const Outcome r = run({flag});
        EXPECT_EQ(r.code, 0) << flag.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: tolvanpack COMMAND"))) << r.out.toStdString();
        for (const char* command : {"pack EXE", "list", "wine", "launch BUNDLE"})
            EXPECT_TRUE(r.out.contains(QStringLiteral("  ") + QLatin1String(command))) << command;
        EXPECT_EQ(r.err, QString());
    }
    for (const QString& flag : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        const Outcome r = run({flag});
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, QStringLiteral("tolvanpack " TOLVAN_VERSION "\n"));
        EXPECT_EQ(r.err, QString());
    }
    // Help asked for after a command still only helps, and touches nothing.
    const Outcome r = run({QStringLiteral("pack"), exe(), QStringLiteral("--help")});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage:")));
    EXPECT_FALSE(QFileInfo::exists(desktop()));
}

TEST_F(Tolvanpack, BadInputIsOneLineOnStderrAndStatusTwo)
{
    installEngine();
    const QString game = exe();
    struct Case {
        QStringList arguments;
        QString message;  // after "tolvanpack: "; empty when only the status is checked
    };
    const Case cases[] = {
        {{QStringLiteral("frobnicate")}, QStringLiteral("unknown command \"frobnicate\" (try tolvanpack --help)")},
        {{QStringLiteral("pack")}, QStringLiteral("pack needs an executable: tolvanpack pack EXE")},
        {{QStringLiteral("pack"), tree.base() + QStringLiteral("/missing.exe")},
         QStringLiteral("no such file: ") + tree.base() + QStringLiteral("/missing.exe")},
        {{QStringLiteral("pack"), game, QStringLiteral("--mode"), QStringLiteral("fancy")},
         QStringLiteral("unknown mode \"fancy\" (use classic or dx12)")},
        {{QStringLiteral("pack"), game, QStringLiteral("--mode=DX12")}, QStringLiteral("unknown mode \"DX12\" (use classic or dx12)")},
        {{QStringLiteral("pack"), game, QStringLiteral("--mode")}, QStringLiteral("--mode needs a value (classic or dx12)")},
        {{QStringLiteral("pack"), game, QStringLiteral("--name")}, QStringLiteral("--name needs a value")},
        {{QStringLiteral("pack"), game, QStringLiteral("--bogus")}, QStringLiteral("unknown option --bogus for pack")},
        {{QStringLiteral("pack"), game, game}, QStringLiteral("pack takes one executable, got another: ") + game},
        {{QStringLiteral("list"), QStringLiteral("extra")}, QStringLiteral("list takes no arguments")},
        {{QStringLiteral("wine"), QStringLiteral("extra")}, QStringLiteral("wine takes no arguments")},
        {{QStringLiteral("launch")}, QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE")},
        {{QStringLiteral("launch"), QStringLiteral("a.app"), QStringLiteral("b.app")},
         QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE")},
        {{QStringLiteral("launch"), tree.base() + QStringLiteral("/None.app")},
         QStringLiteral("no such app bundle: ") + tree.base() + QStringLiteral("/None.app")},
    };
    for (const Case& c : cases) {
        const Outcome r = run(c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.code, 2) << what;
        EXPECT_EQ(r.err, QStringLiteral("tolvanpack: ") + c.message + QLatin1Char('\n')) << what;
        EXPECT_EQ(r.out, QString()) << what;
    }
    EXPECT_FALSE(QFileInfo::exists(desktop())) << "bad input wrote something";

    const Outcome none = run({});
    EXPECT_EQ(none.code, 2);
    EXPECT_TRUE(none.err.startsWith(QStringLiteral("Usage:")));
}

TEST_F(Tolvanpack, PackWritesTheBundleAndPrintsTheStatus)
{
    const QString wine = installEngine();
    const Outcome r = run({QStringLiteral("pack"), exe(QStringLiteral("Setup 1.exe")), QStringLiteral("--name=My Game"),
                       QStringLiteral("--mode"), QStringLiteral("classic")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Packed My Game.app on Desktop!\n"));
    EXPECT_EQ(r.err, QString());
    const BundleLocation location = bundleLocation(tree.home(), QStringLiteral("My Game"));
    EXPECT_EQ(TestTree::readFile(location.root + QStringLiteral("/Contents/MacOS/launcher")),
              launcherScript(location.prefix, wine, location.executableCopy(QStringLiteral("Setup 1.exe")), Mode::Classic));

    // A relative path and the default mode, name from the file.
    const Outcome relative = run({QStringLiteral("pack"), QStringLiteral("Setup 1.exe")});
    EXPECT_EQ(relative.code, 0) << relative.err.toStdString();
    EXPECT_EQ(relative.out, QStringLiteral("Packed Setup 1.app on Desktop!\n"));
    EXPECT_TRUE(TestTree::readFile(desktop() + QStringLiteral("/Setup 1.app/Contents/MacOS/launcher")).contains("WINEDEBUG=-all"));
}

TEST_F(Tolvanpack, PackThatFailsExitsOne)
{
    installEngine();
    TestTree::writeFile(desktop(), "a file, not a folder");
    const Outcome r = run({QStringLiteral("pack"), exe()});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Could not pack Game.app: "))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Packed")));
}

TEST_F(Tolvanpack, ListPrintsOnePathALine)
{
    Outcome r = run({QStringLiteral("list")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QString());

    installEngine();
    ASSERT_EQ(run({QStringLiteral("pack"), exe(), QStringLiteral("--name"), QStringLiteral("One")}).code, 0);
    TestTree::writeFile(desktop() + QStringLiteral("/notes.txt"));
    r = run({QStringLiteral("list")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, desktop() + QStringLiteral("/One.app\n"));
}

TEST_F(Tolvanpack, WineFindsTheEngineInHomeFirst)
{
    const QString wine = installEngine();
    const Outcome r = run({QStringLiteral("wine")});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, wine + QLatin1Char('\n'));
    EXPECT_EQ(r.err, QString());
}

TEST_F(Tolvanpack, WineWithNoneInstalledFails)
{
    // The binary looks at the real system under "/": only predictable where no Wine is installed.
    if (findWine(Paths{tree.home(), QStringLiteral("/")}))
        GTEST_SKIP() << "a Wine is installed on this system";
    const Outcome r = run({QStringLiteral("wine")});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QStringLiteral("tolvanpack: no Wine executable was found\n"));
}

// The launched app runs by itself: detached, in a session of its own, stdio on /dev/null.
TEST_F(Tolvanpack, LaunchStartsTheBundleOnItsOwn)
{
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    const QString report = tree.base() + QStringLiteral("/launched");
    const QByteArray target = QFile::encodeName(report);
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
                        "#!/bin/bash\n"
                        "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                        "{ ps -o sid= -p $$ | tr -d ' '; echo \"$streams\"; } > '" + target + ".tmp'\n"
                        "mv '" + target + ".tmp' '" + target + "'\n",
                        0755);
    const Outcome r = run({QStringLiteral("launch"), bundle});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
    ASSERT_TRUE(waitForFile(report)) << "the launcher did not run";
    const QStringList lines = QString::fromUtf8(TestTree::readFile(report)).trimmed().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4);
    EXPECT_NE(lines.at(0).toLongLong(), static_cast<qlonglong>(::getsid(0)));
    EXPECT_EQ(lines.mid(1), QStringList(3, QStringLiteral("/dev/null")));
}

TEST_F(Tolvanpack, LaunchOfABundleWithNothingToRunExitsOne)
{
    const QString bundle = TestTree::makeDir(desktop() + QStringLiteral("/Empty.app"));
    const Outcome r = run({QStringLiteral("launch"), bundle});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: could not open ") + bundle + QStringLiteral(": ")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
}

// The Steam launcher app on the Desktop is opened, and the command returns once it is.
TEST_F(Tolvanpack, SteamOpensTheSteamLauncherApp)
{
    installEngine();
    const QString report = tree.base() + QStringLiteral("/steam-app-ran");
    TestTree::writeFile(desktop() + QStringLiteral("/Steam Tolvan.app/Contents/MacOS/launcher"),
                        "#!/bin/bash\ntouch '" + QFile::encodeName(report) + "'\n", 0755);
    const Outcome r = run({QStringLiteral("steam")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)...\n"));
    EXPECT_TRUE(waitForFile(report)) << "the Steam launcher app did not run";
}

// With Steam in the bottle the command starts it under the engine's Wine and returns once it runs.
TEST_F(Tolvanpack, SteamStartsSteamFromTheBottle)
{
    const QString wine = installEngine();
    const QString steam =
        TestTree::writeFile(tree.home() + QStringLiteral("/TolvanBottles/Steam Tolvan/drive_c/Program Files (x86)/Steam/steam.exe"), "MZ");
    const Outcome r = run({QStringLiteral("steam")});
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Launching Steam (DX12 MetalFX)...\n"));
    ASSERT_TRUE(waitForFile(wine + QStringLiteral(".env"))) << "Wine was not started";
    EXPECT_TRUE(waitForFile(wine + QStringLiteral(".args")));
    EXPECT_EQ(recordedArguments(wine), (QStringList{steam, QStringLiteral("-no-dwrite"), QStringLiteral("-nofriendsui")}));
}

TEST_F(Tolvanpack, SteamTakesNoArguments)
{
    const Outcome r = run({QStringLiteral("steam"), QStringLiteral("now")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, QStringLiteral("tolvanpack: steam takes no arguments\n"));
}
