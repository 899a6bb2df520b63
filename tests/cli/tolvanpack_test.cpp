// tolvanpack run as the built binary, with HOME pointed at a temporary home: every command, its
// exit status (0 done, 1 failed, 2 bad input) and what it prints where.

#include "base/fsname.h"
#include "packer/bundleformat.h"
#include "wine/winediscovery.h"

#include "support/eventwait.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

struct Outcome {
    int code = -1;
    QString out;
    QString err;
    QByteArray rawOut;
};

Outcome runTolvanpack(const QByteArrayList& arguments, const QString& home, const QString& workingDirectory,
                      int timeoutMs)
{
    Outcome result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return result;
    std::vector<QByteArray> storage{QByteArray(TOLVANPACK_PATH)};
    for (const QByteArray& argument : arguments)
        storage.push_back(argument);
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QByteArray homeVariable = "HOME=" + QFile::encodeName(home);
    char path[] = "PATH=/usr/bin:/bin";
    char lang[] = "LANG=C.UTF-8";
    char* envp[] = {homeVariable.data(), path, lang, nullptr};
    const QByteArray directory = QFile::encodeName(workingDirectory);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (::chdir(directory.constData()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    QByteArray err;
    QDeadlineTimer deadline(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && !deadline.hasExpired()) {
        if (::poll(fds, 2, 100) <= 0)
            continue;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
            } else {
                (fd.fd == fds[0].fd ? result.rawOut : err).append(buffer, n);
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.code = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = QString::fromUtf8(result.rawOut);
    result.err = QString::fromUtf8(err);
    return result;
}

class Tolvanpack : public ::testing::Test {
protected:
    // Runs tolvanpack with arguments given as bytes, as a shell would pass them: QProcess would
    // recode each through UTF-8 and lose bytes that are not.
    Outcome runRaw(const QByteArrayList& arguments, int timeoutMs = 60000) const
    {
        return runTolvanpack(arguments, tree.home(), tree.base(), timeoutMs);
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

TEST_F(Tolvanpack, EachCommandHasItsOwnHelp)
{
    const Outcome overview = run({QStringLiteral("--help")});
    for (const char* command : {"pack", "list", "wine", "launch", "steam"}) {
        const Outcome viaHelp = run({QStringLiteral("help"), QLatin1String(command)});
        const Outcome viaOption = run({QLatin1String(command), QStringLiteral("--help")});
        EXPECT_EQ(viaHelp.code, 0) << command;
        EXPECT_TRUE(viaHelp.out.startsWith(QStringLiteral("Usage: tolvanpack ") + QLatin1String(command)))
            << viaHelp.out.toStdString();
        EXPECT_TRUE(viaHelp.out.contains(QStringLiteral("-h, --help")));
        EXPECT_EQ(viaOption.out, viaHelp.out) << command;
        EXPECT_TRUE(overview.out.contains(QStringLiteral("\n  ") + QLatin1String(command))) << command;
    }
    EXPECT_TRUE(run({QStringLiteral("help"), QStringLiteral("pack")}).out.contains(QStringLiteral("--mode MODE")));
    EXPECT_TRUE(run({QStringLiteral("help"), QStringLiteral("list")}).out.contains(QStringLiteral("-0, --null")));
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
        const Outcome r = run({QStringLiteral("pack"), game, QStringLiteral("--name"), name});
        EXPECT_EQ(r.code, 0) << name.toStdString() << r.err.toStdString();
        EXPECT_EQ(r.rawOut, "Packed " + name.toUtf8() + ".app on Desktop!\n");
        EXPECT_TRUE(QFileInfo(desktop() + QLatin1Char('/') + name + QStringLiteral(".app/Contents/MacOS/launcher")).isFile())
            << name.toStdString();
    }
    // Qt's own option before the command is not taken away from the command either.
    const Outcome r = run({QStringLiteral("-qmljsdebugger=port:1234"), QStringLiteral("list")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, QStringLiteral("tolvanpack: unknown command \"-qmljsdebugger=port:1234\" (try tolvanpack --help)\n"));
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
        {{QStringLiteral("pack"), game, QStringLiteral("-qmljsdebugger=port:1234")},
         QStringLiteral("unknown option -qmljsdebugger for pack")},
        {{QStringLiteral("help"), QStringLiteral("frobnicate")}, QStringLiteral("help takes one command name (try tolvanpack --help)")},
        {{QStringLiteral("list"), QStringLiteral("--bogus")}, QStringLiteral("unknown option --bogus for list")},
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

// Every path list prints is one that can be handed back: bytes as the disk holds them.
TEST_F(Tolvanpack, ListPrintsPathsThatCanBeHandedBack)
{
    const QByteArray desktopBytes = QFile::encodeName(desktop());
    const QByteArray names[] = {"Plain.app", "Bad\xff\xfe.app", "\xef\xbb\xbf" "Bom.app", "Two\nLines.app",
                                "Quote\"s and $x.app", "Carriage\rReturn.app"};
    for (const QByteArray& name : names) {
        const QByteArray marker = desktopBytes + '/' + name + "/Contents/Resources";
        std::filesystem::create_directories(std::filesystem::path(marker.toStdString()));
        std::FILE* file = std::fopen((marker + "/tolvan.marker").constData(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }

    const Outcome nul = runRaw({"list", "-0"});
    EXPECT_EQ(nul.code, 0) << nul.err.toStdString();
    QByteArrayList listed = nul.rawOut.split('\0');
    ASSERT_EQ(listed.takeLast(), QByteArray());
    std::sort(listed.begin(), listed.end());
    QByteArrayList expected;
    for (const QByteArray& name : names)
        expected.append(desktopBytes + '/' + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(runRaw({"list", "--null"}).rawOut, nul.rawOut);

    // Lines: the path with a line break is left out, said so, and the status tells a script.
    const Outcome lines = runRaw({"list"});
    EXPECT_EQ(lines.code, 1);
    QByteArrayList printed = lines.rawOut.split('\n');
    ASSERT_EQ(printed.takeLast(), QByteArray());
    std::sort(printed.begin(), printed.end());
    expected.removeIf([](const QByteArray& path) { return path.contains('\n'); });
    EXPECT_EQ(printed, expected);
    EXPECT_TRUE(lines.err.startsWith(QStringLiteral("tolvanpack: left out a path with a line break (use -0 to list it): ")))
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
        {"a file", [&] { TestTree::writeFile(path, "not a folder"); }},
        {"a link loop", [&] { QFile::link(path, path); }},
    };
    for (const Case& c : cases) {
        QFile::remove(path);
        QDir().mkpath(tree.home());
        c.make();
        const Outcome r = run({QStringLiteral("list")});
        EXPECT_EQ(r.code, 1) << c.what;
        EXPECT_EQ(r.out, QString()) << c.what;
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: cannot read the Desktop folder ") + path + QStringLiteral(": ")))
            << r.err.toStdString();
    }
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
