// Programs shaped like real ones, through the built tolvanpack: a MinGW Game.exe that imports
// helper.dll from its folder and reads data\greeting.txt from where it starts, packed with its
// folder and run under real Wine from elsewhere; a folder with several programs; a 32-bit
// program on a machine without a Wine that runs it.

#include "base/fsname.h"
#include "library/shelllink.h"
#include "packer/bundleformat.h"
#include "packer/setupkind.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/smallprogram.h"
#include "support/testtree.h"

#include "clirun.h"
#include "library/lnkbuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// What a command printed, less the lines of a first install that makes the Wine template first
// ("Preparing Windows (once)…", then its status again): each test has a home of its own, so
// whether a template is made depends on the test's order, not on what it tests.
QString withoutPreparing(QString out)
{
    static const QRegularExpression preparing(
        QStringLiteral("Preparing Windows \\(once\\)\u2026\n(?:Installing [^\n]*\\.\\.\\.\n)?"));
    return out.remove(preparing);
}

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

    // Asked for alone, it is packed alone, and the command says what will be missing, as the check
    // of where it will run finds too.
    const CliRun alone = run({ QStringLiteral("pack"), game, QStringLiteral("--exe-only"), QStringLiteral("--name"),
        QStringLiteral("Alone") });
    EXPECT_EQ(alone.code, 0) << alone.err.toStdString();
    EXPECT_EQ(alone.err,
        QStringLiteral("tolvanpack: Game.exe imports helper.dll from its folder; packed alone, helper.dll "
                       "will be missing\ntolvanpack: warning: helper.dll is missing (needed by Game.exe)\n"));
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

// A DLL that the program's folder reaches through a relative link out of it (shared between
// games) is copied in as the file it leads to, the pack says so, and the app starts under real
// Wine with that DLL loaded.
TEST_F(Programs, ADllLinkedFromOutsideTheFolderIsCopiedInAndLoads)
{
    if (!haveMinGW() || realWine().isEmpty())
        GTEST_SKIP() << "MinGW or wine64 is not installed";
    QString error;
    const QString games = tree.base() + QStringLiteral("/Games");
    const QString game = buildProgramFolder(games + QStringLiteral("/Game"), &error);
    ASSERT_FALSE(game.isEmpty()) << error.toStdString();
    QDir().mkpath(games + QStringLiteral("/shared"));
    ASSERT_TRUE(
        QFile::rename(games + QStringLiteral("/Game/helper.dll"), games + QStringLiteral("/shared/helper.dll")));
    ASSERT_EQ(
        ::symlink("../shared/helper.dll", QFile::encodeName(games + QStringLiteral("/Game/helper.dll")).constData()),
        0);
    writeWineWrapper(engine());

    const CliRun packed = run({ QStringLiteral("pack"), games + QStringLiteral("/Game"), QStringLiteral("--mode"),
        QStringLiteral("classic") });
    ASSERT_EQ(packed.code, 0) << packed.err.toStdString();
    EXPECT_EQ(packed.out,
        QStringLiteral("Packed Game.app on Desktop!\nCopied in the files that links lead to outside the folder: "
                       "Game/helper.dll (")
            + games + QStringLiteral("/shared/helper.dll).\n"));
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    EXPECT_FALSE(QFileInfo(bundle + QStringLiteral("/Contents/Resources/Game/helper.dll")).isSymLink());

    // The original is moved away: the app must not be reaching it through the link.
    ASSERT_TRUE(QFile::rename(games + QStringLiteral("/shared"), games + QStringLiteral("/gone")));
    QString output;
    EXPECT_EQ(launch(bundle, prefixes() + QStringLiteral("/Game"), {}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("helper: 42\n"))) << output.toStdString();
}

// Refusals of a folder that the command line says at once, exit 2, naming what is wrong: the
// whole disk, a program on the Desktop whose DLL would take the Desktop along (with the way to
// pack it alone), a program whose path is not UTF-8.
TEST_F(Programs, FoldersThatCannotBePackedAreRefusedNamingWhy)
{
    if (!haveMinGW())
        GTEST_SKIP() << "MinGW is not installed";
    QString error;
    const QString onDesktop = buildProgramFolder(desktop(), &error);
    ASSERT_FALSE(onDesktop.isEmpty()) << error.toStdString();
    const QByteArray badName = QByteArrayLiteral("G\xe4me");
    // The folder's own name is UTF-8; the one its program lies in is not.
    const QByteArray latin1 = encodeFsName(tree.base()) + "/Latin1";
    ASSERT_EQ(::mkdir(latin1.constData(), 0755), 0);
    ASSERT_EQ(::mkdir((latin1 + '/' + badName).constData(), 0755), 0);
    const int fd = ::open((latin1 + '/' + badName + "/Game.exe").constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    writeRecordingWine(engine());
    const QStringList desktopBefore = QDir(desktop()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const struct {
        const char* what;
        QString chosen;
        QString err;
    } cases[] = {
        { "/", QStringLiteral("/"), QStringLiteral(": the chosen folder holds the Desktop\n") },
        { "a program on the Desktop with its DLL", onDesktop,
            QStringLiteral(
                "tolvanpack: Could not pack Game.app: the chosen folder is the Desktop\n"
                "tolvanpack: to pack Game.exe without its folder, add --exe-only (a DLL it needs will then be "
                "missing)\n") },
        { "a program in a folder whose name is not UTF-8", tree.base() + QStringLiteral("/Latin1"),
            QStringLiteral("cannot pack a program whose path holds a name that is not UTF-8: Latin1/G") },
    };
    for (const auto& c : cases) {
        const CliRun r = run({ QStringLiteral("pack"), c.chosen });
        EXPECT_EQ(r.code, 2) << c.what << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.err)) << c.what << ": " << r.err.toStdString();
        EXPECT_EQ(QDir(desktop()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), desktopBefore) << c.what;
    }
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

namespace {

// Installs the program folder with its DLL and data file into Program Files and makes Start Menu
// shortcuts: the game with arguments, a level editor (the same program, other arguments) and the
// uninstaller.
QString gameInstallerBody(const QString& folder)
{
    return QStringLiteral("SetOutPath \"$INSTDIR\\data\"\nFile \"") + folder + QStringLiteral("/data/greeting.txt\"\n")
        + QStringLiteral("SetOutPath \"$INSTDIR\"\nFile \"") + folder + QStringLiteral("/Game.exe\"\nFile \"") + folder
        + QStringLiteral("/helper.dll\"\n"
                         "WriteUninstaller \"$INSTDIR\\Uninstall.exe\"\n"
                         "CreateDirectory \"$SMPROGRAMS\\Game\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Game\\Game.lnk\" \"$INSTDIR\\Game.exe\" '--level \"3 x\"'\n"
                         "CreateShortcut \"$SMPROGRAMS\\Game\\Level Editor.lnk\" \"$INSTDIR\\Game.exe\" \"--editor\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Game\\Uninstall Game.lnk\" \"$INSTDIR\\Uninstall.exe\"\n");
}

bool haveInstallerParts()
{
    return !realWine().isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("makensis")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty();
}

} // namespace

// A real NSIS installer run under real Wine: the program it installed is packed, its shortcut's
// arguments and working folder kept; started from elsewhere its DLL loads, its data is found and
// its arguments arrive. The other program is listed and added as a second app of the prefix.
TEST_F(Programs, AnNsisInstallerIsInstalledAndItsProgramsPacked)
{
    if (!haveInstallerParts())
        GTEST_SKIP() << "Wine, makensis or MinGW is not installed";
    QString error;
    const QString folder = tree.base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    const QString setup = buildNsisInstaller(tree.base() + QStringLiteral("/GameSetup.exe"), gameInstallerBody(folder),
        QStringLiteral("amd64-unicode"), &error);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    writeWineWrapper(engine());

    const CliRun installed = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Game"),
                                     QStringLiteral("--mode"), QStringLiteral("classic") },
        5 * 60 * 1000);
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString() << installed.out.toStdString();
    EXPECT_EQ(withoutPreparing(installed.out),
        QStringLiteral("Installing Game...\nPacked Game.app on Desktop!\nAlso installed: Level Editor\n"
                       "Add one with: tolvanpack add \"Game\" PROGRAM\n"));
    const QString prefix = prefixes() + QStringLiteral("/Game");
    const QString installDir = prefix + QStringLiteral("/drive_c/Program Files/Game");
    const std::optional<LauncherValues> launcher
        = parseLauncherScript(TestTree::readFile(desktop() + QStringLiteral("/Game.app/Contents/MacOS/launcher")));
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->prefixPath, prefix);
    EXPECT_EQ(launcher->executableCopyPath, installDir + QStringLiteral("/Game.exe"));
    EXPECT_EQ(launcher->workingDirectory, installDir);
    EXPECT_EQ(launcher->arguments, (QStringList { QStringLiteral("--level"), QStringLiteral("3 x") }));
    EXPECT_EQ(launcher->mode, Mode::Classic);
    // Nothing of the program is copied into the bundle.
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Game.app/Contents/Resources/Game.exe")));
    // The installer's output went to the app's log, as a launch's does.
    EXPECT_TRUE(
        TestTree::readFile(tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Game.log"))
            .startsWith("TolvanPacker install of Game\n"));

    QString output;
    EXPECT_EQ(launch(desktop() + QStringLiteral("/Game.app"), prefix, { QStringLiteral("--more") }, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("helper: 42\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("data: hello from the data file\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("arg: --level\narg: 3 x\narg: --more\n"))) << output.toStdString();

    // The programs of the prefix: the shortcuts' programs, not the uninstaller.
    const CliRun listed = run({ QStringLiteral("programs"), QStringLiteral("Game") });
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out,
        QStringLiteral("Game\tC:\\Program Files\\Game\\Game.exe\t--level \"3 x\"\n"
                       "Level Editor\tC:\\Program Files\\Game\\Game.exe\t--editor\n"));

    // The shortcuts that Wine wrote read back exactly.
    const QString menu = prefix + QStringLiteral("/drive_c/users/")
        + qEnvironmentVariable("USER", QStringLiteral("root"))
        + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Game");
    const std::optional<ShellLink> link = readShellLinkFile(menu + QStringLiteral("/Game.lnk"));
    ASSERT_TRUE(link) << menu.toStdString();
    EXPECT_EQ(link->target, QStringLiteral("C:\\Program Files\\Game\\Game.exe"));
    EXPECT_EQ(link->arguments, QStringLiteral("--level \"3 x\""));
    EXPECT_EQ(link->workingDirectory, QStringLiteral("C:\\Program Files\\Game"));

    // A second launcher in the same prefix; removing it keeps the prefix the first app uses.
    const CliRun added = run({ QStringLiteral("add"), QStringLiteral("Game"), QStringLiteral("Level Editor") });
    EXPECT_EQ(added.code, 0) << added.err.toStdString();
    EXPECT_EQ(added.out, QStringLiteral("Packed Game - Level Editor.app on Desktop!\n"));
    const std::optional<LauncherValues> editor = parseLauncherScript(
        TestTree::readFile(desktop() + QStringLiteral("/Game - Level Editor.app/Contents/MacOS/launcher")));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->prefixPath, prefix);
    EXPECT_EQ(editor->arguments, QStringList { QStringLiteral("--editor") });
    const CliRun table = run({ QStringLiteral("list"), QStringLiteral("--long") });
    EXPECT_TRUE(table.out.contains(QRegularExpression(QStringLiteral("Game - Level Editor +classic +Game.exe"))))
        << table.out.toStdString();
    // Another app for the same program comes beside the first, never over it; a name that is
    // taken is refused, and the app of that name stays as it was.
    const CliRun again = run({ QStringLiteral("add"), QStringLiteral("Game"), QStringLiteral("Level Editor") });
    EXPECT_EQ(again.code, 0) << again.err.toStdString();
    EXPECT_EQ(again.out, QStringLiteral("Packed Game - Level Editor 2.app on Desktop!\n"));
    const QByteArray gameLauncher = TestTree::readFile(desktop() + QStringLiteral("/Game.app/Contents/MacOS/launcher"));
    const CliRun taken = run({ QStringLiteral("add"), QStringLiteral("Game"), QStringLiteral("Level Editor"),
        QStringLiteral("--name"), QStringLiteral("Game") });
    EXPECT_EQ(taken.code, 1);
    EXPECT_EQ(taken.err,
        QStringLiteral("tolvanpack: Game.app is on the Desktop already: choose another name for the new app\n"));
    EXPECT_EQ(TestTree::readFile(desktop() + QStringLiteral("/Game.app/Contents/MacOS/launcher")), gameLauncher);
    const CliRun removed = run({ QStringLiteral("remove"), QStringLiteral("Game - Level Editor"),
        QStringLiteral("--with-prefix"), QStringLiteral("--yes"), QStringLiteral("--delete") });
    EXPECT_EQ(removed.code, 0) << removed.err.toStdString();
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile());

    // Unknown program names say what there is.
    const CliRun unknown = run({ QStringLiteral("add"), QStringLiteral("Game"), QStringLiteral("Nothing") });
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err,
        QStringLiteral("tolvanpack: no program Nothing in the prefix of Game (it has: Game, Level Editor)\n"));
}

// A setup shaped like the ones that made the wrong program the app: its shortcuts made in an order
// whose file names sort the editor and a manual (a shortcut to Wine's notepad) first, one to a file
// it never installed, a program whose name holds "crash", and its product named in its version
// resource. With no --name the app is named for the product and starts the product's program; the
// others are listed to add, the missing one said and skipped, Wine's notepad never offered.
TEST_F(Programs, TheProductsProgramBecomesTheAppNamedForTheProduct)
{
    if (!haveInstallerParts())
        GTEST_SKIP() << "Wine, makensis or MinGW is not installed";
    QString error;
    const QString folder = tree.base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    // The program with its DLL and data, as name, in a folder of Program Files named beyond ASCII.
    const auto placed = [&folder](const QString& where, const QString& name) {
        return QStringLiteral("SetOutPath \"$PROGRAMFILES64\\") + where + QStringLiteral("\\data\"\nFile \"") + folder
            + QStringLiteral("/data/greeting.txt\"\nSetOutPath \"$PROGRAMFILES64\\") + where
            + QStringLiteral("\"\nFile \"") + folder + QStringLiteral("/helper.dll\"\nFile /oname=") + name
            + QStringLiteral(" \"") + folder + QStringLiteral("/Game.exe\"\n");
    };
    const QString tools = QStringLiteral("\u0418\u0433\u0440\u0430");
    const QString edition = QStringLiteral("Tom\u2019s Game \u2013 \u00c9dition");
    const QString body = placed(tools, QStringLiteral("Tools.exe")) + placed(edition, QStringLiteral("Editor.exe"))
        + placed(QStringLiteral("Game"), QStringLiteral("Crashday.exe"))
        + QStringLiteral("FileOpen $0 \"$INSTDIR\\manual.txt\" w\nFileWrite $0 \"read me\"\nFileClose $0\n"
                         "WriteUninstaller \"$INSTDIR\\Uninstall.exe\"\n"
                         "CreateDirectory \"$SMPROGRAMS\\Two Tools\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Two Tools Editor.lnk\" \"$PROGRAMFILES64\\")
        + edition
        + QStringLiteral("\\Editor.exe\" \"--editor\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Two Tools Manual.lnk\" \"$WINDIR\\notepad.exe\" "
                         "\"$INSTDIR\\manual.txt\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Viewer.lnk\" \"$INSTDIR\\viewer.exe\"\n"
                         "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Two Tools.lnk\" \"$PROGRAMFILES64\\")
        + tools
        + QStringLiteral(
            "\\Tools.exe\" \"--tools\"\n"
            "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Crashday.lnk\" \"$INSTDIR\\Crashday.exe\"\n"
            "CreateShortcut \"$SMPROGRAMS\\Two Tools\\Uninstall Two Tools.lnk\" \"$INSTDIR\\Uninstall.exe\"\n");
    const QString header
        = QStringLiteral("VIProductVersion \"1.2.0.0\"\nVIAddVersionKey \"ProductName\" \"Two Tools\"\n"
                         "VIAddVersionKey \"FileVersion\" \"1.2\"\n");
    const QString setup = buildNsisInstaller(
        tree.base() + QStringLiteral("/TwoToolsSetup.exe"), body, QStringLiteral("amd64-unicode"), &error, header);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    writeWineWrapper(engine());

    const CliRun installed = run({ QStringLiteral("install"), setup }, 5 * 60 * 1000);
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString() << installed.out.toStdString();
    EXPECT_EQ(withoutPreparing(installed.out),
        QStringLiteral("Installing Two Tools...\nPacked Two Tools.app on Desktop!\nAlso installed: Two Tools Editor, "
                       "Crashday\nAdd one with: tolvanpack add \"Two Tools\" PROGRAM\n"));
    EXPECT_EQ(installed.err,
        QStringLiteral("tolvanpack: not packed: Viewer (its file C:\\Program Files\\Game\\viewer.exe is missing)\n"));
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/TwoToolsSetup.app")));

    const QString prefix = prefixes() + QStringLiteral("/Two Tools");
    QString output;
    EXPECT_EQ(launch(desktop() + QStringLiteral("/Two Tools.app"), prefix, {}, &output), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("helper: 42\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("arg: --tools\n"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("--editor"))) << output.toStdString();

    const CliRun listed = run({ QStringLiteral("programs"), QStringLiteral("Two Tools") });
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_FALSE(listed.out.contains(QStringLiteral("notepad"), Qt::CaseInsensitive)) << listed.out.toStdString();
    EXPECT_FALSE(listed.out.contains(QStringLiteral("Uninstall"))) << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(QStringLiteral("Viewer\tC:\\Program Files\\Game\\viewer.exe (missing)")))
        << listed.out.toStdString();
    EXPECT_TRUE(listed.out.contains(
        QStringLiteral("Two Tools Editor\tC:\\Program Files\\") + edition + QStringLiteral("\\Editor.exe\t--editor\n")))
        << listed.out.toStdString();
    const CliRun added
        = run({ QStringLiteral("add"), QStringLiteral("Two Tools"), QStringLiteral("Two Tools Editor") });
    EXPECT_EQ(added.code, 0) << added.err.toStdString();
    output.clear();
    EXPECT_EQ(launch(desktop() + QStringLiteral("/Two Tools - Two Tools Editor.app"), prefix, {}, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("arg: --editor\n"))) << output.toStdString();
}

// Installers that go wrong: one that fails with status 3, one that installs nothing. Each says so
// and why, keeps the prefix and names it, and packs nothing.
TEST_F(Programs, AnInstallThatFailsOrInstallsNothingPacksNothing)
{
    if (!haveInstallerParts())
        GTEST_SKIP() << "Wine, makensis or MinGW is not installed";
    writeWineWrapper(engine());
    QString error;
    const QString folder = tree.base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    struct Case {
        const char* name;
        QString body;
        QString reason;
        bool kept; // the prefix, which holds what the setup installed
    };
    const Case cases[] = {
        // Installs its program, then fails: what it left is not packed, and stays in the prefix.
        { "Partly", gameInstallerBody(folder) + QStringLiteral("SetErrorLevel 3\n"),
            QStringLiteral("the installer ended with status 3"), true },
        // The prefix the install made holds nothing of the setup's: it goes to the trash.
        { "Fails", QStringLiteral("SetErrorLevel 3\nQuit\n"),
            QStringLiteral("the installer ended with status 3 and installed no program"), false },
        { "Nothing", QStringLiteral("SetOutPath \"$INSTDIR\"\n"),
            QStringLiteral("the installer ended with status 0 and installed no program"), false },
    };
    for (const Case& c : cases) {
        const QString setup
            = buildNsisInstaller(tree.base() + QStringLiteral("/") + QLatin1String(c.name) + QStringLiteral(".exe"),
                c.body, QStringLiteral("amd64-unicode"), &error);
        ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
        const CliRun r = run({ QStringLiteral("install"), setup }, 5 * 60 * 1000);
        EXPECT_EQ(r.code, 1) << c.name;
        const QString prefix = prefixes() + QLatin1Char('/') + QLatin1String(c.name);
        EXPECT_EQ(r.err,
            QStringLiteral("tolvanpack: Could not install ") + QLatin1String(c.name) + QStringLiteral(": ") + c.reason
                + (c.kept ? QStringLiteral(" (its Wine prefix is kept: ")
                          : QStringLiteral(" (the Wine prefix it made holds nothing it installed and was moved to "
                                           "the trash: "))
                + prefix + QStringLiteral(")\n"))
            << c.name;
        EXPECT_EQ(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile(), c.kept) << c.name;
        if (!c.kept) {
            EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/.local/share/Trash/files/") + QLatin1String(c.name)
                + QStringLiteral("/system.reg"))
                            .isFile())
                << c.name;
        }
        EXPECT_FALSE(QFileInfo::exists(desktop() + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".app")))
            << c.name;
    }
}

// A real 32-bit NSIS installer on a machine without a Wine that runs 32-bit programs: refused at
// once, saying what to install; no prefix, no app.
TEST_F(Programs, A32BitInstallerWithoutAWineForItIsRefusedAtOnce)
{
    if (QFileInfo::exists(QStringLiteral("/usr/lib/wine/wine")))
        GTEST_SKIP() << "a 32-bit Wine is installed here";
    if (QStandardPaths::findExecutable(QStringLiteral("makensis")).isEmpty())
        GTEST_SKIP() << "makensis is not installed";
    QString error;
    TestTree::writeFile(tree.base() + QStringLiteral("/readme.txt"), "read me");
    const QString setup = buildNsisInstaller(tree.base() + QStringLiteral("/OldSetup.exe"),
        QStringLiteral("SetOutPath \"$INSTDIR\"\nFile \"") + tree.base() + QStringLiteral("/readme.txt\"\n"),
        QStringLiteral("x86-unicode"), &error);
    ASSERT_FALSE(setup.isEmpty()) << error.toStdString();
    EXPECT_EQ(setupKindOf(setup), SetupKind::Nsis);
    writeRecordingWine(engine());
    const CliRun r = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Old") });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err,
        QStringLiteral("tolvanpack: Could not install Old: OldSetup.exe is a 32-bit program, and no Wine that "
                       "runs 32-bit programs is installed (on Debian: dpkg --add-architecture i386 && apt "
                       "install wine32:i386)\n"));
    EXPECT_EQ(withoutPreparing(r.out), r.err.mid(12));
    EXPECT_FALSE(QFileInfo::exists(desktop()));
    EXPECT_FALSE(QFileInfo::exists(prefixes()));
    EXPECT_FALSE(QFileInfo::exists(engine() + QStringLiteral(".args")));
}

// A Windows Installer package made by wixl, with no shortcut: installed through msiexec /i, its
// program is found among the new executables of drive_c and starts from its folder.
TEST_F(Programs, AWindowsInstallerPackageIsInstalledThroughMsiexec)
{
    if (!haveInstallerParts() || QStandardPaths::findExecutable(QStringLiteral("wixl")).isEmpty())
        GTEST_SKIP() << "Wine, wixl or MinGW is not installed";
    QString error;
    const QString folder = tree.base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    const QString wxs
        = TestTree::writeFile(folder + QStringLiteral("/tool.wxs"), R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Tool" Language="1033" Version="1.0.0" Manufacturer="Tolvan Tests" UpgradeCode="6A1E4C2B-2B0A-4C55-9A53-1B2C3D4E5F60">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="tool.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Tool">
          <Component Id="Main" Guid="1B0E6A2C-3C4D-4E5F-8A9B-0C1D2E3F4A5B" Win64="yes">
            <File Id="ToolExe" Name="Tool.exe" Source="Game.exe" KeyPath="yes"/>
            <File Id="HelperDll" Name="helper.dll" Source="helper.dll"/>
          </Component>
          <Directory Id="DataDir" Name="data">
            <Component Id="Data" Guid="2C1F7B3D-4D5E-4F60-9B0C-1D2E3F4A5B6C" Win64="yes">
              <File Id="Greeting" Name="greeting.txt" Source="data/greeting.txt" KeyPath="yes"/>
            </Component>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/><ComponentRef Id="Data"/></Feature>
  </Product>
</Wix>
)");
    const QString msi = tree.base() + QStringLiteral("/Tool Setup.msi");
    QString output;
    ASSERT_EQ(runProgram(QStringLiteral("/bin/sh"),
                  { QStringLiteral("-c"), QStringLiteral("cd \"$0\" && wixl -a x64 -o \"$1\" tool.wxs"), folder, msi },
                  &output),
        0)
        << output.toStdString();
    EXPECT_EQ(setupKindOf(msi), SetupKind::Msi);
    writeWineWrapper(engine());

    const CliRun installed
        = run({ QStringLiteral("install"), msi, QStringLiteral("--name"), QStringLiteral("Tool") }, 5 * 60 * 1000);
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString() << installed.out.toStdString();
    EXPECT_EQ(withoutPreparing(installed.out), QStringLiteral("Installing Tool...\nPacked Tool.app on Desktop!\n"));
    const QString prefix = prefixes() + QStringLiteral("/Tool");
    EXPECT_TRUE(
        TestTree::readFile(tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Tool.log"))
            .contains("msiexec"));
    output.clear();
    EXPECT_EQ(launch(desktop() + QStringLiteral("/Tool.app"), prefix, { QStringLiteral("x") }, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("helper: 42\ndata: hello from the data file\narg: x\n")))
        << output.toStdString();
}

// A Windows Installer package that schedules a restart ends with 3010, "installed, a restart is
// needed": that is success (Wine needs no restart), and its program is packed, named for the
// product the package registered.
TEST_F(Programs, AWindowsInstallerPackageThatAsksForARestartIsInstalled)
{
    if (!haveInstallerParts() || QStandardPaths::findExecutable(QStringLiteral("wixl")).isEmpty())
        GTEST_SKIP() << "Wine, wixl or MinGW is not installed";
    QString error;
    const QString folder = tree.base() + QStringLiteral("/build");
    ASSERT_FALSE(buildProgramFolder(folder, &error).isEmpty()) << error.toStdString();
    TestTree::writeFile(folder + QStringLiteral("/reboot.wxs"), R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Desk Game Deluxe" Language="1033" Version="1.0.0" Manufacturer="Tolvan Tests" UpgradeCode="6A1E4C2B-2B0A-4C55-9A53-1B2C3D4E5F61">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="desk.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Desk Game">
          <Component Id="Main" Guid="1B0E6A2C-3C4D-4E5F-8A9B-0C1D2E3F4A5C" Win64="yes">
            <File Id="DeskExe" Name="Desk.exe" Source="Game.exe" KeyPath="yes"/>
            <File Id="HelperDll" Name="helper.dll" Source="helper.dll"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="All" Level="1"><ComponentRef Id="Main"/></Feature>
    <InstallExecuteSequence><ScheduleReboot After="InstallFinalize"/></InstallExecuteSequence>
  </Product>
</Wix>
)");
    const QString msi = tree.base() + QStringLiteral("/DeskGameSetup.msi");
    QString output;
    ASSERT_EQ(
        runProgram(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("cd \"$0\" && wixl -a x64 -o \"$1\" reboot.wxs"), folder, msi },
            &output),
        0)
        << output.toStdString();
    writeWineWrapper(engine());

    const CliRun installed = run({ QStringLiteral("install"), msi }, 5 * 60 * 1000);
    ASSERT_EQ(installed.code, 0) << installed.err.toStdString() << installed.out.toStdString();
    EXPECT_EQ(withoutPreparing(installed.out),
        QStringLiteral("Installing DeskGame...\nPacked Desk Game Deluxe.app on Desktop!\n"));
    EXPECT_TRUE(QFileInfo(desktop() + QStringLiteral("/Desk Game Deluxe.app/Contents/MacOS/launcher")).isFile());
}

// Setup programs whose names hold quotes, dollar signs, a line break, "..", a backslash or
// Unicode: each reaches Wine as one plain Windows path through a link in the prefix (to its
// folder where its name is one Windows and cmd take as it is, else to the file under a plain
// name), so no name can reach a command line; the link is gone afterwards.
TEST_F(Programs, HostileSetupNamesReachWineIntact)
{
    const QString wine = writeRecordingWine(engine());
    struct Case {
        const char* name;
        const char* windowsPath;
    };
    const Case cases[] = {
        { "Set \"up\" $HOME `id`.exe", "C:\\tolvan-setup\\setup.exe" },
        { "two\nlines.exe", "C:\\tolvan-setup\\setup.exe" },
        { "...exe", "C:\\tolvan-setup\\source\\...exe" },
        { "back\\slash.exe", "C:\\tolvan-setup\\setup.exe" },
        { "100%.exe", "C:\\tolvan-setup\\setup.exe" },
        { "Tom\u2019s Game \u2013 \u00c9dition.exe",
            "C:\\tolvan-setup\\source\\Tom\u2019s Game \u2013 \u00c9dition.exe" },
    };
    for (const Case& c : cases) {
        const QString setup = TestTree::writeFile(
            tree.base() + QStringLiteral("/setups/") + QString::fromUtf8(c.name), smallWindowsProgram());
        const CliRun r = run({ QStringLiteral("install"), setup, QStringLiteral("--name"), QStringLiteral("Hostile") });
        EXPECT_EQ(r.code, 1) << c.name << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("installed no program"))) << r.err.toStdString();
        EXPECT_EQ(recordedArguments(wine).join(QLatin1Char('\n')), QString::fromUtf8(c.windowsPath)) << c.name;
        EXPECT_FALSE(QFileInfo::exists(prefixes() + QStringLiteral("/Hostile/drive_c/tolvan-setup"))) << c.name;
        EXPECT_TRUE(recordedEnvironment(wine).contains(
            QStringLiteral("WINEPREFIX=") + prefixes() + QStringLiteral("/Hostile")));
    }
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Hostile.app")));
}

// Shortcut names are whatever an installer chose: quotes, line breaks, tabs, dots only, shell
// syntax. Each is listed on one line (control characters shown as "?"), given exactly with -0,
// and adds an app that lies on the Desktop itself, whose launcher starts the program with the
// shortcut's arguments, every byte kept. A new name with "/" or ".." cannot lead off the Desktop.
TEST_F(Programs, HostileShortcutAndAppNamesStayOnTheDesktopAndLoseNothing)
{
    writeRecordingWine(engine());
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Host.exe"), "MZ");
    const CliRun packed = run({ QStringLiteral("pack"), exe });
    ASSERT_EQ(packed.code, 0) << packed.err.toStdString();
    const QString prefix = prefixes() + QStringLiteral("/Host");
    const QString tool = TestTree::writeFile(prefix + QStringLiteral("/drive_c/Program Files/Tool/Tool.exe"), "MZ");
    const QString menu
        = prefix + QStringLiteral("/drive_c/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");

    struct Case {
        QString shortcut; // the shortcut's file name without ".lnk": the program's name
        QString listed; // how the columns show it
        QString newName; // given to add as --name, or none
        QString bundle; // the app made on the Desktop, without ".app"
    };
    const Case cases[] = {
        { QStringLiteral("Say \"hi\" 'now'"), QStringLiteral("Say \"hi\" 'now'"), {},
            QStringLiteral("Host - Say \"hi\" 'now'") },
        { QStringLiteral("two\nlines"), QStringLiteral("two?lines"), {}, QStringLiteral("Host - two\nlines") },
        { QStringLiteral("tab\there"), QStringLiteral("tab?here"), {}, QStringLiteral("Host - tab\there") },
        { QStringLiteral(".."), QStringLiteral(".."), {}, QStringLiteral("Host - ..") },
        { QStringLiteral("$(touch pwned) `id`"), QStringLiteral("$(touch pwned) `id`"), {},
            QStringLiteral("Host - $(touch pwned) `id`") },
        { QStringLiteral("Escape"), QStringLiteral("Escape"), QStringLiteral("../../Escaped"),
            QStringLiteral("..-..-Escaped") },
        { QStringLiteral("Dots"), QStringLiteral("Dots"), QStringLiteral(".."), QStringLiteral("--") },
    };
    QStringList listed;
    QByteArray exact;
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        // Distinct arguments, so that no shortcut is taken for another's twin.
        LnkParts link { QStringLiteral("C:\\Program Files\\Tool\\Tool.exe"), {}, {},
            QStringLiteral("C:\\Program Files\\Tool"), QStringLiteral("\"a b\" $HOME `x` %1").arg(i) };
        const QString file = TestTree::writeFile(
            menu + QLatin1Char('/') + cases[i].shortcut + QStringLiteral(".lnk"), buildLnk(link).file);
        // Made a second apart, as a setup makes them one after the other.
        const struct timespec times[2] = { { time_t(1000 + i), 0 }, { time_t(1000 + i), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, encodeFsName(file).constData(), times, 0), 0);
    }
    // Listed in the order they were made.
    for (const Case& each : cases) {
        const Case* c = &each;
        const qsizetype i = c - cases;
        listed << c->listed + QStringLiteral("\tC:\\Program Files\\Tool\\Tool.exe\t\"a b\" $HOME `x` ")
                + QString::number(i);
        exact += encodeFsName(c->shortcut) + '\0' + encodeFsName(tool) + '\0' + "4" + '\0' + "a b" + '\0' + "$HOME"
            + '\0' + "`x`" + '\0' + QByteArray::number(i) + '\0';
    }
    const CliRun columns = run({ QStringLiteral("programs"), QStringLiteral("Host") });
    EXPECT_EQ(columns.code, 0) << columns.err.toStdString();
    EXPECT_EQ(columns.out, listed.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    const CliRun nul = run({ QStringLiteral("programs"), QStringLiteral("Host"), QStringLiteral("-0") });
    EXPECT_EQ(nul.code, 0) << nul.err.toStdString();
    EXPECT_EQ(nul.rawOut, exact);

    const QString canonicalDesktop = QFileInfo(desktop()).canonicalFilePath();
    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.shortcut.toStdString());
        QStringList arguments { QStringLiteral("add"), QStringLiteral("Host"), c.shortcut };
        if (!c.newName.isEmpty())
            arguments << QStringLiteral("--name") << c.newName;
        const CliRun added = run(arguments);
        EXPECT_EQ(added.code, 0) << added.err.toStdString();
        const QString bundle = desktop() + QLatin1Char('/') + c.bundle + QStringLiteral(".app");
        const QFileInfo info(bundle);
        ASSERT_TRUE(info.isDir()) << added.out.toStdString();
        EXPECT_EQ(QFileInfo(info.canonicalFilePath()).path(), canonicalDesktop);
        const std::optional<LauncherValues> launcher
            = parseLauncherScript(TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")));
        ASSERT_TRUE(launcher);
        EXPECT_EQ(launcher->prefixPath, prefix);
        EXPECT_EQ(launcher->executableCopyPath, tool);
        EXPECT_EQ(launcher->arguments,
            (QStringList {
                QStringLiteral("a b"), QStringLiteral("$HOME"), QStringLiteral("`x`"), QString::number(i) }));
    }
    // Nothing was made anywhere but on the Desktop, and nothing ran.
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Escaped.app")));
    EXPECT_FALSE(QFileInfo::exists(tree.base() + QStringLiteral("/Escaped.app")));
    EXPECT_FALSE(QFileInfo::exists(tree.base() + QStringLiteral("/pwned")));
    EXPECT_EQ(QDir(desktop()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).size(),
        qsizetype(std::size(cases)) + 1);
}

// Ctrl-C or SIGTERM while the installer runs: every Wine process of the prefix is ended (here a
// stand-in Wine whose wineserver -k ends the installer it started), nothing is packed, the
// prefix stays, and the command exits with 128 + the signal's number.
TEST_F(Programs, ASignalStopsTheInstallAndPacksNothing)
{
    const QString wine = TestTree::writeFile(engine(),
        "#!/bin/bash\n"
        "echo $$ > \"$WINEPREFIX/installer.pid.new\"\n"
        "mv \"$WINEPREFIX/installer.pid.new\" \"$WINEPREFIX/installer.pid\"\n"
        "exec sleep 300\n",
        0755);
    writeInstallerStoppingWineserver(QFileInfo(wine).path());
    const QString setup = TestTree::writeFile(tree.base() + QStringLiteral("/Setup.exe"), smallWindowsProgram());
    for (const int signalNumber : { SIGINT, SIGTERM }) {
        SCOPED_TRACE(signalNumber);
        const QString name = QStringLiteral("Stopped%1").arg(signalNumber);
        const QString prefix = prefixes() + QLatin1Char('/') + name;
        // A prefix Wine has made already, so that the signal meets the installer, not the making of
        // a template by the stub.
        TestTree::writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
        const CliRun r
            = runTolvanpack(TOLVANPACK_PATH, { "install", encodeFsName(setup), "--name", encodeFsName(name) },
                tree.home(), tree.base(), 120000, prefix + QStringLiteral("/installer.pid"), signalNumber);
        EXPECT_EQ(r.code, 128 + signalNumber) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Installing ") + name + QStringLiteral("...\n")))
            << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("the install was stopped"))) << r.out.toStdString();
        EXPECT_TRUE(QFileInfo(prefix).isDir());
        EXPECT_FALSE(QFileInfo::exists(desktop() + QLatin1Char('/') + name + QStringLiteral(".app")));
    }
    EXPECT_FALSE(QFileInfo::exists(desktop()) && !QDir(desktop()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}
