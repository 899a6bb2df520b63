// tolvanpack against layouts an adversary (or an unlucky user) makes: folders that only have our
// names, links out of bundles, pipes where logs should be, copies of apps kept elsewhere, a
// Desktop on a disk of its own, racing packs. What is not ours is never lost or read, and every
// answer says what happened in one line with the right exit status.

#include "base/fsname.h"
#include "icons/executableicon.h"
#include "icons/peicon.h"
#include "packer/bundleformat.h"

#include "support/mounts.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Every entry under root, by relative path: what it is and, for a file, a digest of its bytes;
// for a link, where it leads. Entries under a path in skip are left out.
QMap<QString, QString> listing(const QString& root, const QStringList& skip = {})
{
    // The map is ordered by path, so two listings compare equal whatever order the file system
    // returned the entries in. Times and permissions are not part of it.
    QMap<QString, QString> entries;
    namespace fs = std::filesystem;
    // With an error code the iterator does not throw; a root that cannot be opened gives an empty
    // map.
    std::error_code error;
    const fs::path base(encodeFsName(root).toStdString());
    // Links to folders are not entered, so the listing stays inside root and a link cannot lead it
    // round in a circle.
    for (auto it = fs::recursive_directory_iterator(base, fs::directory_options::none, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const QString relative = decodeFsName(QByteArray::fromStdString(fs::relative(it->path(), base).string()));
        // The slash keeps the match to whole names: skipping home/Library leaves out
        // home/Library/x but not home/Library2.
        if (std::any_of(skip.begin(), skip.end(),
                [&](const QString& s) { return relative == s || relative.startsWith(s + '/'); })) {
            // Keeps the walk out of a skipped folder, whose entries would otherwise be visited
            // just to be left out one by one. The loop's own increment still moves on after the
            // continue.
            if (it->is_directory(error) && !it->is_symlink(error))
                it.disable_recursion_pending();
            continue;
        }
        // Looks at the entry itself and not at what a link leads to, so a dangling link is listed
        // as well. Pipes come out as special without being opened, which matters because opening
        // one for reading waits for a writer.
        const fs::file_status status = it->symlink_status(error);
        QString what;
        if (fs::is_symlink(status))
            what = QStringLiteral("link ")
                + decodeFsName(QByteArray::fromStdString(fs::read_symlink(it->path(), error).string()));
        else if (fs::is_directory(status))
            what = QStringLiteral("folder");
        else if (fs::is_regular_file(status))
            what = QStringLiteral("file ")
                + TestTree::sha256Of(decodeFsName(QByteArray::fromStdString(it->path().string())));
        else
            what = QStringLiteral("special");
        entries.insert(relative, what);
    }
    return entries;
}

bool sameImage(const QImage& a, const QImage& b)
{
    // Two images that both failed to load do not count as the same. Both sides are brought to one
    // pixel format first, because an icon read back from a PNG may be stored in another format
    // than the one taken from the program.
    return !a.isNull()
        && a.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        == b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A pid that no process has: a child that has exited and been reaped.
qint64 deadPid()
{
    // The child leaves through _exit, so it neither flushes the test's copied output buffers nor
    // runs its exit handlers. Only after waitpid is the number free; until then the child would
    // still count as a process.
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// Every test gets a fresh object and with it a tree and a home of its own, so apps, logs and menu
// entries of one test are not seen by the next.
class UserFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Puts a wine into the home before each test, because run hands over no choice of one and
        // the packs below still need it.
        writeRecordingWine(
            tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/t/engine/bin/wine"));
    }

    // Runs the binary to its end in the test's home and with tree.base() as its folder, which is
    // what relative paths in the arguments are taken from. Tests in which a hang is the likely
    // failure pass a shorter limit.
    CliRun run(const QStringList& arguments, int timeoutMs = 60000) const
    {
        QByteArrayList raw;
        for (const QString& argument : arguments)
            raw.append(encodeFsName(argument));
        return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), timeoutMs);
    }
    QString exe(const QString& name = QStringLiteral("Game.exe")) const
    {
        // The name is part of the content, so programs with different names also differ in their
        // bytes. Calling it again with the same name writes the same file anew.
        return TestTree::writeFile(tree.base() + QStringLiteral("/") + name, "MZ" + name.toUtf8());
    }
    // ASSERT needs a function without a result, and it leaves only this helper: after a failed
    // pack the test is marked as failed but its body goes on.
    void pack(const QString& name, const QString& program = {}) const
    {
        const CliRun r
            = run({ QStringLiteral("pack"), program.isEmpty() ? exe() : program, QStringLiteral("--name"), name });
        ASSERT_EQ(r.code, 0) << r.err.toStdString();
    }
    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }
    QString support() const { return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker"); }
    QString app(const QString& name) const { return desktop() + QLatin1Char('/') + name + QStringLiteral(".app"); }
    QStringList menuEntries() const
    {
        // Hidden files are listed too, so a temporary file left beside the entries changes the
        // count that the tests compare.
        return QDir(tree.home() + QStringLiteral("/.local/share/applications"))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    TestTree tree;
};

} // namespace

TEST_F(UserFiles, ASweepTakesOnlyStagingFoldersThatPacksStamped)
{
    // The user's own: an app packed under a staging-like name, a folder of that exact shape.
    pack(QStringLiteral(".tolvan-staging-x"));
    // Has the shape of a staging folder but no stamp and is not empty, so nothing marks it as left
    // by a pack.
    TestTree::writeFile(desktop() + QStringLiteral("/.tolvan-staging-abc123/photo.jpg"), "jpeg");
    // What dead packs left: a stamped folder with a half bundle, and an empty one (a pack killed
    // before it could stamp).
    TestTree::writeFile(desktop() + QStringLiteral("/.tolvan-staging-dead01/.tolvan-staging-stamp"));
    TestTree::writeFile(desktop() + QStringLiteral("/.tolvan-staging-dead01/bundle/Contents/Info.plist"), "half");
    TestTree::makeDir(desktop() + QStringLiteral("/.tolvan-staging-empty1"));
    // Taken once everything is in place, so what changes from here on is the work of the next
    // pack.
    const QMap<QString, QString> before = listing(desktop());

    // A pack under another name is what sets off the sweep.
    pack(QStringLiteral("Other"));

    // Only the new bundle is left out. The rest must match the listing from before less the names
    // removed below, which catches a file lost as well as a leftover or a changed byte.
    QMap<QString, QString> after = listing(desktop(), { QStringLiteral("Other.app") });
    QMap<QString, QString> expected = before;
    for (const QString& gone :
        { QStringLiteral(".tolvan-staging-dead01"), QStringLiteral(".tolvan-staging-dead01/.tolvan-staging-stamp"),
            QStringLiteral(".tolvan-staging-dead01/bundle"), QStringLiteral(".tolvan-staging-dead01/bundle/Contents"),
            QStringLiteral(".tolvan-staging-dead01/bundle/Contents/Info.plist"),
            QStringLiteral(".tolvan-staging-empty1") })
        expected.remove(gone);
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(
        QFileInfo(app(QStringLiteral(".tolvan-staging-x")) + QStringLiteral("/Contents/MacOS/launcher")).isFile());
}

TEST_F(UserFiles, APackNeverReplacesWhatIsNotOurs)
{
    // Outside the Desktop but still under tree.base(), so the listings below also show whether a
    // pack wrote through the link.
    const QString outside = tree.base() + QStringLiteral("/elsewhere");
    struct Case {
        const char* what;
        QString name;
        std::function<void()> make;
    };
    const Case cases[] = {
        { "a folder without the marker", QStringLiteral("Photos"),
            [&] { TestTree::writeFile(app(QStringLiteral("Photos")) + QStringLiteral("/album/1.jpg"), "jpeg"); } },
        { "a regular file", QStringLiteral("Doc"), [&] { TestTree::writeFile(app(QStringLiteral("Doc")), "text"); } },
        { "a marker that is a folder", QStringLiteral("Fake"),
            [&] {
                // A folder at the marker's path: a check that only asks whether the path exists
                // would take this for a bundle of ours.
                TestTree::makeDir(app(QStringLiteral("Fake")) + QStringLiteral("/Contents/Resources/tolvan.marker"));
                TestTree::writeFile(
                    app(QStringLiteral("Fake")) + QStringLiteral("/Contents/Resources/data.bin"), "data");
            } },
        { "a link to a bundle of ours elsewhere", QStringLiteral("Linked"),
            [&] {
                // The link's target does carry a real marker, so following the link would make the
                // item look like ours. It is the link itself that sits at the place of the new
                // bundle.
                TestTree::writeFile(outside + QStringLiteral("/Linked.app/Contents/Resources/tolvan.marker"), "tp");
                QFile::link(outside + QStringLiteral("/Linked.app"), app(QStringLiteral("Linked")));
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        // Written before the listing; in the first round the program file would otherwise show up
        // as a change.
        const QString program = exe();
        // The library folder is left out because the command may keep files of its own there. Its
        // prefixes are checked separately below.
        const QMap<QString, QString> before = listing(tree.base(), { QStringLiteral("home/Library") });
        const CliRun r = run({ QStringLiteral("pack"), program, QStringLiteral("--name"), c.name });
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: Could not pack ") + c.name + QStringLiteral(".app: ")))
            << r.err.toStdString();
        // The message must tell the user that the item was not touched, and the comparison below
        // holds it to that.
        EXPECT_TRUE(r.err.contains(QStringLiteral("left as it is"))) << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
        EXPECT_EQ(listing(tree.base(), { QStringLiteral("home/Library") }), before);
        // A refused pack must not leave a prefix either, or a later pack of that name would find
        // it.
        EXPECT_FALSE(QFileInfo::exists(support() + QStringLiteral("/prefixes/") + c.name));
    }
    // A marker that is a folder makes no app of ours elsewhere either.
    EXPECT_FALSE(run({ QStringLiteral("list") }).out.contains(QStringLiteral("Fake.app")));
    const CliRun removal = run({ QStringLiteral("remove"), QStringLiteral("Fake"), QStringLiteral("--yes") });
    // Removal judges the item as packing does: without a marker file it is no packed app, even
    // with --yes.
    EXPECT_EQ(removal.code, 2);
    EXPECT_TRUE(removal.err.contains(QStringLiteral("not a packed app"))) << removal.err.toStdString();
}

TEST_F(UserFiles, RemovalNeverFollowsALauncherOutOfItsBundle)
{
    // Two real apps, so that each has a prefix of its own and taking one for the other would
    // destroy data.
    pack(QStringLiteral("Victim"));
    pack(QStringLiteral("Evil"));
    TestTree::writeFile(support() + QStringLiteral("/prefixes/Victim/drive_c/save.dat"), "save");
    const QString launcher = app(QStringLiteral("Evil")) + QStringLiteral("/Contents/MacOS/launcher");
    ASSERT_TRUE(QFile::remove(launcher));
    // Evil's launcher is now a link to Victim's. A command that read the launcher through the link
    // to learn which prefix belongs to Evil would find Victim's.
    ASSERT_TRUE(QFile::link(app(QStringLiteral("Victim")) + QStringLiteral("/Contents/MacOS/launcher"), launcher));
    const QMap<QString, QString> victim = listing(support() + QStringLiteral("/prefixes/Victim"));

    // With --with-prefix the command looks for a prefix to delete, and --delete goes past the
    // trash, so a wrong answer would be final.
    const CliRun r = run({ QStringLiteral("remove"), QStringLiteral("Evil"), QStringLiteral("--with-prefix"),
        QStringLiteral("--yes"), QStringLiteral("--delete") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(r.out.contains(QStringLiteral("prefixes/Victim"))) << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(app(QStringLiteral("Evil"))));
    // The digests show that the saved game and everything else in Victim's prefix kept its bytes.
    EXPECT_EQ(listing(support() + QStringLiteral("/prefixes/Victim")), victim);
    EXPECT_TRUE(QFileInfo(app(QStringLiteral("Victim")) + QStringLiteral("/Contents/MacOS/launcher")).isFile());
}

TEST_F(UserFiles, ALogThatIsALinkOrAPipeIsRefusedAtOnce)
{
    pack(QStringLiteral("Game"));
    // Each case puts something other than a regular file at this one path, where the log command
    // looks for the app's log.
    const QString log = support() + QStringLiteral("/logs/Game.log");
    TestTree::writeFile(tree.base() + QStringLiteral("/secret"), "root:x:0:0:secret\n");
    QDir().mkpath(support() + QStringLiteral("/logs"));
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* says;
    };
    const Case cases[] = {
        { "a link", [&] { QFile::link(tree.base() + QStringLiteral("/secret"), log); }, "is a symbolic link" },
        { "a named pipe", [&] { ::mkfifo(encodeFsName(log).constData(), 0600); }, "is not a regular file" },
        { "a folder", [&] { QDir().mkpath(log); }, "is not a regular file" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left: remove takes a link or a pipe but not a folder,
        // which the next line handles. The link goes first, so nothing is deleted through it.
        QFile::remove(log);
        QDir(log).removeRecursively();
        c.make();
        // Opening a pipe without a writer for reading waits without end, so the limit is cut to 20
        // seconds to turn such a wait into a failure.
        const CliRun r = run({ QStringLiteral("log"), QStringLiteral("Game") }, 20000);
        EXPECT_EQ(r.code, 1);
        // Nothing may reach stdout, where a script would take it for the log.
        EXPECT_EQ(r.out, QString());
        EXPECT_TRUE(r.err.startsWith(QStringLiteral("tolvanpack: cannot read the log: "))) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err.toStdString();
        // The word stands both in the target's name and in its text, so neither may appear in the
        // message.
        EXPECT_FALSE(r.err.contains(QStringLiteral("secret")));
    }
}

TEST_F(UserFiles, RemovingACopyKeptElsewhereKeepsTheFilesOfTheAppOnTheDesktop)
{
    pack(QStringLiteral("Game"));
    TestTree::writeFile(support() + QStringLiteral("/logs/Game.log"), "the last run\n");
    TestTree::writeFile(support() + QStringLiteral("/logs/Game.state"), "state=exited\nstatus=0\n");
    const QString backup = tree.base() + QStringLiteral("/backup");
    QDir().mkpath(backup);
    // The copy keeps modes, times and links, so it is as good a bundle as the first. It also has
    // the same name, which is what the log and icon files go by.
    ASSERT_EQ(runProgram(QStringLiteral("cp"), { QStringLiteral("-a"), app(QStringLiteral("Game")), backup }), 0);
    const QStringList skip = { QStringLiteral("backup") };
    const QMap<QString, QString> before = listing(tree.base(), skip);

    // Named by its path and not by its name, because the name alone would mean the app on the
    // Desktop.
    const CliRun r = run({ QStringLiteral("remove"), backup + QStringLiteral("/Game.app"), QStringLiteral("--yes"),
        QStringLiteral("--delete") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(
        r.out.contains(QStringLiteral("Kept: its logs and icon, which are those of ") + app(QStringLiteral("Game"))))
        << r.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(backup + QStringLiteral("/Game.app")));
    // Everything outside the backup folder is compared, the logs, the state file, the prefix and
    // the app itself included, not only the files that the message lists.
    EXPECT_EQ(listing(tree.base(), skip), before);
    EXPECT_EQ(menuEntries().size(), 1);
}

TEST_F(UserFiles, ADesktopOnADiskOfItsOwnUsesThatDisksTrash)
{
    // The size is 64 << 20, which is 64 MiB. With its own file system on the Desktop, a bundle
    // cannot be renamed into the home's trash; that would take a copy across disks.
    ScopedTmpfs disk(desktop(), 64 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs: " << disk.error().toStdString();
    const QString uid = QString::number(::getuid());

    pack(QStringLiteral("Game"));
    CliRun r = run({ QStringLiteral("remove"), QStringLiteral("Game"), QStringLiteral("--yes") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // The trash folder that desktops expect at the top of a disk for one user: user 1000 gets
    // .Trash-1000.
    const QString ownTrash = desktop() + QStringLiteral("/.Trash-") + uid;
    EXPECT_TRUE(QFileInfo(ownTrash + QStringLiteral("/files/Game.app/Contents/MacOS/launcher")).isFile());
    // Named relative to the disk's top folder, as desktops read a trash kept on that disk.
    EXPECT_TRUE(
        TestTree::readFile(ownTrash + QStringLiteral("/info/Game.app.trashinfo")).contains("\nPath=Game.app\n"));
    // What was thrown away may be private, so neither the group nor others may read the folder.
    // The mask leaves no bit set when that holds.
    EXPECT_EQ(QFileInfo(ownTrash).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/.local/share/Trash")));

    // A shared trash that an administrator made (sticky) is used before a folder of our own.
    const QString shared = desktop() + QStringLiteral("/.Trash");
    // The folder is made under the umask, so the mode is set by a chmod of its own afterwards.
    // 01777 lets every user make a folder inside, and the sticky bit keeps users from removing
    // each other's.
    QDir().mkpath(shared);
    ::chmod(encodeFsName(shared).constData(), 01777);
    pack(QStringLiteral("Second"));
    r = run({ QStringLiteral("remove"), QStringLiteral("Second"), QStringLiteral("--yes") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    // Inside the shared trash each user has a folder named by the number alone, here with the
    // bundle under files.
    EXPECT_TRUE(QFileInfo(shared + QLatin1Char('/') + uid + QStringLiteral("/files/Second.app")).isDir());
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/.local/share/Trash")));
}

TEST_F(UserFiles, APathIsTheBundleItNamesBeforeAnythingIsDecided)
{
    const QString trash = tree.home() + QStringLiteral("/.local/share/Trash");
    pack(QStringLiteral("Dot"));
    CliRun r
        = run({ QStringLiteral("remove"), app(QStringLiteral("Dot")) + QStringLiteral("/."), QStringLiteral("--yes") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(app(QStringLiteral("Dot"))));
    // The home's trash records the full path, and without the trailing slash and dot that were
    // typed, so a restore puts the bundle back under its proper name.
    EXPECT_TRUE(TestTree::readFile(trash + QStringLiteral("/info/Dot.app.trashinfo"))
                    .contains("\nPath=" + encodeFsName(app(QStringLiteral("Dot"))) + "\n"));

    pack(QStringLiteral("Slash"));
    // A relative path, taken from the run's folder, with a dot in the middle and two slashes at
    // its end. It must come down to the same bundle as the plain path.
    r = run({ QStringLiteral("remove"), QStringLiteral("home/Desktop/./Slash.app//"), QStringLiteral("--yes"),
        QStringLiteral("--delete") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(app(QStringLiteral("Slash"))));

    // ".." names the Desktop, which is no app.
    pack(QStringLiteral("Up"));
    r = run({ QStringLiteral("remove"), app(QStringLiteral("Up")) + QStringLiteral("/.."), QStringLiteral("--yes") });
    // The path is resolved first and judged afterwards. Judged by its text it passes through
    // Up.app, and a wrong answer would remove that app or the whole Desktop.
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(QFileInfo(app(QStringLiteral("Up"))).isDir());
}

TEST_F(UserFiles, ConcurrentPacksOfOneNameLeaveAnIconAndEntryOfTheBundleThatWon)
{
    const QString mines = wineProgram(QStringLiteral("winemine.exe"));
    const QString notepad = wineProgram(QStringLiteral("notepad.exe"));
    if (mines.isEmpty() || notepad.isEmpty())
        GTEST_SKIP() << "Wine's own programs are not installed";
    // The two copies get names of their own, because the program's file name inside the bundle is
    // what tells later which pack won.
    const QString programs[]
        = { tree.base() + QStringLiteral("/mines.exe"), tree.base() + QStringLiteral("/notepad.exe") };
    ASSERT_TRUE(QFile::copy(mines, programs[0]));
    ASSERT_TRUE(QFile::copy(notepad, programs[1]));
    const QImage icons[] = { readExecutableIcon(programs[0]), readExecutableIcon(programs[1]) };
    // With equal icons the check on the winner's icon would pass whichever pack had written it.
    ASSERT_FALSE(sameImage(icons[0], icons[1]));

    QProcessEnvironment environment;
    // The environment starts out empty, so the two children get only HOME and PATH and see nothing
    // of the developer's own settings.
    environment.insert(QStringLiteral("HOME"), tree.home());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    const QString bundle = app(QStringLiteral("Same"));
    // One round may miss the moment at which the two packs cross, so the race is run again over
    // the result of the round before.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QProcess packs[2];
        for (int i = 0; i < 2; ++i) {
            packs[i].setProcessEnvironment(environment);
            // start does not wait for the pack to end, so both run side by side. The order
            // alternates: round 0 starts mines and then notepad, round 1 notepad and then mines.
            packs[i].start(QStringLiteral(TOLVANPACK_PATH),
                { QStringLiteral("pack"), programs[(i + round) % 2], QStringLiteral("--name"),
                    QStringLiteral("Same") });
        }
        for (QProcess& process : packs) {
            ASSERT_TRUE(process.waitForFinished(60000));
            // Losing the race is not an error: both packs must report success, the later one
            // replacing the bundle of the earlier.
            EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        }
        const QStringList held
            = QDir(bundle + QStringLiteral("/Contents/Resources")).entryList({ QStringLiteral("*.exe") });
        // Exactly one program in the bundle means that it comes from one pack as a whole and is no
        // mixture of both.
        ASSERT_EQ(held.size(), 1);
        const int won = held.first() == QStringLiteral("mines.exe") ? 0 : 1;
        // The icon lies outside the bundle and is written separately, so the pack that lost could
        // leave its own behind. It has to match the program that the bundle holds.
        EXPECT_TRUE(sameImage(QImage(support() + QStringLiteral("/icons/Same.png")), icons[won]));
        const QStringList entries = menuEntries();
        ASSERT_EQ(entries.size(), 1);
        const QByteArray entry
            = TestTree::readFile(tree.home() + QStringLiteral("/.local/share/applications/") + entries.first());
        // The entry names the program's file too, which ties it to the same winner as the icon.
        EXPECT_TRUE(entry.contains("\nStartupWMClass=" + held.first().toUtf8() + "\n")) << entry.toStdString();
    }
}

TEST_F(UserFiles, WritesCutShortAreSweptOnlyWhenNoWriterHoldsThem)
{
    const QString applications = tree.home() + QStringLiteral("/.local/share/applications/");
    const QString icons = support() + QStringLiteral("/icons/");
    // Both names have the full shape, a dot, the prefix and six letters or digits, and nobody
    // holds a lock on the files, so they count as abandoned.
    const QString stale[]
        = { applications + QStringLiteral(".tolvan-write-Ab12Cd"), icons + QStringLiteral(".tolvan-write-x9Y8z7") };
    for (const QString& file : stale)
        TestTree::writeFile(file, "half");
    const QString held = TestTree::writeFile(applications + QStringLiteral(".tolvan-write-LIVE00"), "being written");
    // A descriptor for reading is enough for flock. It is closed in the started binary, so the
    // lock stays with this test for as long as the pack runs.
    const int writer = ::open(encodeFsName(held).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
    // Near misses: notours has seven characters after the prefix where six are expected, and the
    // other name lacks the leading dot.
    const QString foreign[] = { TestTree::writeFile(applications + QStringLiteral(".tolvan-write-notours"), "mine"),
        TestTree::writeFile(icons + QStringLiteral("tolvan-write-Ab12Cd"), "mine") };
    // The name fits, but a folder is not a write cut short.
    TestTree::makeDir(icons + QStringLiteral(".tolvan-write-FOLDER"));

    pack(QStringLiteral("Game"));

    for (const QString& file : stale)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    // The lock is all that sets this file apart from the abandoned ones, so its survival shows
    // that the lock was asked for.
    EXPECT_EQ(TestTree::readFile(held), "being written");
    for (const QString& file : foreign)
        EXPECT_EQ(TestTree::readFile(file), "mine") << file.toStdString();
    EXPECT_TRUE(QFileInfo(icons + QStringLiteral(".tolvan-write-FOLDER")).isDir());
    ::close(writer);
}

TEST_F(UserFiles, TheLogOfARunWhoseWatcherIsGoneSaysSo)
{
    pack(QStringLiteral("Game"));
    // The log ends without a line break, as that of a program killed in mid-line does. The
    // expected text has one added, so the closing note starts on its own line.
    TestTree::writeFile(support() + QStringLiteral("/logs/Game.log"), "header\nthe program's output");
    // The state still says running, but neither the program nor its supervisor exists, so nobody
    // is left to write how the run ended.
    TestTree::writeFile(support() + QStringLiteral("/logs/Game.state"),
        "run=1\nstate=running\npid=" + QByteArray::number(deadPid()) + "\nsupervisor=" + QByteArray::number(deadPid())
            + "\nstarted=1\n");
    const CliRun r = run({ QStringLiteral("log"), QStringLiteral("Game") });
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out,
        QStringLiteral("header\nthe program's output\n"
                       "[TolvanPacker: the run ended; how is not known (its watcher was stopped)]\n"));
}

TEST_F(UserFiles, EachAnswerHasItsStatusAndItsStream)
{
    const QString fifo = tree.base() + QStringLiteral("/pipe.exe");
    ::mkfifo(encodeFsName(fifo).constData(), 0600);
    // The folder holds a usable program as well, so the pipe inside is the only thing wrong with
    // it.
    const QString folder = tree.base() + QStringLiteral("/Program");
    TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ");
    ::mkfifo(encodeFsName(folder + QStringLiteral("/pipe")).constData(), 0600);
    pack(QStringLiteral("Game"));
    // This name is needed by the list case in the table and by the removal after it, so it is
    // removed only once the table is done.
    pack(QStringLiteral("Two\nLines"));

    struct Case {
        QStringList arguments;
        int code;
        QString err; // the whole of stderr, or its start when it ends in "…"
    };
    // The statuses fall into three groups: 2 when the chosen item or name is not one the command
    // can work on, 1 when the app exists but the answer cannot be given, 0 when the command did
    // its work. A list that leaves out a path still gives 0 and says so on stderr.
    const Case cases[] = {
        { { QStringLiteral("pack"), fifo }, 2,
            QStringLiteral("tolvanpack: Could not pack pipe.app: the chosen item is a named pipe…") },
        { { QStringLiteral("pack"), folder }, 2,
            QStringLiteral("tolvanpack: Could not pack Program.app: the chosen folder holds pipe…") },
        { { QStringLiteral("pack"), desktop() }, 2,
            QStringLiteral("tolvanpack: Could not pack Desktop.app: the chosen folder is the Desktop…") },
        { { QStringLiteral("log"), QStringLiteral("nosuch") }, 2,
            QStringLiteral("tolvanpack: no such app bundle: nosuch\n") },
        { { QStringLiteral("launch"), QStringLiteral("nosuch") }, 2,
            QStringLiteral("tolvanpack: no such app bundle: nosuch\n") },
        { { QStringLiteral("stop"), QStringLiteral("nosuch") }, 2,
            QStringLiteral("tolvanpack: no such app bundle: nosuch\n") },
        { { QStringLiteral("log"), QStringLiteral("Game") }, 1, QStringLiteral("tolvanpack: Game has no log\n") },
        { { QStringLiteral("help"), QStringLiteral("help") }, 0, QString() },
        { { QStringLiteral("list") }, 0,
            QStringLiteral("tolvanpack: left out a path with a line break (use -0 to list it): …") },
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        const CliRun r = run(c.arguments);
        EXPECT_EQ(r.code, c.code) << what;
        // 0x2026 is the ellipsis character. With it, the text before it must open stderr and all
        // of stderr must be one line; without it the whole text must match, so the empty text of
        // the help case demands a silent stderr.
        if (c.err.endsWith(QChar(0x2026))) {
            EXPECT_TRUE(r.err.startsWith(c.err.chopped(1))) << what << ": " << r.err.toStdString();
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << what;
        } else {
            EXPECT_EQ(r.err, c.err) << what;
        }
    }

    // A name with a line break is shown escaped, one item a line.
    const CliRun removal = run({ QStringLiteral("remove"), QStringLiteral("Two\nLines"), QStringLiteral("--yes") });
    EXPECT_EQ(removal.code, 0) << removal.err.toStdString();
    // The expected text has a backslash and the letter n where the name has its line break, so a
    // script that reads line by line still gets one path a line.
    EXPECT_TRUE(removal.out.contains(QStringLiteral("/Desktop/Two\\nLines.app\n"))) << removal.out.toStdString();
    EXPECT_TRUE(removal.out.endsWith(QStringLiteral("\nRemoved Two\\nLines\n"))) << removal.out.toStdString();

    // A Desktop that cannot be read is said to be so, not taken for a missing app.
    ASSERT_EQ(runProgram(QStringLiteral("mv"), { desktop(), desktop() + QStringLiteral(".kept") }), 0);
    // A link to itself fails with too many levels of links for every user, root included, while
    // taking away read permission would not stop root. It comes last because no app can be found
    // after it.
    ASSERT_TRUE(QFile::link(desktop(), desktop()));
    for (const char* command : { "launch", "remove", "stop", "adopt" }) {
        const CliRun r = run({ QLatin1String(command), QStringLiteral("Game") });
        // Status 1 and not 2: whether Game exists is unknown, and 2 would tell a script that it
        // does not.
        EXPECT_EQ(r.code, 1) << command;
        EXPECT_EQ(r.err,
            QStringLiteral("tolvanpack: the Desktop cannot be read (")
                + QStringLiteral("too many levels of symbolic links")
                + QStringLiteral("), so Game cannot be looked for\n"))
            << command << ": " << r.err.toStdString();
    }
}

TEST_F(UserFiles, ASignalAfterPackedStopsNothing)
{
    // Many files in the older bundle make its removal, after "Packed", take a while.
    pack(QStringLiteral("Big"));
    const QString resources = app(QStringLiteral("Big")) + QStringLiteral("/Contents/Resources/many/");
    // The folder goes into the finished bundle, so the pack that replaces it has 20000 more files
    // to delete.
    QDir().mkpath(resources);
    for (int i = 0; i < 20000; ++i)
        QFile(resources + QString::number(i)).open(QIODevice::WriteOnly);

    // Started directly and not through run, which returns only when the binary has ended; here the
    // signal has to follow a certain line of output.
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), tree.home());
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TOLVANPACK_PATH),
        { QStringLiteral("pack"), exe(QStringLiteral("New.exe")), QStringLiteral("--name"), QStringLiteral("Big") });
    ASSERT_TRUE(process.waitForStarted(10000));
    // Output may arrive in pieces, so it is gathered and the line is looked for in the whole.
    QByteArray out;
    QDeadlineTimer deadline(60000);
    // Ends when the line has come, after 60 seconds, or when the process is gone, so a pack that
    // fails early does not keep the test waiting.
    while (!out.contains("Packed Big.app on Desktop!\n") && !deadline.hasExpired()
        && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        out += process.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("Packed Big.app on Desktop!\n"));
    // The id is 0 once the process is known to have ended, and kill with 0 would send the signal
    // to the test's own process group.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(static_cast<pid_t>(pid), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    // A process that dies of SIGTERM is reported as a crash, so a normal exit with 0 shows that
    // the signal did not cut the work short.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    // The new program in the bundle shows that the replacement itself stands, as the line on
    // stdout had promised.
    EXPECT_TRUE(QFileInfo(app(QStringLiteral("Big")) + QStringLiteral("/Contents/Resources/New.exe")).isFile());
}
