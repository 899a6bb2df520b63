// An app's settings in its launcher: default settings leave the launcher as the pack writes it;
// other settings read back exactly, and bash hands every word and value to Wine unchanged; the
// checks refuse what Wine or the launcher could not take, with a reason; a re-pack keeps them.

#include "base/fsname.h"
#include "packer/appsettings.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"

#include "support/packbundle.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const QString kPrefix = QStringLiteral("/home/u/Library/Application Support/TolvanPacker/prefixes/My \"$Game`\\");
const QString kExe = QStringLiteral("/home/u/Desktop/My \"$Game`\\.app/Contents/Resources/Setup 1.exe");
const QString kWine = QStringLiteral("/usr/lib/wine/wine64");

// Words that a shell, a parser of the block or Wine could each get wrong.
QStringList hostileWords()
{
    return { QStringLiteral("two words"), QStringLiteral("say \"hi\""), QStringLiteral("$HOME ${PATH}"),
        QStringLiteral("`reboot` $(reboot)"), QStringLiteral("line1\nline2"), QStringLiteral("-leading"),
        QStringLiteral("--"), QString(), QStringLiteral("back\\slash\\"), QStringLiteral("\"$@\"\n# End of settings\n"),
        QStringLiteral("it's 'quoted'"), QStringLiteral("ünïcode *?[glob]") };
}

LaunchSettings hostileSettings()
{
    LaunchSettings settings;
    settings.arguments = hostileWords();
    settings.environment = { { QStringLiteral("TOLVAN_A"), QStringLiteral("v $x `y` \"z\"\nnext line") },
        { QStringLiteral("_b2"), QString() }, { QStringLiteral("WINEESYNC"), QStringLiteral("0") } };
    settings.dllOverrides = QStringLiteral("d3d9=n;dinput8,xinput1_3=n,b;mscoree=");
    settings.wineChosen = true;
    return settings;
}

} // namespace

TEST(AppSettings, DefaultSettingsLeaveTheLauncherAsThePackWritesIt)
{
    for (const Mode mode : { Mode::Classic, Mode::Dx12Metal }) {
        const QByteArray plain = launcherScript(kPrefix, kWine, kExe, mode);
        EXPECT_EQ(launcherScript(kPrefix, kWine, kExe, mode, LaunchSettings {}), plain);
        EXPECT_EQ(plain.count('\n'), 4);
        const std::optional<LauncherValues> read = parseLauncherScript(plain);
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->settings.isDefault());
    }
}

TEST(AppSettings, EverySettingReadsBackFromTheLauncherExactly)
{
    const LaunchSettings settings = hostileSettings();
    const QByteArray script = launcherScript(kPrefix, kWine, kExe, Mode::Dx12Metal, settings);
    const std::optional<LauncherValues> read = parseLauncherScript(script);
    ASSERT_TRUE(read) << script.toStdString();
    EXPECT_EQ(read->settings, settings);
    EXPECT_EQ(read->prefixPath, kPrefix);
    EXPECT_EQ(read->winePath, kWine);
    EXPECT_EQ(read->executableCopyPath, kExe);
    EXPECT_EQ(read->mode, Mode::Dx12Metal);
    // The lines the pack writes are all still there, in their order; the settings only add.
    const QByteArray plain = launcherScript(kPrefix, kWine, kExe, Mode::Dx12Metal);
    const QList<QByteArray> plainLines = plain.split('\n');
    const qsizetype runLine = script.lastIndexOf("\n\"") + 1;
    EXPECT_TRUE(script.startsWith(plain.left(plain.lastIndexOf("\n\"") + 1)));
    EXPECT_EQ(script.mid(runLine), plainLines.at(3) + '\n');
}

TEST(AppSettings, ABlockEditedByHandIsNotOurs)
{
    const QByteArray script = launcherScript(kPrefix, kWine, kExe, Mode::Classic, hostileSettings());
    const QList<std::pair<QByteArray, QByteArray>> edits {
        { "export TOLVAN_A=", "export TOLVAN-A=" }, // a name the checks refuse
        { "d3d9=n;", "d3d9=x;" }, // an override Wine does not know
        { "# End of settings\n\"/usr", "\"/usr" }, // the block not closed
        { "set -- \"two words\"", "set -- two words" }, // a word not quoted
        { "export _b2=\"\"\n", "export _b2=\"\"\nrm -rf ~\n" },
    };
    for (const auto& [from, to] : edits) {
        QByteArray edited = script;
        ASSERT_TRUE(edited.contains(from)) << from.toStdString();
        edited.replace(edited.indexOf(from), from.size(), to);
        EXPECT_FALSE(parseLauncherScript(edited)) << to.toStdString();
    }
}

// The launcher run by bash: Wine (a stub that records) gets the settings' words first, then the
// launcher's own, each unchanged; the variables; and the mode's overrides with ours after them.
TEST(AppSettings, BashHandsEveryWordAndValueToWineUnchanged)
{
    TestTree tree;
    const QString wine = writeRecordingWine(tree.base() + QStringLiteral("/wine"));
    for (const Mode mode : { Mode::Classic, Mode::Dx12Metal }) {
        SCOPED_TRACE(static_cast<int>(mode));
        const LaunchSettings settings = hostileSettings();
        const QString launcher = TestTree::writeFile(
            tree.base() + QStringLiteral("/launcher"), launcherScript(kPrefix, wine, kExe, mode, settings), 0755);
        ASSERT_EQ(runProgramWithEnvironment(launcher, { QStringLiteral("own word"), QStringLiteral("-x") },
                      { QStringLiteral("PATH=/usr/bin:/bin") }),
            0);
        QStringList expected { kExe };
        expected += settings.arguments;
        expected << QStringLiteral("own word") << QStringLiteral("-x");
        // The recording stub writes one argument a line: compare the joined text.
        EXPECT_EQ(recordedArguments(wine).join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
        const QStringList environment = recordedEnvironment(wine);
        EXPECT_TRUE(environment.contains(QStringLiteral("TOLVAN_A=v $x `y` \"z\"\nnext line")));
        EXPECT_TRUE(environment.contains(QStringLiteral("_b2=")));
        EXPECT_TRUE(environment.contains(QStringLiteral("WINEESYNC=0")));
        EXPECT_TRUE(environment.contains(QStringLiteral("WINEPREFIX=") + kPrefix));
        const QString overrides = mode == Mode::Classic
            ? QStringLiteral("WINEDLLOVERRIDES=d3d9=n;dinput8,xinput1_3=n,b;mscoree=")
            : QStringLiteral("WINEDLLOVERRIDES=d3d11,d3d12,dxgi,atidxx64=n,b;d3d9=n;dinput8,xinput1_3=n,b;mscoree=");
        EXPECT_TRUE(environment.contains(overrides)) << environment.join(QLatin1Char('|')).toStdString();
    }
}

TEST(AppSettings, ShellcheckFindsNothingInALauncherWithSettings)
{
    const QString shellcheck = QStandardPaths::findExecutable(QStringLiteral("shellcheck"));
    if (shellcheck.isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestTree tree;
    const QString launcher = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"),
        launcherScript(kPrefix, kWine, kExe, Mode::Dx12Metal, hostileSettings()), 0755);
    QString output;
    EXPECT_EQ(runProgram(shellcheck, { launcher }, &output), 0) << output.toStdString();
}

TEST(AppSettings, ValuesThatCannotBeUsedAreRefusedWithAReason)
{
    struct Case {
        const char* what;
        Result<> result;
        const char* reasonHolds;
    };
    const auto variable = [](const QString& assignment) -> Result<> {
        const Result<EnvironmentVariable> parsed = parseVariable(assignment);
        return parsed ? Result<> {} : failure(parsed.error());
    };
    const Case cases[] = {
        { "name with =", variable(QStringLiteral("A=B=c")), nullptr }, // the first "=" splits: A is the name
        { "name with a space", variable(QStringLiteral("A B=1")), "only letters, digits" },
        { "name starting with a digit", variable(QStringLiteral("1A=1")), "must start with a letter" },
        { "empty name", variable(QStringLiteral("=1")), "needs a name" },
        { "no =", variable(QStringLiteral("JUSTNAME")), "NAME=VALUE" },
        { "name with a dash", variable(QStringLiteral("MY-VAR=1")), "only letters, digits" },
        { "the prefix", variable(QStringLiteral("WINEPREFIX=/tmp")), "app's own prefix" },
        { "the overrides", variable(QStringLiteral("WINEDLLOVERRIDES=d3d9=n")), "DLL overrides setting" },
        { "value with NUL", checkVariableValue(QStringLiteral("a") + QChar(0) + QStringLiteral("b")), "NUL" },
        { "argument with NUL", checkArgument(QString(QChar(0))), "NUL" },
        { "overrides with shell text", checkDllOverrides(QStringLiteral("d3d9=n;$(reboot)")), "has no \"=\"" },
        { "overrides with backquotes", checkDllOverrides(QStringLiteral("`id`=n")), "may hold only" },
        { "overrides with a quote", checkDllOverrides(QStringLiteral("d3d9=n\"")), "not one Wine knows" },
        { "overrides with a space", checkDllOverrides(QStringLiteral("d3d9 = n")), "may hold only" },
        { "unknown mode", checkDllOverrides(QStringLiteral("d3d9=native")), "not one Wine knows" },
        { "empty name in a list", checkDllOverrides(QStringLiteral("d3d9,=n")), "empty library name" },
        { "empty entry", checkDllOverrides(QStringLiteral("d3d9=n;;dxgi=b")), "has no \"=\"" },
        { "good overrides", checkDllOverrides(QStringLiteral("d3d9=n;dinput8,xinput1_3=b,n;mscoree=;a.b+c-d_e=n,b")),
            nullptr },
        { "no overrides", checkDllOverrides(QString()), nullptr },
        { "Wine that is not there", checkWinePath(QStringLiteral("/nonexistent/wine")), "there is no Wine" },
        { "Wine that is a folder", checkWinePath(QStringLiteral("/usr")), "is not a file" },
        { "Wine by a relative path", checkWinePath(QStringLiteral("wine")), "absolute path" },
        { "Wine that is bash", checkWinePath(QStringLiteral("/bin/bash")), nullptr },
        { "Wine whose path is not UTF-8", checkWinePath(decodeFsName("/opt/w\xe9ine/bin/wine")), "is not UTF-8" },
    };
    TestTree tree;
    const Result<> notExecutable
        = checkWinePath(TestTree::writeFile(tree.base() + QStringLiteral("/wine"), "#!/bin/sh\n", 0644));
    ASSERT_FALSE(notExecutable);
    EXPECT_TRUE(notExecutable.error().reason.endsWith(QStringLiteral(" is not executable")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.reasonHolds) {
            EXPECT_TRUE(c.result.has_value()) << c.result.error().reason.toStdString();
            continue;
        }
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error().kind, FailureKind::Refused);
        EXPECT_TRUE(c.result.error().reason.contains(QLatin1String(c.reasonHolds)))
            << c.result.error().reason.toStdString();
    }
}

// Names bash keeps for itself never reach the program as given (bash refuses them as read-only,
// or sets them itself), so they are refused, naming the variable; PWD and OLDPWD only where the
// launcher changes folder first. Names that merely look like them go through bash unchanged.
TEST(AppSettings, NamesBashKeepsForItselfAreRefusedSayingWhich)
{
    for (const char* name : { "UID", "EUID", "PPID", "SHELLOPTS", "BASHOPTS", "LINENO", "RANDOM", "SRANDOM", "SECONDS",
             "BASHPID", "GROUPS", "FUNCNAME", "PIPESTATUS", "_", "BASH", "BASH_ENV", "BASH_VERSINFO", "IFS", "SHLVL",
             "EPOCHSECONDS", "HISTCMD", "DIRSTACK", "OPTIND", "POSIXLY_CORRECT" }) {
        SCOPED_TRACE(name);
        const Result<EnvironmentVariable> parsed = parseVariable(QLatin1String(name) + QStringLiteral("=1"));
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind, FailureKind::Refused);
        EXPECT_TRUE(parsed.error().reason.startsWith(QLatin1String(name) + QStringLiteral(" is a variable that bash")))
            << parsed.error().reason.toStdString();
    }
    for (const char* name : { "PWD", "OLDPWD" }) {
        SCOPED_TRACE(name);
        LaunchSettings settings;
        settings.environment = { { QLatin1String(name), QStringLiteral("/x") } };
        EXPECT_TRUE(checkLaunchSettings(settings, false));
        const Result<> inFolder = checkLaunchSettings(settings, true);
        ASSERT_FALSE(inFolder);
        EXPECT_TRUE(inFolder.error().reason.startsWith(QLatin1String(name))) << inFolder.error().reason.toStdString();
    }

    LaunchSettings nearMisses;
    for (const char* name : { "BASHFUL", "UIDS", "MY_RANDOM", "SECONDS_LEFT", "PWD_HINT", "__", "PATH_EXTRA" })
        nearMisses.environment.append({ QLatin1String(name), QStringLiteral("v ") + QLatin1String(name) });
    ASSERT_TRUE(checkLaunchSettings(nearMisses));
    TestTree tree;
    const QString wine = writeRecordingWine(tree.base() + QStringLiteral("/wine"));
    const QString launcher = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"),
        launcherScript(kPrefix, wine, kExe, Mode::Classic, nearMisses), 0755);
    ASSERT_EQ(runProgramWithEnvironment(launcher, {}, { QStringLiteral("PATH=/usr/bin:/bin") }), 0);
    const QStringList environment = recordedEnvironment(wine);
    for (const EnvironmentVariable& variable : std::as_const(nearMisses.environment))
        EXPECT_TRUE(environment.contains(variable.name + QLatin1Char('=') + variable.value))
            << variable.name.toStdString();
}

// The settings are those of the executable the bundle's Info.plist names, which is what runs; a
// file called launcher beside it that does not run says nothing.
TEST(AppSettings, ARepackReadsTheSettingsOfWhatInfoPlistStarts)
{
    TestTree tree;
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    const PackRequest request { tree.home(), exe, QStringLiteral("Game"), QStringLiteral("/found/wine"),
        Mode::Classic };
    ASSERT_TRUE(writeBundle(request));
    const QString bundle = tree.home() + QStringLiteral("/Desktop/Game.app");
    const QString launcher = bundle + QStringLiteral("/Contents/MacOS/launcher");
    const LauncherValues values = *parseLauncherScript(TestTree::readFile(launcher));
    LaunchSettings settings;
    settings.arguments = { QStringLiteral("-windowed") };
    // What runs is "start", holding the settings; "launcher" is a first pack's, holding none.
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/start"),
        launcherScript(values.prefixPath, values.winePath, values.executableCopyPath, values.mode, settings), 0755);
    TestTree::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>start</string></dict></plist>");

    PackOperation again(request);
    ASSERT_TRUE(again.place());
    EXPECT_EQ(again.keptSettings(), settings);
    EXPECT_TRUE(again.unreadSettings().isEmpty()) << again.unreadSettings().toStdString();
}

// A re-pack keeps the settings of the bundle it replaces, and a Wine chosen in them while it is
// still there; with resetSettings it writes the launcher a first pack writes.
TEST(AppSettings, ARepackKeepsTheSettingsUnlessAskedNotTo)
{
    TestTree tree;
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    const QString chosen = writeRecordingWine(tree.base() + QStringLiteral("/chosen/wine"));
    const PackRequest request { tree.home(), exe, QStringLiteral("Game"), QStringLiteral("/found/wine"),
        Mode::Classic };
    ASSERT_TRUE(writeBundle(request));
    const QString launcher = tree.home() + QStringLiteral("/Desktop/Game.app/Contents/MacOS/launcher");
    const QByteArray first = TestTree::readFile(launcher);

    LaunchSettings settings = hostileSettings();
    const LauncherValues values = *parseLauncherScript(first);
    TestTree::writeFile(
        launcher, launcherScript(values.prefixPath, chosen, values.executableCopyPath, values.mode, settings), 0755);

    {
        PackOperation again(request);
        ASSERT_TRUE(again.place());
        EXPECT_EQ(again.keptSettings(), settings);
        EXPECT_FALSE(again.droppedSettings());
        ASSERT_TRUE(again.removeOlder());
        const std::optional<LauncherValues> kept = parseLauncherScript(TestTree::readFile(launcher));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->settings, settings);
        EXPECT_EQ(kept->winePath, chosen);
    }
    {
        // The chosen Wine has gone: the pack's own takes its place, the rest is kept.
        ASSERT_TRUE(QFile::remove(chosen));
        PackOperation again(request);
        ASSERT_TRUE(again.place());
        ASSERT_TRUE(again.removeOlder());
        const std::optional<LauncherValues> kept = parseLauncherScript(TestTree::readFile(launcher));
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->winePath, QStringLiteral("/found/wine"));
        EXPECT_FALSE(kept->settings.wineChosen);
        EXPECT_EQ(kept->settings.arguments, settings.arguments);
    }
    {
        PackRequest reset = request;
        reset.resetSettings = true;
        PackOperation again(reset);
        ASSERT_TRUE(again.place());
        EXPECT_TRUE(again.droppedSettings());
        ASSERT_TRUE(again.removeOlder());
        EXPECT_EQ(TestTree::readFile(launcher), first);
    }
}
