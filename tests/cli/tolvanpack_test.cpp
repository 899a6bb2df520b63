// tolvanpack run as the built binary, with HOME pointed at a temporary home: every command, its
// exit status (0 done, 1 failed, 2 bad input) and what it prints where.

#include "base/fsname.h"
#include "desktop/menuentry.h"
#include "icons/executableicon.h"
#include "icons/genericicon.h"
#include "icons/peicon.h"
#include "icons/storedicon.h"
#include "library/apprun.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "wine/winediscovery.h"

#include "support/eventwait.h"
#include "support/printers.h"
#include "support/processio.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

using namespace tolvan;
using namespace tolvan::test;

namespace {

using Outcome = CliRun;

class Tolvanpack : public ::testing::Test {
protected:
    // Runs tolvanpack with arguments given as bytes, as a shell would pass them: QProcess would
    // recode each through UTF-8 and lose bytes that are not.
    Outcome runRaw(const QByteArrayList& arguments, int timeoutMs = 60000) const
    {
        return runTolvanpack(TOLVANPACK_PATH, arguments, tree.home(), tree.base(), timeoutMs);
    }
    Outcome run(const QStringList& arguments, int timeoutMs = 60000) const
    {
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runRaw(raw, timeoutMs);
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

} // namespace

TEST_F(Tolvanpack, HelpAndVersion)
{
    for (const QString& flag : { QStringLiteral("--help"), QStringLiteral("-h"), QStringLiteral("help") }) {
        const Outcome r = run({ flag });
        EXPECT_EQ(r.code, 0) << flag.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage: tolvanpack COMMAND"))) << r.out.toStdString();
        for (const char* command : { "pack EXE", "list", "wine", "launch BUNDLE" })
            EXPECT_TRUE(r.out.contains(QStringLiteral("  ") + QLatin1String(command))) << command;
        EXPECT_EQ(r.err, QString());
    }
    for (const QString& flag : { QStringLiteral("--version"), QStringLiteral("-v") }) {
        const Outcome r = run({ flag });
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, QStringLiteral("tolvanpack " TOLVAN_VERSION "\n"));
        EXPECT_EQ(r.err, QString());
    }
    // Help asked for after a command still only helps, and touches nothing.
    const Outcome r = run({ QStringLiteral("pack"), exe(), QStringLiteral("--help") });
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Usage:")));
    EXPECT_FALSE(QFileInfo::exists(desktop()));
}

TEST_F(Tolvanpack, EachCommandHasItsOwnHelp)
{
    const Outcome overview = run({ QStringLiteral("--help") });
    for (const char* command : { "pack", "list", "wine", "launch", "steam" }) {
        const Outcome viaHelp = run({ QStringLiteral("help"), QLatin1String(command) });
        const Outcome viaOption = run({ QLatin1String(command), QStringLiteral("--help") });
        EXPECT_EQ(viaHelp.code, 0) << command;
        EXPECT_TRUE(viaHelp.out.startsWith(QStringLiteral("Usage: tolvanpack ") + QLatin1String(command)))
            << viaHelp.out.toStdString();
        EXPECT_TRUE(viaHelp.out.contains(QStringLiteral("-h, --help")));
        EXPECT_EQ(viaOption.out, viaHelp.out) << command;
        EXPECT_TRUE(overview.out.contains(QStringLiteral("\n  ") + QLatin1String(command))) << command;
    }
    EXPECT_TRUE(run({ QStringLiteral("help"), QStringLiteral("pack") }).out.contains(QStringLiteral("--mode MODE")));
    EXPECT_TRUE(run({ QStringLiteral("help"), QStringLiteral("list") }).out.contains(QStringLiteral("-0, --null")));
}

// Values that look like options, or that Qt would read as its own, are what the user typed.
TEST_F(Tolvanpack, ANameIsTakenAsTyped)
{
    installEngine();
    const QString game = exe();
    const QString names[] = {
        QStringLiteral("-h"),
        QStringLiteral("--help"),
        QStringLiteral("-v"),
        QStringLiteral("-qmljsdebugger=port:1234"),
        QStringLiteral("--"),
        QString(QChar(0xFEFF)) + QStringLiteral("Game"),
    };
    for (const QString& name : names) {
        const Outcome r = run({ QStringLiteral("pack"), game, QStringLiteral("--name"), name });
        EXPECT_EQ(r.code, 0) << name.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.rawOut, "Packed " + name.toUtf8() + ".app on Desktop!\n");
        EXPECT_TRUE(
            QFileInfo(desktop() + QLatin1Char('/') + name + QStringLiteral(".app/Contents/MacOS/launcher")).isFile())
            << name.toStdString();
    }
    // Qt's own option before the command is not taken away from the command either.
    const Outcome r = run({ QStringLiteral("-qmljsdebugger=port:1234"), QStringLiteral("list") });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(
        r.err, QStringLiteral("tolvanpack: unknown command \"-qmljsdebugger=port:1234\" (try tolvanpack --help)\n"));
}

TEST_F(Tolvanpack, BadInputIsOneLineOnStderrAndStatusTwo)
{
    installEngine();
    const QString game = exe();
    struct Case {
        QStringList arguments;
        QString message; // after "tolvanpack: "; empty when only the status is checked
    };
    const Case cases[] = {
        { { QStringLiteral("frobnicate") }, QStringLiteral("unknown command \"frobnicate\" (try tolvanpack --help)") },
        { { QStringLiteral("pack") }, QStringLiteral("pack needs an executable: tolvanpack pack EXE") },
        { { QStringLiteral("pack"), tree.base() + QStringLiteral("/missing.exe") },
            QStringLiteral("no such file: ") + tree.base() + QStringLiteral("/missing.exe") },
        { { QStringLiteral("pack"), game, QStringLiteral("--mode"), QStringLiteral("fancy") },
            QStringLiteral("unknown mode \"fancy\" (use classic or dx12)") },
        { { QStringLiteral("pack"), game, QStringLiteral("--mode=DX12") },
            QStringLiteral("unknown mode \"DX12\" (use classic or dx12)") },
        { { QStringLiteral("pack"), game, QStringLiteral("--mode") },
            QStringLiteral("--mode needs a value (classic or dx12)") },
        { { QStringLiteral("pack"), game, QStringLiteral("--name") }, QStringLiteral("--name needs a value") },
        { { QStringLiteral("pack"), game, QStringLiteral("--bogus") },
            QStringLiteral("unknown option --bogus for pack") },
        { { QStringLiteral("pack"), game, game }, QStringLiteral("pack takes one executable, got another: ") + game },
        { { QStringLiteral("list"), QStringLiteral("extra") }, QStringLiteral("list takes no arguments") },
        { { QStringLiteral("wine"), QStringLiteral("extra") }, QStringLiteral("wine takes no arguments") },
        { { QStringLiteral("launch") }, QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE") },
        { { QStringLiteral("launch"), QStringLiteral("a.app"), QStringLiteral("b.app") },
            QStringLiteral("launch takes one bundle: tolvanpack launch BUNDLE") },
        { { QStringLiteral("pack"), game, QStringLiteral("-qmljsdebugger=port:1234") },
            QStringLiteral("unknown option -qmljsdebugger for pack") },
        { { QStringLiteral("help"), QStringLiteral("frobnicate") },
            QStringLiteral("help takes one command name (try tolvanpack --help)") },
        { { QStringLiteral("list"), QStringLiteral("--bogus") }, QStringLiteral("unknown option --bogus for list") },
        { { QStringLiteral("launch"), tree.base() + QStringLiteral("/None.app") },
            QStringLiteral("no such app bundle: ") + tree.base() + QStringLiteral("/None.app") },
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
    const Outcome r = run({ QStringLiteral("pack"), exe(QStringLiteral("Setup 1.exe")),
        QStringLiteral("--name=My Game"), QStringLiteral("--mode"), QStringLiteral("classic") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Packed My Game.app on Desktop!\n"));
    EXPECT_EQ(r.err, QString());
    const BundleLocation location = bundleLocation(tree.home(), QStringLiteral("My Game"));
    EXPECT_EQ(TestTree::readFile(location.root + QStringLiteral("/Contents/MacOS/launcher")),
        launcherScript(location.prefix, wine, location.executableCopy(QStringLiteral("Setup 1.exe")), Mode::Classic));

    // A relative path and the default mode, name from the file.
    const Outcome relative = run({ QStringLiteral("pack"), QStringLiteral("Setup 1.exe") });
    EXPECT_EQ(relative.code, 0) << relative.err.toStdString();
    EXPECT_EQ(relative.out, QStringLiteral("Packed Setup 1.app on Desktop!\n"));
    EXPECT_TRUE(TestTree::readFile(desktop() + QStringLiteral("/Setup 1.app/Contents/MacOS/launcher"))
                    .contains("WINEDEBUG=-all"));
}

TEST_F(Tolvanpack, PackThatFailsExitsOne)
{
    installEngine();
    TestTree::writeFile(desktop(), "a file, not a folder");
    const Outcome r = run({ QStringLiteral("pack"), exe() });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Could not pack Game.app: "))) << r.out.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("Packed")));
}

TEST_F(Tolvanpack, ListPrintsOnePathALine)
{
    Outcome r = run({ QStringLiteral("list") });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, QString());

    installEngine();
    ASSERT_EQ(run({ QStringLiteral("pack"), exe(), QStringLiteral("--name"), QStringLiteral("One") }).code, 0);
    TestTree::writeFile(desktop() + QStringLiteral("/notes.txt"));
    r = run({ QStringLiteral("list") });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, desktop() + QStringLiteral("/One.app\n"));
}

// Every path list prints is one that can be handed back: bytes as the disk holds them.
TEST_F(Tolvanpack, ListPrintsPathsThatCanBeHandedBack)
{
    const QByteArray desktopBytes = QFile::encodeName(desktop());
    const QByteArray names[] = { "Plain.app", "Bad\xff\xfe.app",
        "\xef\xbb\xbf"
        "Bom.app",
        "Two\nLines.app", "Quote\"s and $x.app", "Carriage\rReturn.app" };
    for (const QByteArray& name : names) {
        const QByteArray marker = desktopBytes + '/' + name + "/Contents/Resources";
        std::filesystem::create_directories(std::filesystem::path(marker.toStdString()));
        std::FILE* file = std::fopen((marker + "/tolvan.marker").constData(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }

    const Outcome nul = runRaw({ "list", "-0" });
    EXPECT_EQ(nul.code, 0) << nul.err.toStdString();
    QByteArrayList listed = nul.rawOut.split('\0');
    ASSERT_EQ(listed.takeLast(), QByteArray());
    std::sort(listed.begin(), listed.end());
    QByteArrayList expected;
    for (const QByteArray& name : names)
        expected.append(desktopBytes + '/' + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(runRaw({ "list", "--null" }).rawOut, nul.rawOut);

    // Lines: the path with a line break is left out and said so on stderr; nothing failed.
    const Outcome lines = runRaw({ "list" });
    EXPECT_EQ(lines.code, 0);
    QByteArrayList printed = lines.rawOut.split('\n');
    ASSERT_EQ(printed.takeLast(), QByteArray());
    std::sort(printed.begin(), printed.end());
    expected.removeIf([](const QByteArray& path) { return path.contains('\n'); });
    EXPECT_EQ(printed, expected);
    EXPECT_TRUE(
        lines.err.startsWith(QStringLiteral("tolvanpack: left out a path with a line break (use -0 to list it): ")))
        << lines.err.toStdString();
    EXPECT_EQ(lines.err.count(QLatin1Char('\n')), 1);
}

TEST_F(Tolvanpack, ListOfADesktopThatCannotBeReadFails)
{
    // root reads any folder, so the failures here are ones that bind root too.
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const QString path = desktop();
    const Case cases[] = {
        { "a file", [&] { TestTree::writeFile(path, "not a folder"); } },
        { "a link loop", [&] { QFile::link(path, path); } },
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        QDir().mkpath(tree.home());
        c.make();
        const Outcome r = run({ QStringLiteral("list") });
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, QString()) << c.what;
        EXPECT_TRUE(r.err.startsWith(
            QStringLiteral("tolvanpack: cannot read the Desktop folder ") + path + QStringLiteral(": ")))
            << r.err.toStdString();
    }
}

TEST_F(Tolvanpack, WineFindsTheEngineInHomeFirst)
{
    const QString wine = installEngine();
    const Outcome r = run({ QStringLiteral("wine") });
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, wine + QLatin1Char('\n'));
    EXPECT_EQ(r.err, QString());
}

TEST_F(Tolvanpack, WineWithNoneInstalledFails)
{
    // The binary looks at the real system under "/": only predictable where no Wine is installed.
    if (findWine(Paths { tree.home(), QStringLiteral("/") }))
        GTEST_SKIP() << "a Wine is installed on this system";
    const Outcome r = run({ QStringLiteral("wine") });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, QStringLiteral("tolvanpack: no Wine executable was found\n"));
}

#ifdef __linux__
// A line that names the launcher's standard input as the kernel does.
const QByteArray kEchoStdin = "echo \"stdin $(readlink /proc/$$/fd/0)\"\n";
#else
// bash's -ef compares what fd 0 is open on (it stats /dev/stdin as fd 0) with /dev/null.
const QByteArray kEchoStdin = "[ /dev/stdin -ef /dev/null ] && echo \"stdin /dev/null\"\n";
#endif

// The launched app runs by itself, in a session of its own (not the helper's either), stdin on
// /dev/null; what it writes ends up in its log behind the header, and the run's end is recorded.
TEST_F(Tolvanpack, LaunchStartsTheBundleOnItsOwnWithItsOutputInTheLog)
{
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        QByteArray("#!/bin/bash\n"
                   "echo \"sid $(ps -o sid= -p $$ | tr -d ' ') ppid-sid $(ps -o sid= -p $PPID | tr -d ' ')\"\n")
            + kEchoStdin
            + "echo to stderr >&2\n"
              "sleep 0.3\n"
              "exit 4\n",
        0755);
    const Outcome r = run({ QStringLiteral("launch"), bundle });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QString());
    const QString logs = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/");
    ASSERT_TRUE(waitUntil(
        [&] { return TestTree::readFile(logs + QStringLiteral("Game.state")).contains("state=exited"); }, 20000))
        << TestTree::readFile(logs + QStringLiteral("Game.state")).toStdString();
    EXPECT_TRUE(TestTree::readFile(logs + QStringLiteral("Game.state")).contains("\nstatus=4\n"));

    const QString log = QString::fromUtf8(TestTree::readFile(logs + QStringLiteral("Game.log")));
    EXPECT_TRUE(log.startsWith(QStringLiteral("TolvanPacker run of Game\nTime: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("\nBundle: ") + bundle + QLatin1Char('\n')));
    EXPECT_TRUE(log.contains(QStringLiteral("stdin /dev/null\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("to stderr\n")));
    EXPECT_TRUE(log.contains(QStringLiteral(": exited with status 4\n")));
    const QRegularExpression sessions(QStringLiteral("sid (\\d+) ppid-sid (\\d+)"));
    const QRegularExpressionMatch ids = sessions.match(log);
    ASSERT_TRUE(ids.hasMatch()) << log.toStdString();
    EXPECT_NE(ids.captured(1).toLongLong(), static_cast<qlonglong>(::getsid(0)));
    EXPECT_NE(ids.captured(1), ids.captured(2)) << "the launcher shares the helper's session";

    // `log` prints that log as it is.
    const Outcome shown = run({ QStringLiteral("log"), QStringLiteral("Game") });
    EXPECT_EQ(shown.code, 0);
    EXPECT_EQ(shown.out, log);
    EXPECT_EQ(run({ QStringLiteral("log"), QStringLiteral("Game"), QStringLiteral("--path") }).out,
        logs + QStringLiteral("Game.log\n"));
}

// launch --wait: the output comes here too, every argument reaches the program as one word, and
// the status is the program's.
TEST_F(Tolvanpack, LaunchWaitPassesArgumentsAndTheExitStatus)
{
    const QString bundle = desktop() + QStringLiteral("/Echo.app");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\n"
        "for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\n"
        "case \"$1\" in kill) kill -9 $$;; exit*) exit \"${1#exit}\";; esac\n",
        0755);
    struct Case {
        QStringList arguments;
        int status;
    };
    const Case cases[] = {
        { { QStringLiteral("exit0"), QStringLiteral("two words"), QStringLiteral("a \"quoted\" one"),
              QStringLiteral("it's"), QStringLiteral("$HOME `x` \\n"), QStringLiteral("--"), QStringLiteral("-h"),
              QString() },
            0 },
        { { QStringLiteral("exit3") }, 3 },
        { { QStringLiteral("kill") }, 128 + 9 },
    };
    for (const Case& c : cases) {
        const Outcome r = run(QStringList { QStringLiteral("launch"), QStringLiteral("Echo"), QStringLiteral("--wait"),
                                  QStringLiteral("--") }
            + c.arguments);
        EXPECT_EQ(r.code, c.status) << c.arguments.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
        QString expected;
        for (const QString& argument : c.arguments)
            expected += QLatin1Char('<') + argument + QStringLiteral(">\n");
        EXPECT_EQ(r.out, expected);
        const QString log = QString::fromUtf8(TestTree::readFile(
            tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Echo.log")));
        EXPECT_TRUE(log.contains(QStringLiteral("---\n") + expected)) << log.toStdString();
    }
}

// Wine may end a crashed program with status 0; its report of the crash is what the state keeps,
// wherever the output's reads happen to split that line.
TEST_F(Tolvanpack, ACrashThatWineReportsIsRecordedWhateverTheStatus)
{
    const QString bundle = desktop() + QStringLiteral("/Crash.app");
    const QString state = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Crash.state");
    struct Case {
        const char* what;
        QByteArray script;
        QByteArray crash; // the state's crash line; empty for none
    };
    const Case cases[] = {
        { "in one piece", "echo 'wine: Unhandled page fault on read access to 0000000000000000' >&2\n",
            "crash=wine: Unhandled page fault on read access to 0000000000000000\n" },
        { "split between two reads",
            "printf 'x\\nwine: Unhan' >&2; sleep 0.3; printf 'dled stack overflow\\r\\nmore\\n' >&2\n",
            "crash=wine: Unhandled stack overflow\n" },
        { "no crash", "echo 'wine: handled; Unhandled is not at the start'\n", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree::writeFile(
            bundle + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/bash\n" + c.script + "exit 0\n", 0755);
        const Outcome r = run({ QStringLiteral("launch"), QStringLiteral("Crash"), QStringLiteral("--wait") });
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const QByteArray written = TestTree::readFile(state);
        EXPECT_TRUE(written.contains("state=exited\nstatus=0\n")) << written.toStdString();
        if (c.crash.isEmpty())
            EXPECT_FALSE(written.contains("crash=")) << written.toStdString();
        else
            EXPECT_TRUE(written.contains(c.crash)) << written.toStdString();
    }
}

// Everything under root, links not followed: path, kind, and the content's digest or the link's
// target. Paths under skip are left out.
QStringList checksumListing(const QString& root, const QStringList& skip)
{
    QStringList listing;
    namespace fs = std::filesystem;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(fs::path(QFile::encodeName(root).toStdString()), error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const QString path = QFile::decodeName(QByteArray::fromStdString(it->path().string()));
        if (std::any_of(skip.begin(), skip.end(),
                [&](const QString& s) { return path == s || path.startsWith(s + QLatin1Char('/')); })) {
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        QString entry = path.mid(root.size());
        if (it->is_symlink(error))
            entry += QStringLiteral(" -> ")
                + QFile::decodeName(QByteArray::fromStdString(fs::read_symlink(it->path(), error).string()));
        else if (it->is_regular_file(error))
            entry += QStringLiteral(" file ") + TestTree::sha256Of(path);
        else
            entry += QStringLiteral(" dir");
        listing.append(entry);
    }
    listing.sort();
    return listing;
}

// Removal against layouts meant to lead it astray: whatever it does, nothing but the app's own
// bundle, its own prefix and its logs changes under the home folder, and what goes to the trash
// gets its .trashinfo.
TEST_F(Tolvanpack, RemoveTouchesNothingButTheAppItself)
{
    const QString support = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker");
    const QString prefixes = support + QStringLiteral("/prefixes");
    const QString wine = installEngine();
    const auto packedApp = [&](const QString& name, const QString& prefixName) {
        const QString root = desktop() + QLatin1Char('/') + name + QStringLiteral(".app");
        const QString prefix = prefixes + QLatin1Char('/') + prefixName;
        TestTree::writeFile(root + QStringLiteral("/Contents/Resources/Game.exe"), "MZ");
        TestTree::writeFile(Bundle(root).marker(), markerContent());
        TestTree::writeFile(root + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefix, wine, root + QStringLiteral("/Contents/Resources/Game.exe"), Mode::Dx12Metal), 0755);
        return root;
    };
    const QString outside = tree.home() + QStringLiteral("/Documents");

    struct Case {
        const char* what;
        std::function<void()> make;
        QString name;
        int status;
        bool bundleGoes;
        bool prefixGoes;
        QString saysKept; // part of the "Kept:" line, when the prefix must stay
    };
    const QString quoted = QStringLiteral("Say \"hi\"\n$now 'x'");
    const Case cases[] = {
        { "an ordinary app",
            [&] {
                packedApp(QStringLiteral("Game"), QStringLiteral("Game"));
                TestTree::writeFile(prefixes + QStringLiteral("/Game/drive_c/save.dat"), "save");
            },
            QStringLiteral("Game"), 0, true, true, {} },
        { "Contents is a link to a folder outside",
            [&] {
                TestTree::writeFile(outside + QStringLiteral("/Resources/tolvan.marker"), "tp");
                TestTree::writeFile(outside + QStringLiteral("/MacOS/launcher"), "#!/bin/bash\n", 0755);
                TestTree::makeDir(desktop() + QStringLiteral("/Evil.app"));
                QFile::link(outside, desktop() + QStringLiteral("/Evil.app/Contents"));
            },
            QStringLiteral("Evil"), 2, false, false, {} },
        { "the prefix is a link to the home folder",
            [&] {
                packedApp(QStringLiteral("Game"), QStringLiteral("Game"));
                TestTree::makeDir(prefixes);
                QFile::link(tree.home(), prefixes + QStringLiteral("/Game"));
            },
            QStringLiteral("Game"), 0, true, false, QStringLiteral("is a symbolic link") },
        { "the prefixes folder is a link to the home folder",
            [&] {
                packedApp(QStringLiteral("Game"), QStringLiteral("Game"));
                TestTree::writeFile(tree.home() + QStringLiteral("/Game/keep.txt"), "mine");
                TestTree::makeDir(support);
                QFile::link(tree.home(), prefixes);
            },
            QStringLiteral("Game"), 0, true, false, QStringLiteral("passes a symbolic link") },
        { "another bundle uses the same prefix",
            [&] {
                packedApp(QStringLiteral("Game"), QStringLiteral("Game"));
                packedApp(QStringLiteral("Game copy"), QStringLiteral("Game"));
                TestTree::writeFile(prefixes + QStringLiteral("/Game/drive_c/save.dat"), "save");
            },
            QStringLiteral("Game"), 0, true, false, QStringLiteral("also used by Game copy.app") },
        { "a bundle without the marker",
            [&] {
                TestTree::writeFile(
                    desktop() + QStringLiteral("/Plain.app/Contents/MacOS/launcher"), "#!/bin/bash\n", 0755);
            },
            QStringLiteral("Plain"), 2, false, false, {} },
        { "the Desktop entry is a link to an app elsewhere",
            [&] {
                const QString real = packedApp(QStringLiteral("Real"), QStringLiteral("Real"));
                QDir().rename(real, outside + QStringLiteral("/Real.app"));
                QFile::link(outside + QStringLiteral("/Real.app"), desktop() + QStringLiteral("/Linked.app"));
            },
            QStringLiteral("Linked"), 2, false, false, {} },
        { "a name with quotes, a dollar and a line break",
            [&] {
                packedApp(quoted, quoted);
                TestTree::writeFile(prefixes + QLatin1Char('/') + quoted + QStringLiteral("/system.reg"), "x");
            },
            quoted, 0, true, true, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tree.home()).removeRecursively();
        TestTree::makeDir(desktop());
        installEngine();
        TestTree::writeFile(outside + QStringLiteral("/letter.txt"), "dear");
        c.make();
        const QString bundle = desktop() + QLatin1Char('/') + c.name + QStringLiteral(".app");
        const QString prefix = prefixes + QLatin1Char('/') + c.name;
        // The trash and its parent folders come into being; the logs go with the app; the lock
        // that the removal holds on the app's name is made in the support folder.
        QStringList going { support + QStringLiteral("/logs"), tree.home() + QStringLiteral("/.local"),
            support + QStringLiteral("/locks") };
        if (c.bundleGoes)
            going.append(bundle);
        if (c.prefixGoes)
            going.append(prefix);
        const QStringList before = checksumListing(tree.home(), going);

        const Outcome r
            = run({ QStringLiteral("remove"), c.name, QStringLiteral("--with-prefix"), QStringLiteral("--yes") });
        EXPECT_EQ(r.code, c.status) << r.out.toStdString() << r.err.toStdString();
        EXPECT_EQ(checksumListing(tree.home(), going), before);
        EXPECT_EQ(QFileInfo::exists(bundle) || QFileInfo(bundle).isSymLink(), !c.bundleGoes);
        if (!c.saysKept.isEmpty()) {
            EXPECT_TRUE(r.out.contains(QStringLiteral("Kept: ")) && r.out.contains(c.saysKept)) << r.out.toStdString();
        }
        if (c.status != 0) {
            EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: will not remove: "))) << r.err.toStdString();
            continue;
        }

        QStringList trashed { bundle };
        if (c.prefixGoes)
            trashed.append(prefix);
#ifndef __linux__
        // The test's home is not the user's: its own .Trash folder holds each item by its name.
        for (const QString& item : trashed)
            EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/.Trash/") + QFileInfo(item).fileName()).isDir())
                << item.toStdString();
        continue;
#endif
        // Each item in the trash has its .trashinfo naming where it was, percent-encoded.
        const QString trash = tree.home() + QStringLiteral("/.local/share/Trash");
        const QStringList infos = QDir(trash + QStringLiteral("/info")).entryList(QDir::Files);
        EXPECT_EQ(infos.size(), trashed.size());
        for (const QString& item : trashed) {
            bool found = false;
            for (const QString& info : infos) {
                const QByteArray text = TestTree::readFile(trash + QStringLiteral("/info/") + info);
                if (!text.contains("\nPath=" + QUrl::toPercentEncoding(item, "/") + "\n"))
                    continue;
                found = true;
                EXPECT_TRUE(text.startsWith("[Trash Info]\n")) << text.toStdString();
                EXPECT_TRUE(
                    QRegularExpression(QStringLiteral("\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n"))
                        .match(QString::fromUtf8(text))
                        .hasMatch())
                    << text.toStdString();
                const QString stored
                    = trash + QStringLiteral("/files/") + info.chopped(QStringLiteral(".trashinfo").size());
                EXPECT_TRUE(QFileInfo(stored).isDir()) << stored.toStdString();
            }
            EXPECT_TRUE(found) << item.toStdString();
        }
    }
}

TEST_F(Tolvanpack, RemoveAsksFirstAndCanDelete)
{
    const QString wine = installEngine();
    const QString root = desktop() + QStringLiteral("/Game.app");
    TestTree::writeFile(Bundle(root).marker(), markerContent());
    // Without a terminal to answer, nothing goes unless --yes says so.
    const Outcome asked = run({ QStringLiteral("remove"), QStringLiteral("Game") });
    EXPECT_EQ(asked.code, 2);
    EXPECT_TRUE(QFileInfo(root).isDir());
    const Outcome deleted = run(
        { QStringLiteral("remove"), QStringLiteral("Game"), QStringLiteral("--yes"), QStringLiteral("--delete") });
    EXPECT_EQ(deleted.code, 0) << deleted.err.toStdString();
    EXPECT_TRUE(deleted.out.contains(QStringLiteral("To be deleted: ") + root + QLatin1Char('\n')));
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/.local/share/Trash")));
}

TEST_F(Tolvanpack, AdoptMarksTheBundle)
{
    const QString tool = TestTree::makeDir(desktop() + QStringLiteral("/Tool.app/Contents/Resources"));
    const Outcome r = run({ QStringLiteral("adopt"), desktop() + QStringLiteral("/Tool.app") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Added Tool.app to Library!\n"));
    EXPECT_EQ(TestTree::readFile(tool + QStringLiteral("/tolvan.marker")), QByteArray("tp"));
    EXPECT_EQ(run({ QStringLiteral("list") }).out, desktop() + QStringLiteral("/Tool.app\n"));

    TestTree::makeDir(desktop() + QStringLiteral("/Bare.app"));
    EXPECT_EQ(run({ QStringLiteral("adopt"), desktop() + QStringLiteral("/Bare.app") }).code, 1);
    EXPECT_EQ(run({ QStringLiteral("adopt"), tree.base() + QStringLiteral("/none.app") }).code, 2);
}

// A bundle that becomes ours under the name of an app removed earlier must not inherit that
// app's stored icon or menu entry; an app that was ours already keeps its own, and one adopted from
// elsewhere leaves the Desktop app of its name alone.
TEST_F(Tolvanpack, AdoptDropsTheIconAndMenuEntryOfAnEarlierAppOfThatName)
{
    const Paths paths = tree.paths();
    const auto leftBehind = [&](const QString& bundle, const QString& name) {
        TestTree::writeFile(storedIconPath(paths, name), "png");
        EXPECT_TRUE(writeMenuEntry(
            paths, { bundle, name, Mode::Dx12Metal, QStringLiteral("Game.exe"), storedIconPath(paths, name) }));
    };
    const QString ours = desktop() + QStringLiteral("/Ours.app");
    TestTree::writeFile(Bundle(ours).marker(), markerContent());
    leftBehind(ours, QStringLiteral("Ours"));
    TestTree::makeDir(desktop() + QStringLiteral("/Old.app/Contents/Resources"));
    leftBehind(desktop() + QStringLiteral("/Old.app"), QStringLiteral("Old"));
    TestTree::makeDir(tree.base() + QStringLiteral("/Downloads/Ours.app/Contents/Resources"));

    struct Case {
        QString bundle; // what is adopted
        QString name; // the Desktop app whose files are looked at afterwards
        QString desktopApp;
        bool filesKept;
    };
    const Case cases[] = {
        { desktop() + QStringLiteral("/Old.app"), QStringLiteral("Old"), desktop() + QStringLiteral("/Old.app"),
            false },
        { ours, QStringLiteral("Ours"), ours, true },
        { tree.base() + QStringLiteral("/Downloads/Ours.app"), QStringLiteral("Ours"), ours, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle.toStdString());
        const Outcome r = run({ QStringLiteral("adopt"), c.bundle });
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("Added ")));
        EXPECT_TRUE(QFileInfo::exists(Bundle(c.bundle).marker()));
        EXPECT_EQ(QFileInfo::exists(storedIconPath(paths, c.name)), c.filesKept);
        EXPECT_EQ(hasMenuEntry(paths, c.desktopApp), c.filesKept);
    }
}

// What stop prints and exits with follows what wineserver -k said: 1 means nothing of the app
// was running, which is no failure.
TEST_F(Tolvanpack, StopSaysWhatWineserverFound)
{
    const QString wine = installEngine();
    const QString server = QFileInfo(wine).path() + QStringLiteral("/wineserver");
    const QString root = desktop() + QStringLiteral("/My Game.app");
    const QString prefix = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/My Game");
    TestTree::writeFile(Bundle(root).marker(), markerContent());
    TestTree::writeFile(root + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(prefix, wine, root + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic), 0755);
    struct Case {
        int serverStatus;
        int code;
        QString out;
        QString err;
    };
    const Case cases[] = {
        { 0, 0, QStringLiteral("Stopped My Game\n"), QString() },
        { 1, 0, QStringLiteral("My Game was not running\n"), QString() },
        { 3, 1, QString(), QStringLiteral("tolvanpack: Could not stop My Game: wineserver -k ended with status 3\n") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverStatus);
        TestTree::writeFile(server, "#!/bin/sh\nexit " + QByteArray::number(c.serverStatus) + "\n", 0755);
        const Outcome r = run({ QStringLiteral("stop"), QStringLiteral("My Game") });
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Apps packed under one prefix stop together: stop names the others, and every run it ended is
// recorded as stopped (its state, its log's last line), not as the failure its status looks like.
// The stand-in Wine records its pid in the prefix, and the stand-in wineserver -k ends those, as
// the real one ends the prefix's processes.
TEST_F(Tolvanpack, StopOfASharedPrefixNamesTheOthersAndRecordsTheirRunsAsStopped)
{
    const QString wine = TestTree::writeFile(
        engineWine(), "#!/bin/bash\nmkdir -p \"$WINEPREFIX\"\necho $$ >> \"$WINEPREFIX/pids\"\nexec sleep 30\n", 0755);
    TestTree::writeFile(QFileInfo(wine).path() + QStringLiteral("/wineserver"),
        "#!/bin/bash\n[ -s \"$WINEPREFIX/pids\" ] || exit 1\nkill $(cat \"$WINEPREFIX/pids\")\n"
        "rm \"$WINEPREFIX/pids\"\n",
        0755);
    const QString support = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker");
    const QString shared = support + QStringLiteral("/prefixes/Sketchpad");
    const auto app = [&](const QString& name, const QString& prefix) {
        const QString root = desktop() + QLatin1Char('/') + name + QStringLiteral(".app");
        TestTree::writeFile(Bundle(root).marker(), markerContent());
        TestTree::writeFile(root + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefix, wine, root + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic), 0755);
    };
    // A prefix Wine has made already: no template is made from the stub for it.
    TestTree::writeFile(shared + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
    app(QStringLiteral("Sketchpad - Sketchpad"), shared);
    app(QStringLiteral("Sketchpad - Level Editor"), shared);
    app(QStringLiteral("Sketchpad - Brushes"), shared);
    app(QStringLiteral("Other"), support + QStringLiteral("/prefixes/Other"));

    const auto stateOf = [&](const QString& name) {
        return readRunState(support + QStringLiteral("/logs/") + name + QStringLiteral(".state"));
    };
    const QStringList running { QStringLiteral("Sketchpad - Sketchpad"), QStringLiteral("Sketchpad - Level Editor") };
    for (const QString& name : running) {
        const Outcome started = run({ QStringLiteral("launch"), name });
        ASSERT_EQ(started.code, 0) << started.err.toStdString();
        EXPECT_EQ(started.err, QString());
    }
    ASSERT_TRUE(
        waitUntil([&] { return TestTree::readFile(shared + QStringLiteral("/pids")).count('\n') == 2; }, 20000));
    for (const QString& name : running)
        ASSERT_TRUE(waitUntil([&] { return stateOf(name).kind == RunState::Kind::Running; }, 20000));

    const Outcome stopped = run({ QStringLiteral("stop"), QStringLiteral("Sketchpad - Sketchpad") });
    EXPECT_EQ(stopped.code, 0) << stopped.err.toStdString();
    // Every app of the prefix is named, in name order; another prefix's app is not.
    EXPECT_EQ(stopped.out,
        QStringLiteral("Stopped Sketchpad - Sketchpad, and with it Sketchpad - Brushes and Sketchpad - Level Editor, "
                       "which share its Windows\n"));
    for (const QString& name : running) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(waitUntil([&] { return stateOf(name).kind != RunState::Kind::Running; }, 20000));
        EXPECT_TRUE(stateOf(name).stopped);
        const Outcome log = run({ QStringLiteral("log"), name });
        const QStringList lines = log.out.trimmed().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("---- "))
            && lines.last().contains(QStringLiteral(": stopped by the user (")))
            << log.out.toStdString();
    }

    // Alone in its prefix, an app's stop names nobody else.
    TestTree::writeFile(QFileInfo(wine).path() + QStringLiteral("/wineserver"), "#!/bin/sh\nexit 0\n", 0755);
    EXPECT_EQ(run({ QStringLiteral("stop"), QStringLiteral("Other") }).out, QStringLiteral("Stopped Other\n"));
}

// Launching an app that runs already starts another copy, as a script may want, and says so.
TEST_F(Tolvanpack, LaunchOfARunningAppStartsAnotherCopyWithANote)
{
    const QString go = tree.base() + QStringLiteral("/go");
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\nwhile [ ! -e '" + go.toUtf8() + "' ]; do sleep 0.05; done\n", 0755);
    const QString state = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs/Game.state");

    Outcome first = run({ QStringLiteral("launch"), QStringLiteral("Game") });
    EXPECT_EQ(first.code, 0);
    EXPECT_EQ(first.err, QString());
    ASSERT_TRUE(waitUntil([&] { return readRunState(state).kind == RunState::Kind::Running; }, 20000));
    const QString firstRun = readRunState(state).runId;

    const Outcome second = run({ QStringLiteral("launch"), QStringLiteral("Game") });
    EXPECT_EQ(second.code, 0);
    EXPECT_EQ(second.err, QStringLiteral("tolvanpack: note: Game is running already; starting another copy\n"));
    EXPECT_TRUE(waitUntil([&] { return readRunState(state).runId != firstRun; }, 20000)) << "the second copy started";
    TestTree::writeFile(go, "");
    EXPECT_TRUE(waitUntil([&] { return readRunState(state).kind == RunState::Kind::Exited; }, 20000));
}

// stop and winecfg reach the app's own Wine tools with its prefix.
TEST_F(Tolvanpack, StopAndWinecfgUseTheAppsWineAndPrefix)
{
    const QString wine = installEngine();
    const QString server = writeRecordingWine(QFileInfo(wine).path() + QStringLiteral("/wineserver"));
    const QString root = desktop() + QStringLiteral("/My Game.app");
    const QString prefix = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/My Game");
    TestTree::writeFile(Bundle(root).marker(), markerContent());
    TestTree::writeFile(root + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(prefix, wine, root + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic), 0755);

    const Outcome stopped = run({ QStringLiteral("stop"), QStringLiteral("My Game") });
    EXPECT_EQ(stopped.code, 0) << stopped.err.toStdString();
    EXPECT_EQ(stopped.out, QStringLiteral("Stopped My Game\n"));
    EXPECT_EQ(recordedArguments(server), QStringList { QStringLiteral("-k") });
    EXPECT_TRUE(recordedEnvironment(server).contains(QStringLiteral("WINEPREFIX=") + prefix));

    const Outcome settings = run({ QStringLiteral("winecfg"), QStringLiteral("My Game") });
    EXPECT_EQ(settings.code, 0) << settings.err.toStdString();
    ASSERT_TRUE(waitForFile(wine + QStringLiteral(".env")));
    EXPECT_TRUE(waitForFile(wine + QStringLiteral(".args")));
    EXPECT_EQ(recordedArguments(wine), QStringList { QStringLiteral("winecfg") });
    EXPECT_TRUE(recordedEnvironment(wine).contains(QStringLiteral("WINEPREFIX=") + prefix));

    EXPECT_EQ(run({ QStringLiteral("stop"), QStringLiteral("Nobody") }).code, 2);
}

TEST_F(Tolvanpack, LaunchOfABundleWithNothingToRunExitsOne)
{
    const QString bundle = TestTree::makeDir(desktop() + QStringLiteral("/Empty.app"));
    const Outcome r = run({ QStringLiteral("launch"), bundle });
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: could not open ") + bundle + QStringLiteral(": ")))
        << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
}

// Ctrl-C while a first start waits for Wine to make the template: the making is given up with
// every Wine process of it (the server too, which leaves the process group), nothing is left,
// the app is not started, and the exit status says the signal.
TEST_F(Tolvanpack, LaunchStoppedWhileTheTemplateIsMadeEndsItsWineAndLeavesNothing)
{
    const QByteArray log = encodeFsName(tree.base() + QStringLiteral("/log"));
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/hangwine/bin/wine"),
        "#!/bin/bash\ncase \"$1\" in\n--version) echo 'wine-9.9 (hangs)' ;;\nwineboot)\n"
        "  mkdir -p \"$WINEPREFIX/drive_c\"\n  setsid sleep 300 & echo $! > '"
            + log + ".server'\n  echo \"$WINEPREFIX\" > '" + log + ".tmp' && mv '" + log + ".tmp' '" + log
            + ".started'\n  sleep 300 ;;\n*) echo ran >> '" + log + ".ran' ;;\nesac\n",
        0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/hangwine/bin/wineserver"),
        "#!/bin/bash\n[ \"$1\" = -k ] && kill $(cat '" + log + ".server')\nexit 0\n", 0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/hangwine/share/wine/wine.inf"), "[Version]\n");
    const BundleLocation location = bundleLocation(tree.home(), QStringLiteral("Hang"));
    const QString program = location.executableCopy(QStringLiteral("Hang.exe"));
    TestTree::writeFile(program, "MZ");
    TestTree::writeFile(location.root + QStringLiteral("/Contents/MacOS/launcher"),
        launcherScript(location.prefix, wine, program, Mode::Classic), 0755);

    const Outcome r = runTolvanpack(TOLVANPACK_PATH, { "launch", encodeFsName(location.root) }, tree.home(),
        tree.base(), 60000, QString::fromUtf8(log + ".started"), SIGINT);
    EXPECT_EQ(r.code, 128 + SIGINT) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Preparing Windows"))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("preparing Windows was stopped"))) << r.err.toStdString();

    const QByteArray server = TestTree::readFile(QString::fromUtf8(log + ".server")).trimmed();
    ASSERT_FALSE(server.isEmpty());
    EXPECT_FALSE(processIsRunning(server)) << "Wine's server still runs";
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(log + ".ran"))) << "the app was started";
    EXPECT_FALSE(
        QFileInfo::exists(QString::fromUtf8(TestTree::readFile(QString::fromUtf8(log + ".started")).trimmed())));
    EXPECT_FALSE(QFileInfo::exists(location.prefix + QStringLiteral("/drive_c")));
    const QString templates = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/templates");
    EXPECT_EQ(QDir(templates).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral(".lock") });
}

// The Steam launcher app on the Desktop is opened, and the command returns once it is.
TEST_F(Tolvanpack, SteamOpensTheSteamLauncherApp)
{
    installEngine();
    const QString report = tree.base() + QStringLiteral("/steam-app-ran");
    TestTree::writeFile(desktop() + QStringLiteral("/Steam Tolvan.app/Contents/MacOS/launcher"),
        "#!/bin/bash\ntouch '" + QFile::encodeName(report) + "'\n", 0755);
    const Outcome r = run({ QStringLiteral("steam") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)...\n"));
    EXPECT_TRUE(waitForFile(report)) << "the Steam launcher app did not run";
}

// With Steam in the bottle the command starts it under the engine's Wine and returns once it runs.
TEST_F(Tolvanpack, SteamStartsSteamFromTheBottle)
{
    const QString wine = installEngine();
    const QString steam = TestTree::writeFile(
        tree.home() + QStringLiteral("/TolvanBottles/Steam Tolvan/drive_c/Program Files (x86)/Steam/steam.exe"), "MZ");
    const Outcome r = run({ QStringLiteral("steam") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Launching Steam (DX12 MetalFX)...\n"));
    ASSERT_TRUE(waitForFile(wine + QStringLiteral(".env"))) << "Wine was not started";
    EXPECT_TRUE(waitForFile(wine + QStringLiteral(".args")));
    EXPECT_EQ(
        recordedArguments(wine), (QStringList { steam, QStringLiteral("-no-dwrite"), QStringLiteral("-nofriendsui") }));
}

TEST_F(Tolvanpack, SteamTakesNoArguments)
{
    const Outcome r = run({ QStringLiteral("steam"), QStringLiteral("now") });
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, QStringLiteral("tolvanpack: steam takes no arguments\n"));
}

namespace {

// The menu entries in the home's applications folder, by file name.
QStringList menuEntries(const QString& home)
{
    return QDir(home + QStringLiteral("/.local/share/applications")).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

bool sameImage(const QImage& a, const QImage& b)
{
    return !a.isNull()
        && a.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

TEST_F(Tolvanpack, PackStoresTheProgramsIconAndWritesAMenuEntryThatARepackReplaces)
{
    installEngine();
    const QString mines = wineProgram(QStringLiteral("winemine.exe"));
    const QString notepad = wineProgram(QStringLiteral("notepad.exe"));
    ASSERT_FALSE(mines.isEmpty() || notepad.isEmpty());
    const QString picked = tree.base() + QStringLiteral("/Mine Sweeper.exe");
    ASSERT_TRUE(QFile::copy(mines, picked));
    ASSERT_EQ(run({ QStringLiteral("pack"), picked, QStringLiteral("--name"), QStringLiteral("Mines") }).code, 0);

    const QString icon = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/icons/Mines.png");
    EXPECT_TRUE(sameImage(QImage(icon), readExecutableIcon(mines)));
    const QStringList entries = menuEntries(tree.home());
    ASSERT_EQ(entries.size(), 1);
    const QString entry = tree.home() + QStringLiteral("/.local/share/applications/") + entries.first();
    QByteArray text = TestTree::readFile(entry);
    EXPECT_TRUE(text.contains("\nName=Mines\n"));
    EXPECT_TRUE(text.contains("\nStartupWMClass=mine sweeper.exe\n"));
    EXPECT_TRUE(text.contains("\nIcon=" + icon.toUtf8() + "\n"));
    EXPECT_TRUE(text.contains("DX12 Metal mode"));
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), { entry });
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

    Outcome listed = run({ QStringLiteral("list"), QStringLiteral("--long") });
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out,
        QStringLiteral("NAME   MODE  EXECUTABLE        MENU ENTRY\n"
                       "Mines  dx12  Mine Sweeper.exe  yes\n"));

    // Packed again under the same name, from another program and in the other mode: the one
    // entry and the one icon are replaced.
    const QString other = tree.base() + QStringLiteral("/notepad.exe");
    ASSERT_TRUE(QFile::copy(notepad, other));
    ASSERT_EQ(run({ QStringLiteral("pack"), other, QStringLiteral("--name"), QStringLiteral("Mines"),
                      QStringLiteral("--mode"), QStringLiteral("classic") })
                  .code,
        0);
    EXPECT_EQ(menuEntries(tree.home()), entries);
    text = TestTree::readFile(entry);
    EXPECT_TRUE(text.contains("Classic mode"));
    EXPECT_TRUE(text.contains("\nStartupWMClass=notepad.exe\n"));
    EXPECT_TRUE(sameImage(QImage(icon), readExecutableIcon(notepad)));
    EXPECT_FALSE(sameImage(QImage(icon), readExecutableIcon(mines)));
    listed = run({ QStringLiteral("list"), QStringLiteral("-l") });
    EXPECT_EQ(listed.out,
        QStringLiteral("NAME   MODE     EXECUTABLE   MENU ENTRY\n"
                       "Mines  classic  notepad.exe  yes\n"));
}

TEST_F(Tolvanpack, PackWithoutAMenuEntryStillStoresAnIconTheGenericOneWhenThereIsNone)
{
    installEngine();
    const Outcome r = run({ QStringLiteral("pack"), exe(), QStringLiteral("--no-menu-entry") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(menuEntries(tree.home()).isEmpty());
    const QString icon = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/icons/Game.png");
    EXPECT_TRUE(sameImage(QImage(icon), genericAppIcon(256)));
    const Outcome listed = run({ QStringLiteral("list"), QStringLiteral("-l") });
    EXPECT_EQ(listed.out, QStringLiteral("NAME  MODE  EXECUTABLE  MENU ENTRY\nGame  dx12  Game.exe    no\n"));

    // With -0: path, mode, executable, yes or no, each ended by a NUL byte.
    const Outcome nul = run({ QStringLiteral("list"), QStringLiteral("-l"), QStringLiteral("-0") });
    EXPECT_EQ(nul.rawOut, encodeFsName(desktop()) + QByteArray("/Game.app\0dx12\0Game.exe\0no\0", 27));
}

// Each row tells what the app's own executable says: the one its Info.plist names, read inside
// the bundle; a launcher that is a link or a pipe is not one of ours, and listing never waits on it.
TEST_F(Tolvanpack, ListLongReadsTheLauncherEachBundleRuns)
{
    const auto bundle = [this](const QString& name) {
        const QString root = desktop() + QLatin1Char('/') + name + QStringLiteral(".app");
        TestTree::writeFile(root + QStringLiteral("/Contents/Resources/tolvan.marker"), "tp");
        return root;
    };
    const auto ours = [this](const QString& root, const QString& program, Mode mode) {
        const QString copy = TestTree::writeFile(root + QStringLiteral("/Contents/Resources/") + program, "MZ");
        return launcherScript(tree.home() + QStringLiteral("/prefix"), QStringLiteral("/wine"), copy, mode);
    };
    const QString named = bundle(QStringLiteral("Named"));
    TestTree::writeFile(named + QStringLiteral("/Contents/Info.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>run game</string></dict></plist>");
    TestTree::writeFile(named + QStringLiteral("/Contents/MacOS/run game"),
        ours(named, QStringLiteral("Run.exe"), Mode::Classic), 0755);
    // Beside it, a launcher the bundle does not run, with a program that comes first by name.
    TestTree::writeFile(named + QStringLiteral("/Contents/MacOS/launcher"),
        ours(named, QStringLiteral("Alt.exe"), Mode::Dx12Metal), 0755);

    const QString linked = bundle(QStringLiteral("Linked"));
    TestTree::makeDir(linked + QStringLiteral("/Contents/MacOS"));
    ASSERT_TRUE(QFile::link(
        named + QStringLiteral("/Contents/MacOS/run game"), linked + QStringLiteral("/Contents/MacOS/launcher")));

    const QString fifo = bundle(QStringLiteral("Fifo"));
    TestTree::makeDir(fifo + QStringLiteral("/Contents/MacOS"));
    ASSERT_EQ(::mkfifo(encodeFsName(fifo + QStringLiteral("/Contents/MacOS/launcher")).constData(), 0755), 0);

    const Outcome listed = run({ QStringLiteral("list"), QStringLiteral("-l") }, 20000);
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    QStringList rows;
    for (const QString& line : listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        rows.append(line.simplified());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows,
        (QStringList { QStringLiteral("Fifo - - no"), QStringLiteral("Linked - - no"),
            QStringLiteral("NAME MODE EXECUTABLE MENU ENTRY"), QStringLiteral("Named classic Run.exe no") }));
}

TEST_F(Tolvanpack, ANameADesktopCannotCarryIsPackedWithAWarningAndNoEntry)
{
    installEngine();
    const Outcome r = run({ QStringLiteral("pack"), exe(), QStringLiteral("--name"), QStringLiteral("Two\nLines") });
    // The app is packed all the same: status 0, and the status line says what is missing.
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
        QStringLiteral("Packed Two\nLines.app on Desktop!\nPacked Two\nLines.app on Desktop, but no menu "
                       "entry for \"Two\\nLines\": its path holds a line break\n"));
    EXPECT_EQ(r.err, QString());
    EXPECT_TRUE(QFileInfo::exists(desktop() + QStringLiteral("/Two\nLines.app")));
    EXPECT_TRUE(menuEntries(tree.home()).isEmpty());
    // Its row in the table cannot be told apart in lines either: left out with a warning, as
    // list leaves it out; nothing failed.
    const Outcome listed = run({ QStringLiteral("list"), QStringLiteral("-l") });
    EXPECT_EQ(listed.code, 0);
    EXPECT_EQ(listed.out, QStringLiteral("NAME  MODE  EXECUTABLE  MENU ENTRY\n"));
}

TEST_F(Tolvanpack, TheNextPackRemovesEntriesOfBundlesThatAreGoneAndNoOtherFile)
{
    installEngine();
    for (const QString& name : { QStringLiteral("Kept"), QStringLiteral("Gone") })
        ASSERT_EQ(run({ QStringLiteral("pack"), exe(), QStringLiteral("--name"), name }).code, 0);
    const QStringList before = menuEntries(tree.home());
    ASSERT_EQ(before.size(), 2);
    const QString apps = tree.home() + QStringLiteral("/.local/share/applications/");
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    TestTree::writeFile(apps + QStringLiteral("other.desktop"), foreign);
    TestTree::writeFile(apps + QStringLiteral("tolvanpacker-mine.desktop"), foreign);
    ASSERT_TRUE(QDir(desktop() + QStringLiteral("/Gone.app")).removeRecursively());

    ASSERT_EQ(run({ QStringLiteral("pack"), exe(), QStringLiteral("--name"), QStringLiteral("New"),
                      QStringLiteral("--no-menu-entry") })
                  .code,
        0);
    QStringList after = menuEntries(tree.home());
    after.removeAll(QStringLiteral("other.desktop"));
    after.removeAll(QStringLiteral("tolvanpacker-mine.desktop"));
    ASSERT_EQ(after.size(), 1);
    EXPECT_TRUE(TestTree::readFile(apps + after.first()).contains("\nName=Kept\n"));
    EXPECT_EQ(TestTree::readFile(apps + QStringLiteral("other.desktop")), foreign);
    EXPECT_EQ(TestTree::readFile(apps + QStringLiteral("tolvanpacker-mine.desktop")), foreign);
    const QString icons = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/icons/");
    EXPECT_FALSE(QFileInfo::exists(icons + QStringLiteral("Gone.png")));
    EXPECT_TRUE(QFileInfo::exists(icons + QStringLiteral("Kept.png")));
}

// tolvanpack settings: a value that cannot be used changes nothing, exits 2 and says why on one
// line; a change rewrites the launcher alone; --reset gives back the launcher the pack wrote.
TEST_F(Tolvanpack, SettingsRefuseWhatCannotBeUsedAndChangeOnlyTheLauncher)
{
    installEngine();
    ASSERT_EQ(run({ QStringLiteral("pack"), exe(), QStringLiteral("--mode"), QStringLiteral("classic") }).code, 0);
    const QString bundle = desktop() + QStringLiteral("/Game.app");
    const QString launcher = bundle + QStringLiteral("/Contents/MacOS/launcher");
    const QString copy = bundle + QStringLiteral("/Contents/Resources/Game.exe");
    const QString prefix = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Game");
    const QByteArray packed = TestTree::readFile(launcher);
    const auto stamp = [](const QString& path) {
        const QFileInfo info(path);
        struct stat status { };
        ::stat(QFile::encodeName(path).constData(), &status);
        return std::make_pair(info.lastModified(), status.st_ino);
    };
    const auto copyBefore = stamp(copy);
    const QString notExecutable = TestTree::writeFile(tree.base() + QStringLiteral("/notwine"), "#!/bin/sh\n", 0644);

    const QList<QStringList> refused {
        { QStringLiteral("--env"), QStringLiteral("A B=1") },
        { QStringLiteral("--env"), QStringLiteral("A=1"), QStringLiteral("--env"), QStringLiteral("=2") },
        { QStringLiteral("--env"), QStringLiteral("NOEQUALS") },
        { QStringLiteral("--env"), QStringLiteral("WINEPREFIX=/tmp/elsewhere") },
        { QStringLiteral("--unset-env"), QStringLiteral("BAD NAME") },
        { QStringLiteral("--arg"), QStringLiteral("fine"), QStringLiteral("--dll-overrides"),
            QStringLiteral("d3d9=n;$(reboot)") },
        { QStringLiteral("--dll-overrides"), QStringLiteral("d3d9=n`id`") },
        { QStringLiteral("--dll-overrides"), QStringLiteral("d3d9=always") },
        { QStringLiteral("--wine"), QStringLiteral("/nonexistent/wine") },
        { QStringLiteral("--wine"), notExecutable },
        { QStringLiteral("--windows-version"), QStringLiteral("win95; rm -rf ~") },
        { QStringLiteral("--virtual-desktop"), QStringLiteral("800x") },
        { QStringLiteral("--virtual-desktop"), QStringLiteral("0x600") },
        { QStringLiteral("--arg"), QStringLiteral("x"), QStringLiteral("--no-args") },
    };
    for (const QStringList& options : refused) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const Outcome r = run(QStringList { QStringLiteral("settings"), QStringLiteral("Game") } + options);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: ")));
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_EQ(TestTree::readFile(launcher), packed);
    }

    const Outcome changed = run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--arg"),
        QStringLiteral("-w"), QStringLiteral("--arg"), QStringLiteral("a \"b\"\nc"), QStringLiteral("--env"),
        QStringLiteral("DXVK_HUD=fps,=x"), QStringLiteral("--env"), QStringLiteral("GONE=1"),
        QStringLiteral("--unset-env"), QStringLiteral("GONE"), QStringLiteral("--dll-overrides"),
        QStringLiteral("d3d9=n") });
    ASSERT_EQ(changed.code, 0) << changed.err.toStdString();
    EXPECT_EQ(changed.out, QStringLiteral("Changed the settings of Game\n"));
    const std::optional<LauncherValues> values = parseLauncherScript(TestTree::readFile(launcher));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->settings.arguments, (QStringList { QStringLiteral("-w"), QStringLiteral("a \"b\"\nc") }));
    ASSERT_EQ(values->settings.environment.size(), 1);
    EXPECT_EQ(values->settings.environment.first().value, QStringLiteral("fps,=x"));
    EXPECT_EQ(stamp(copy), copyBefore);
    EXPECT_TRUE(QDir(prefix).isEmpty());
    EXPECT_TRUE(QFileInfo(launcher).isExecutable());

    const Outcome scripted = run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("-0") });
    ASSERT_EQ(scripted.code, 0);
    const QList<QByteArray> records = scripted.rawOut.split('\0');
    EXPECT_TRUE(records.contains("arg=-w"));
    EXPECT_TRUE(records.contains("arg=a \"b\"\nc"));
    EXPECT_TRUE(records.contains("env=DXVK_HUD=fps,=x"));
    EXPECT_TRUE(records.contains("dll-overrides=d3d9=n"));
    EXPECT_TRUE(records.contains("wine=" + engineWine().toUtf8()));
    EXPECT_TRUE(records.contains("virtual-desktop=off"));
    // The same for tools, as JSON: every byte of the words kept, the prefix not set up yet shown
    // as Wine's default.
    const Outcome json = run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--json") });
    ASSERT_EQ(json.code, 0) << json.err.toStdString();
    const QJsonObject object = QJsonDocument::fromJson(json.rawOut).object();
    EXPECT_EQ(object.value(QStringLiteral("arguments")).toArray(),
        (QJsonArray { QStringLiteral("-w"), QStringLiteral("a \"b\"\nc") }));
    EXPECT_EQ(object.value(QStringLiteral("environment")).toArray(),
        (QJsonArray { QJsonObject { { QStringLiteral("name"), QStringLiteral("DXVK_HUD") },
            { QStringLiteral("value"), QStringLiteral("fps,=x") } } }));
    EXPECT_EQ(object.value(QStringLiteral("dllOverrides")).toString(), QStringLiteral("d3d9=n"));
    EXPECT_EQ(object.value(QStringLiteral("wine")).toString(), engineWine());
    EXPECT_EQ(object.value(QStringLiteral("windowsVersion")).toString(), QStringLiteral("win10"));
    EXPECT_EQ(object.value(QStringLiteral("virtualDesktop")).toString(), QStringLiteral("off"));
    EXPECT_EQ(
        run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--json"), QStringLiteral("-0") })
            .code,
        2);

    // Re-packed: kept, and said so; with --reset-settings, the defaults, and said so.
    const Outcome again = run({ QStringLiteral("pack"), exe(), QStringLiteral("--mode"), QStringLiteral("classic") });
    EXPECT_EQ(again.out,
        QStringLiteral("Packed Game.app on Desktop!\nKept its settings: 2 arguments, DXVK_HUD, DLL overrides.\n"));
    EXPECT_EQ(parseLauncherScript(TestTree::readFile(launcher))->settings, values->settings);
    const Outcome reset = run({ QStringLiteral("pack"), exe(), QStringLiteral("--mode"), QStringLiteral("classic"),
        QStringLiteral("--reset-settings") });
    EXPECT_EQ(reset.out, QStringLiteral("Packed Game.app on Desktop!\nIts settings went back to the defaults.\n"));
    EXPECT_EQ(TestTree::readFile(launcher), packed);

    // --reset, by the settings command: the launcher the pack wrote, byte for byte.
    ASSERT_EQ(
        run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--arg"), QStringLiteral("x") }).code,
        0);
    ASSERT_NE(TestTree::readFile(launcher), packed);
    ASSERT_EQ(run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--no-args") }).code, 0);
    EXPECT_EQ(TestTree::readFile(launcher), packed);
}

TEST_F(Tolvanpack, SettingsChooseAnyWineFoundAndListThemAll)
{
    const QString first = installEngine();
    const QString second = writeRecordingWine(
        tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/zz/engine/bin/wine"));
    const Outcome all = run({ QStringLiteral("wine"), QStringLiteral("--all") });
    ASSERT_EQ(all.code, 0);
    const QStringList listed = all.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_TRUE(listed.contains(first));
    EXPECT_TRUE(listed.contains(second));
    EXPECT_EQ(listed.first(), run({ QStringLiteral("wine") }).out.trimmed());

    ASSERT_EQ(run({ QStringLiteral("pack"), exe() }).code, 0);
    const QString launcher = desktop() + QStringLiteral("/Game.app/Contents/MacOS/launcher");
    const QByteArray packed = TestTree::readFile(launcher);
    const QString other = listed.first() == first ? second : first;
    ASSERT_EQ(run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--wine"), other }).code, 0);
    const std::optional<LauncherValues> chosen = parseLauncherScript(TestTree::readFile(launcher));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->winePath, other);
    EXPECT_TRUE(chosen->settings.wineChosen);
    EXPECT_TRUE(run({ QStringLiteral("settings"), QStringLiteral("Game") })
                    .out.contains(QStringLiteral("Wine:             ") + other + QStringLiteral(" (chosen)\n")));
    // Started, the app runs the chosen Wine.
    ASSERT_EQ(run({ QStringLiteral("launch"), QStringLiteral("Game"), QStringLiteral("--wait") }).code, 0);
    EXPECT_FALSE(recordedArguments(other).isEmpty());
    ASSERT_EQ(
        run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--wine"), QStringLiteral("default") })
            .code,
        0);
    EXPECT_EQ(TestTree::readFile(launcher), packed);

    // A launcher TolvanPacker did not write has no settings of ours.
    TestTree::writeFile(launcher, "#!/bin/bash\nexec true\n", 0755);
    const Outcome foreign
        = run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--arg"), QStringLiteral("x") });
    EXPECT_EQ(foreign.code, 2);
    EXPECT_TRUE(foreign.err.contains(QStringLiteral("not written by TolvanPacker"))) << foreign.err.toStdString();
    EXPECT_EQ(TestTree::readFile(launcher), QByteArray("#!/bin/bash\nexec true\n"));
}
