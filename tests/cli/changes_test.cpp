// Changes to one app that meet: settings changed twice at once, while the app is packed again,
// killed half-way; removals by a user who is not root, of bundles holding read-only folders.
// Every change that said it was made is in the bundle that is in place afterwards, and no app
// is ever left half there under its name.

#include "base/fsname.h"
#include "packer/bundleformat.h"

#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"
#include "library/lnkbuilder.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

using namespace tolvan;
using namespace tolvan::test;

namespace {

class Changes : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeRecordingWine(
            tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/t/engine/bin/wine"));
    }

    CliRun run(const QStringList& arguments, int timeoutMs = 120000) const
    {
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), timeoutMs);
    }
    // Starts tolvanpack and returns at once, for a test that kills it.
    pid_t start(const QStringList& arguments) const
    {
        std::vector<QByteArray> storage { QByteArray(TOLVANPACK_PATH) };
        for (const QString& argument : arguments)
            storage.push_back(encodeFsName(argument));
        std::vector<char*> argv;
        for (QByteArray& argument : storage)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        QByteArray home = "HOME=" + encodeFsName(tree.home());
        char path[] = "PATH=/usr/bin:/bin";
        char* envp[] = { home.data(), path, nullptr };
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd : { 0, 1, 2 })
                ::dup2(null, fd);
            ::execve(argv[0], argv.data(), envp);
            ::_exit(127);
        }
        return pid;
    }
    QString exe(const QString& name = QStringLiteral("Game.exe")) const
    {
        return TestTree::writeFile(tree.base() + QStringLiteral("/") + name, "MZ" + name.toUtf8());
    }
    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }
    QString launcherOf(const QString& name) const
    {
        return desktop() + QLatin1Char('/') + name + QStringLiteral(".app/Contents/MacOS/launcher");
    }
    LaunchSettings settingsOf(const QString& name) const
    {
        const std::optional<LauncherValues> values = parseLauncherScript(TestTree::readFile(launcherOf(name)));
        return values ? values->settings : LaunchSettings { { QStringLiteral("unreadable launcher") }, {}, {}, false };
    }
    QStringList stagingFolders() const
    {
        return QDir(desktop()).entryList({ QStringLiteral(".tolvan-staging-*") }, QDir::AllEntries | QDir::Hidden);
    }

    TestTree tree;
};

bool holds(const LaunchSettings& settings, const QString& name, const QString& value)
{
    return settings.environment.contains(EnvironmentVariable { name, value });
}

} // namespace

// Two settings changes of one app at once, many times over: each waits for the other, and both
// are in the launcher afterwards.
TEST_F(Changes, TwoSettingsChangesAtOnceBothLand)
{
    ASSERT_EQ(run({ QStringLiteral("pack"), exe() }).code, 0);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const QString word = QStringLiteral("A") + QString::number(round);
        const QString value = QString::number(round);
        CliRun arguments;
        CliRun environment;
        std::thread first([&] {
            arguments = run({ QStringLiteral("settings"), QStringLiteral("Game"), "--arg", word });
        });
        std::thread second([&] {
            environment = run({ QStringLiteral("settings"), QStringLiteral("Game"), "--env", "B=" + value });
        });
        first.join();
        second.join();
        EXPECT_EQ(arguments.code, 0) << arguments.err.toStdString();
        EXPECT_EQ(environment.code, 0) << environment.err.toStdString();
        const LaunchSettings settings = settingsOf(QStringLiteral("Game"));
        if (arguments.code == 0) {
            EXPECT_EQ(settings.arguments, QStringList { word });
        }
        if (environment.code == 0) {
            EXPECT_TRUE(holds(settings, QStringLiteral("B"), value));
        }
        if (HasFailure())
            break;
    }
}

// A settings change made while the app is packed again, at several moments of a pack that copies
// 300 MiB: it lands in the bundle the pack puts in place, or says to try again and changes
// nothing; never "Changed" and lost.
TEST_F(Changes, ASettingsChangeDuringARepackIsKept)
{
    // Sparse, so the test costs no disk; the pack still reads and writes every byte of it, or
    // at the least walks it, while it holds the app.
    const QString big = exe(QStringLiteral("Big.exe"));
    ASSERT_EQ(::truncate(encodeFsName(big).constData(), 300 * 1024 * 1024), 0);
    ASSERT_EQ(run({ QStringLiteral("pack"), big }).code, 0);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        const QString word = QStringLiteral("round-") + QString::number(round);
        CliRun pack;
        std::thread packer([&] { pack = run({ QStringLiteral("pack"), big }, 600000); });
        if (round % 2 == 0) {
            // While the pack is writing its bundle.
            for (int i = 0; i < 2000 && stagingFolders().isEmpty(); ++i)
                QThread::msleep(2);
        } else {
            QThread::msleep(QRandomGenerator::global()->bounded(60u * static_cast<unsigned>(round)));
        }
        const CliRun change = run({ QStringLiteral("settings"), QStringLiteral("Big"), "--arg", word });
        packer.join();
        EXPECT_EQ(pack.code, 0) << pack.err.toStdString();
        if (change.code == 0) {
            EXPECT_EQ(settingsOf(QStringLiteral("Big")).arguments, QStringList { word });
        } else {
            EXPECT_TRUE(change.err.contains(QStringLiteral("try again"))) << change.err.toStdString();
        }
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
}

// settings killed at random moments leaves temporary launchers beside the launcher; the next
// change sweeps those whose writer is gone, and never one that a live writer holds.
TEST_F(Changes, SettingsKilledHalfWayLeaveNothingBehindTheNextChange)
{
    ASSERT_EQ(run({ QStringLiteral("pack"), exe() }).code, 0);
    const QString macos = desktop() + QStringLiteral("/Game.app/Contents/MacOS/");
    const QString abandoned
        = TestTree::writeFile(macos + QStringLiteral(".tolvan-write-Ab12Cd"), "#!/bin/bash\n", 0755);
    const QString live = TestTree::writeFile(macos + QStringLiteral(".tolvan-write-LIVE00"), "being written");
    const int writer = ::open(encodeFsName(live).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);

    for (int kill = 0; kill < 40; ++kill) {
        const pid_t pid = start({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--arg"),
            QStringLiteral("k") + QString::number(kill) });
        ASSERT_GT(pid, 0);
        QThread::usleep(QRandomGenerator::global()->bounded(60000u));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const CliRun last
        = run({ QStringLiteral("settings"), QStringLiteral("Game"), QStringLiteral("--arg"), QStringLiteral("last") });
    ASSERT_EQ(last.code, 0) << last.err.toStdString();
    EXPECT_EQ(settingsOf(QStringLiteral("Game")).arguments, QStringList { QStringLiteral("last") });
    EXPECT_FALSE(QFileInfo::exists(abandoned));
    EXPECT_EQ(QDir(macos).entryList(QDir::Files | QDir::Hidden, QDir::Name),
        (QStringList { QStringLiteral(".tolvan-write-LIVE00"), QStringLiteral("launcher") }));
    ::close(writer);
}

// What a change cannot use is refused with status 2, naming it, and changes nothing.
TEST_F(Changes, SettingsSayWhichValueTheyRefuse)
{
    ASSERT_EQ(run({ QStringLiteral("pack"), exe(), QStringLiteral("--name"), QStringLiteral("Game") }).code, 0);
    // A folder app: its launcher starts the program in the program's folder.
    TestTree::writeFile(tree.base() + QStringLiteral("/Folder/Tool.exe"), "MZ");
    ASSERT_EQ(run({ QStringLiteral("pack"), tree.base() + QStringLiteral("/Folder") }).code, 0);
    const QByteArray bad = "/tmp/w\xe9ine/wine";
    const struct {
        const char* app;
        QByteArrayList options;
        const char* says;
    } cases[] = {
        { "Game", { "--env", "UID=1" }, "UID is a variable that bash keeps for itself" },
        { "Game", { "--env", "RANDOM=4" }, "RANDOM is a variable that bash keeps for itself" },
        { "Game", { "--env", "_=x" }, "_ is a variable that bash keeps for itself" },
        { "Folder", { "--env", "PWD=/x" }, "PWD is set by bash when the app starts in its program's folder" },
        { "Game", { "--unset-env", "NOPE" }, "NOPE is not one of the app's variables" },
        { "Game", { "--wine", "" }, "--wine needs the path of a Wine executable" },
        { "Game", { "--wine", bad }, "the Wine path is not UTF-8: /tmp/w" },
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.options.join(' ').toStdString());
        const QString launcher = launcherOf(QLatin1String(each.app));
        const QByteArray before = TestTree::readFile(launcher);
        const CliRun r = runTolvanpack(
            TOLVANPACK_PATH, QByteArrayList { "settings", each.app } + each.options, tree.home(), tree.base(), 60000);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(QLatin1String(each.says))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
        EXPECT_EQ(TestTree::readFile(launcher), before);
    }
    // PWD is the program's to have where the launcher does not change folder; taken out again,
    // as anything set can be.
    EXPECT_EQ(run({ QStringLiteral("settings"), QStringLiteral("Game"), "--env", "PWD=/x" }).code, 0);
    EXPECT_EQ(run({ QStringLiteral("settings"), QStringLiteral("Game"), "--unset-env", "PWD" }).code, 0);
    EXPECT_TRUE(settingsOf(QStringLiteral("Game")).environment.isEmpty());
}

// A re-pack that cannot read the settings of the launcher it replaces (edited by hand) says so
// on a line of its own.
TEST_F(Changes, ARepackSaysWhenItCouldNotReadTheSettings)
{
    ASSERT_EQ(run({ QStringLiteral("pack"), exe() }).code, 0);
    ASSERT_EQ(run({ QStringLiteral("settings"), QStringLiteral("Game"), "--arg", "-windowed" }).code, 0);
    const QString launcher = launcherOf(QStringLiteral("Game"));
    TestTree::writeFile(launcher, TestTree::readFile(launcher).replace("-windowed", "-fullscreen") + "# mine\n", 0755);
    const CliRun again = run({ QStringLiteral("pack"), exe() });
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.out,
        QStringLiteral("Packed Game.app on Desktop!\nIts earlier settings could not be read (its launcher is not as "
                       "TolvanPacker writes it), so it has the defaults.\n"));
    EXPECT_TRUE(settingsOf(QStringLiteral("Game")).isDefault());
    // Read or not there at all: nothing to say.
    EXPECT_EQ(run({ QStringLiteral("pack"), exe() }).out, QStringLiteral("Packed Game.app on Desktop!\n"));
}

namespace {

// A user of its own for one test, removed afterwards; empty when none can be made.
class RealUser {
public:
    RealUser()
    {
        const QString name = QStringLiteral("tp25b") + QString::number(::getpid());
        QString output;
        if (runProgram(QStringLiteral("useradd"),
                { QStringLiteral("-M"), QStringLiteral("-s"), QStringLiteral("/bin/sh"), name }, &output)
            == 0)
            m_name = name;
    }
    ~RealUser()
    {
        if (!m_name.isEmpty())
            (void)runProgram(QStringLiteral("userdel"), { m_name });
    }
    QString name() const { return m_name; }

private:
    QString m_name;
};

} // namespace

// A folder app holding read-only folders, removed by its owner (not root): deleted whole, or
// trashed whole. When something in it cannot be deleted, the app is gone from its place all the
// same, what is left waits hidden beside it, and the next pack there takes it away.
TEST_F(Changes, ARemovalByAUserIsWholeOrNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a user of its own";
    const RealUser user;
    if (user.name().isEmpty())
        GTEST_SKIP() << "useradd could not make a user";
    QString output;
    ASSERT_EQ(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), user.name(), tree.base() }, &output), 0);
    ASSERT_EQ(::chmod(encodeFsName(tree.base()).constData(), 0755), 0);
    const auto as = [&](const QStringList& arguments) {
        QString said;
        const int code = runProgram(QStringLiteral("runuser"),
            QStringList { QStringLiteral("-u"), user.name(), QStringLiteral("--"), QStringLiteral("env"),
                QStringLiteral("-i"), QStringLiteral("HOME=") + tree.home(), QStringLiteral("PATH=/usr/bin:/bin"),
                QStringLiteral("LANG=C.UTF-8"), QStringLiteral(TOLVANPACK_PATH) }
                + arguments,
            &said);
        return std::make_pair(code, said);
    };
    const QString folder = tree.base() + QStringLiteral("/Game");
    const auto packWithReadOnlyFolders = [&] {
        const auto packed = as({ QStringLiteral("pack"), folder });
        ASSERT_EQ(packed.first, 0) << packed.second.toStdString();
        const QString copy = desktop() + QStringLiteral("/Game.app/Contents/Resources/Game");
        for (const QString& readOnly : { copy + QStringLiteral("/data/deep"), copy + QStringLiteral("/data"),
                 desktop() + QStringLiteral("/Game.app") })
            ASSERT_EQ(runProgram(QStringLiteral("runuser"),
                          { QStringLiteral("-u"), user.name(), QStringLiteral("--"), QStringLiteral("chmod"),
                              QStringLiteral("0555"), readOnly }),
                0);
    };
    {
        const QStringList files { folder + QStringLiteral("/Game.exe"),
            folder + QStringLiteral("/data/deep/level.dat") };
        TestTree::writeFile(files.at(0), "MZ");
        TestTree::writeFile(files.at(1), "level");
        ASSERT_EQ(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), user.name(), folder }, &output), 0);
    }

    for (const QString& disposal : { QStringLiteral("--delete"), QString() }) {
        SCOPED_TRACE(disposal.isEmpty() ? "to the trash" : "deleted");
        packWithReadOnlyFolders();
        QStringList arguments { QStringLiteral("remove"), QStringLiteral("Game"), QStringLiteral("--yes") };
        if (!disposal.isEmpty())
            arguments << disposal;
        const auto removed = as(arguments);
        EXPECT_EQ(removed.first, 0) << removed.second.toStdString();
        EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Game.app")));
        EXPECT_TRUE(stagingFolders().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(tree.home()
        + QStringLiteral("/.local/share/Trash/files/Game.app/Contents/Resources/Game/data/"
                         "deep/level.dat"))
                    .isFile());

    // Something of root's inside it, which its owner cannot delete.
    packWithReadOnlyFolders();
    const QString rootOwned = desktop() + QStringLiteral("/Game.app/Contents/Resources/root");
    TestTree::writeFile(rootOwned + QStringLiteral("/kept"), "root's");
    const auto refused
        = as({ QStringLiteral("remove"), QStringLiteral("Game"), QStringLiteral("--yes"), QStringLiteral("--delete") });
    EXPECT_NE(refused.first, 0);
    EXPECT_TRUE(refused.second.contains(QStringLiteral("could not be deleted whole"))) << refused.second.toStdString();
    EXPECT_FALSE(QFileInfo::exists(desktop() + QStringLiteral("/Game.app")));
    const QStringList left = stagingFolders();
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(refused.second.contains(left.first())) << refused.second.toStdString();
    const auto listed = as({ QStringLiteral("list") });
    EXPECT_FALSE(listed.second.contains(QStringLiteral("Game"))) << listed.second.toStdString();

    // Once it can go, the next pack on that Desktop takes it away.
    ASSERT_EQ(runProgram(QStringLiteral("chown"), { QStringLiteral("-R"), user.name(), desktop() }, &output), 0);
    const auto other = as({ QStringLiteral("pack"), folder + QStringLiteral("/Game.exe"), QStringLiteral("--name"),
        QStringLiteral("Other") });
    EXPECT_EQ(other.first, 0) << other.second.toStdString();
    EXPECT_TRUE(stagingFolders().isEmpty());
}

// A shortcut whose working folder lies out of the prefix (the user's home, above drive_c): the
// program is listed as starting in its own folder, and an app added for it starts there.
TEST_F(Changes, AShortcutsWorkingFolderOutOfThePrefixIsSetAside)
{
    ASSERT_EQ(run({ QStringLiteral("pack"), exe() }).code, 0);
    const QString c = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Game/drive_c");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Tool/Tool.exe"), "MZ");
    LnkParts tool { QStringLiteral("C:\\Program Files\\Tool\\Tool.exe") };
    tool.workingDirectory = QStringLiteral("C:\\..\\..\\..");
    TestTree::writeFile(c + QStringLiteral("/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tool.lnk"),
        buildLnk(tool).file);

    const CliRun listed = run({ QStringLiteral("programs"), QStringLiteral("Game") });
    EXPECT_EQ(listed.code, 0) << listed.err.toStdString();
    EXPECT_EQ(listed.out,
        QStringLiteral("Tool\tC:\\Program Files\\Tool\\Tool.exe (starts in its own folder, not in the shortcut's "
                       "C:\\..\\..\\.., which is outside the prefix)\t\n"));
    const CliRun added = run({ QStringLiteral("add"), QStringLiteral("Game"), QStringLiteral("Tool") });
    ASSERT_EQ(added.code, 0) << added.err.toStdString();
    const std::optional<LauncherValues> launcher
        = parseLauncherScript(TestTree::readFile(launcherOf(QStringLiteral("Game - Tool"))));
    ASSERT_TRUE(launcher);
    EXPECT_EQ(launcher->workingDirectory, c + QStringLiteral("/Program Files/Tool"));
}
