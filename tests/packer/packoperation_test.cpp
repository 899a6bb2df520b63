// Writing a bundle onto the Desktop: exactly the files of the format, re-packing over an older
// bundle, and the failures that must lose nothing (the older bundle stays whole, no staging
// folder is left behind).

#include "base/fileops.h"
#include "base/fsname.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"

#include "support/mounts.h"
#include "support/packbundle.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Everything under a folder, hidden entries included: relative path -> kind, mode and bytes.
QMap<QString, QByteArray> snapshot(const QString& folder)
{
    QMap<QString, QByteArray> entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info { };
        ::lstat(QFile::encodeName(path).constData(), &info);
        QByteArray description = QByteArray::number(info.st_mode, 8) + ':';
        if (S_ISREG(info.st_mode))
            description += TestTree::readFile(path);
        entries.insert(path.mid(folder.size() + 1), description);
    }
    return entries;
}

QStringList desktopEntries(const TestTree& tree)
{
    return QDir(tree.home() + QStringLiteral("/Desktop"))
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString uuidOf(const QString& bundle)
{
    const QByteArray plist = TestTree::readFile(bundle + QStringLiteral("/Contents/Info.plist"));
    const QRegularExpression id(QStringLiteral("com\\.tolvan\\.([0-9A-F-]{36})<"));
    return id.match(QString::fromUtf8(plist)).captured(1);
}

class Packing : public ::testing::Test {
protected:
    PackRequest request(
        const QString& exe, const QString& name = QStringLiteral("Game"), Mode mode = Mode::Dx12Metal) const
    {
        return PackRequest { tree.home(), exe, name, QStringLiteral("/usr/bin/wine64"), mode };
    }
    QString exe(const QString& fileName = QStringLiteral("Game.exe"), const QByteArray& content = "MZ game") const
    {
        return TestTree::writeFile(tree.base() + QStringLiteral("/picked/") + fileName, content, 0644);
    }
    QString bundle(const QString& name = QStringLiteral("Game")) const
    {
        return tree.home() + QStringLiteral("/Desktop/") + name + QStringLiteral(".app");
    }
    QString prefix(const QString& name = QStringLiteral("Game")) const
    {
        return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/") + name;
    }

    TestTree tree;
};

} // namespace

TEST_F(Packing, WritesExactlyTheFilesOfTheFormat)
{
    const mode_t mask = ::umask(022);
    const Result<QString> written
        = writeBundle(request(exe(QStringLiteral("Setup 1.exe")), QStringLiteral("My Game"), Mode::Classic));
    ::umask(mask);
    ASSERT_TRUE(written) << written.error().reason.toStdString();
    EXPECT_EQ(*written, bundle(QStringLiteral("My Game")));

    const QMap<QString, QByteArray> files = snapshot(*written);
    EXPECT_EQ(files.keys(),
        (QStringList { QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"),
            QStringLiteral("Contents/MacOS"), QStringLiteral("Contents/MacOS/launcher"),
            QStringLiteral("Contents/Resources"), QStringLiteral("Contents/Resources/Setup 1.exe"),
            QStringLiteral("Contents/Resources/tolvan.marker") }));
    // Folders get the ordinary mode of a new folder, even though they were built in a staging
    // folder that mkdtemp makes private.
    EXPECT_EQ(files.value(QStringLiteral("Contents")), QByteArray("40755:"));
    EXPECT_EQ(
        snapshot(tree.home() + QStringLiteral("/Desktop")).value(QStringLiteral("My Game.app")), QByteArray("40755:"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/MacOS/launcher")),
        "100755:"
            + launcherScript(prefix(QStringLiteral("My Game")), QStringLiteral("/usr/bin/wine64"),
                *written + QStringLiteral("/Contents/Resources/Setup 1.exe"), Mode::Classic));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Resources/tolvan.marker")), QByteArray("100644:tp"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Resources/Setup 1.exe")), QByteArray("100644:MZ game"));
    EXPECT_EQ(files.value(QStringLiteral("Contents/Info.plist")),
        "100644:" + infoPlist(uuidOf(*written), QStringLiteral("My Game")));

    EXPECT_TRUE(QFileInfo(prefix(QStringLiteral("My Game"))).isDir());
    EXPECT_TRUE(QDir(prefix(QStringLiteral("My Game"))).isEmpty());
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("My Game.app") });
}

TEST_F(Packing, RepackReplacesTheBundleWholeAndKeepsThePrefix)
{
    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Old.exe")), QStringLiteral("Game"), Mode::Classic)));
    const QString firstUuid = uuidOf(bundle());
    TestTree::writeFile(bundle() + QStringLiteral("/Contents/Resources/extra.dll"), "left over");
    TestTree::writeFile(prefix() + QStringLiteral("/drive_c/save.dat"), "progress");
    TestTree::writeFile(prefix() + QStringLiteral("/system.reg"), "registry");
    const QMap<QString, QByteArray> prefixBefore = snapshot(prefix());

    ASSERT_TRUE(
        writeBundle(request(exe(QStringLiteral("New.exe"), "MZ new"), QStringLiteral("Game"), Mode::Dx12Metal)));

    EXPECT_EQ(snapshot(bundle()).keys(),
        (QStringList { QStringLiteral("Contents"), QStringLiteral("Contents/Info.plist"),
            QStringLiteral("Contents/MacOS"), QStringLiteral("Contents/MacOS/launcher"),
            QStringLiteral("Contents/Resources"), QStringLiteral("Contents/Resources/New.exe"),
            QStringLiteral("Contents/Resources/tolvan.marker") }));
    EXPECT_EQ(TestTree::readFile(bundle() + QStringLiteral("/Contents/Resources/New.exe")), QByteArray("MZ new"));
    EXPECT_TRUE(TestTree::readFile(bundle() + QStringLiteral("/Contents/MacOS/launcher")).contains("WINEDEBUG=-all"));
    EXPECT_EQ(snapshot(prefix()), prefixBefore);
    const QString secondUuid = uuidOf(bundle());
    EXPECT_FALSE(secondUuid.isEmpty());
    EXPECT_NE(secondUuid, firstUuid);
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

// The executable copy of an existing bundle chosen for re-packing under the same name: it must
// be read before the older bundle goes away.
TEST_F(Packing, RepackFromTheExecutableCopyInsideTheBundle)
{
    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Game.exe"), "MZ original"))));
    const QString inside = bundle() + QStringLiteral("/Contents/Resources/Game.exe");
    const Result<QString> written = writeBundle(request(inside, QStringLiteral("Game"), Mode::Classic));
    ASSERT_TRUE(written) << written.error().reason.toStdString();
    EXPECT_EQ(TestTree::readFile(inside), QByteArray("MZ original"));
    EXPECT_TRUE(TestTree::readFile(bundle() + QStringLiteral("/Contents/MacOS/launcher")).contains("WINEESYNC=1"));
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

TEST_F(Packing, AFolderChosenAsTheExecutableIsCopiedWhole)
{
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/picked/Tool"));
    TestTree::writeFile(folder + QStringLiteral("/bin/tool.exe"), "MZ tool");
    ASSERT_TRUE(writeBundle(request(folder, QStringLiteral("Tool"))));
    EXPECT_EQ(
        TestTree::readFile(bundle(QStringLiteral("Tool")) + QStringLiteral("/Contents/Resources/Tool/bin/tool.exe")),
        QByteArray("MZ tool"));
}

TEST_F(Packing, AFolderHoldingTheDesktopIsRefused)
{
    TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    const Result<QString> written = writeBundle(request(tree.home(), QStringLiteral("Home")));
    ASSERT_FALSE(written);
    EXPECT_EQ(desktopEntries(tree), QStringList());
}

TEST_F(Packing, AGoneExecutableLeavesTheOlderBundleWhole)
{
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());
    const Result<QString> written = writeBundle(request(tree.base() + QStringLiteral("/picked/Vanished.exe")));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure { FailureKind::Missing, QStringLiteral("the executable is gone") }));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

// A pack asked for a new app only (a launcher added beside others) never replaces what has its
// name, not even a bundle of ours that a plain re-pack would replace; with nothing there it packs.
TEST_F(Packing, ANewAppOnlyPackLeavesWhatHasItsNameAsItIs)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool packs;
    };
    const Case cases[] = {
        { "nothing there", [] {}, true },
        { "a bundle of ours", [&] { ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Old.exe"))))); }, false },
        { "a link to nothing",
            [&] {
                TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
                ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(bundle()).constData()), 0);
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tree.home()).removeRecursively();
        c.arrange();
        const QMap<QString, QByteArray> before = snapshot(tree.home() + QStringLiteral("/Desktop"));
        PackRequest newOnly = request(exe(QStringLiteral("New.exe"), "MZ new"));
        newOnly.newOnly = true;
        const Result<QString> written = writeBundle(newOnly);
        EXPECT_EQ(bool(written), c.packs);
        if (c.packs)
            continue;
        EXPECT_EQ(written.error().kind, FailureKind::Refused);
        EXPECT_EQ(written.error().reason,
            bundle() + QStringLiteral(" is there already, so it was left as it is; choose another name"));
        EXPECT_EQ(snapshot(tree.home() + QStringLiteral("/Desktop")), before);
    }
}

TEST_F(Packing, ADesktopThatIsAFileIsReported)
{
    TestTree::writeFile(tree.home() + QStringLiteral("/Desktop"), "not a folder");
    const Result<QString> written = writeBundle(request(exe()));
    ASSERT_FALSE(written);
    EXPECT_FALSE(written.error().reason.isEmpty());
    EXPECT_EQ(TestTree::readFile(tree.home() + QStringLiteral("/Desktop")), QByteArray("not a folder"));
}

TEST_F(Packing, AReadOnlyDesktopLeavesTheOlderBundleWhole)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 4 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());
    ASSERT_TRUE(desktop.setReadOnly(true));

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), "MZ newer")));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure { FailureKind::NotWritable, QStringLiteral("the Desktop is not writable") }));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

TEST_F(Packing, AFullDesktopLeavesTheOlderBundleWholeAndNoStaging)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 1 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), QByteArray(3 << 20, 'x'))));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure { FailureKind::DiskFull, QStringLiteral("the disk is full") }));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

// Full after the copy, while the small text files are written: the failure must still be told,
// the older bundle kept and the staging folder removed, not only when the big copy fails.
TEST_F(Packing, ADesktopThatFillsUpAfterTheCopyLosesNothing)
{
    ScopedTmpfs desktop(tree.home() + QStringLiteral("/Desktop"), 1 << 20);
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    ASSERT_TRUE(writeBundle(request(exe())));
    const QMap<QString, QByteArray> before = snapshot(bundle());

    // Fill the disk, then give back exactly two pages: room for the copy, none for Info.plist.
    const QString fillerPath = tree.home() + QStringLiteral("/Desktop/.filler");
    QFile filler(fillerPath);
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size() && filler.flush()) { }
    filler.close();
    const qint64 filled = QFileInfo(fillerPath).size() / 4096 * 4096;
    ASSERT_TRUE(QFile::resize(fillerPath, filled - 2 * 4096));

    const Result<QString> written = writeBundle(request(exe(QStringLiteral("Game.exe"), QByteArray(2 * 4096, 'x'))));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), (Failure { FailureKind::DiskFull, QStringLiteral("the disk is full") }));
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), (QStringList { QStringLiteral(".filler"), QStringLiteral("Game.app") }));
}

// What cannot be packed is refused before anything is made: the Desktop, the support folder and
// an older bundle of the name stay exactly as they were, and no call hangs (a FIFO opened for
// reading would wait for a writer for ever).
TEST_F(Packing, RefusesWhatCannotBePackedAndMakesNothing)
{
    ASSERT_TRUE(writeBundle(request(exe())));
    const QString picked = tree.base() + QStringLiteral("/picked");
    const QString support = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker");
    ASSERT_EQ(::mkfifo(QFile::encodeName(picked + QStringLiteral("/pipe.exe")).constData(), 0644), 0);
    TestTree::writeFile(picked + QStringLiteral("/Tool/bin/tool.exe"), "MZ tool");
    ASSERT_EQ(::mkfifo(QFile::encodeName(picked + QStringLiteral("/Tool/bin/fifo")).constData(), 0644), 0);
    ASSERT_EQ(::symlink("/", QFile::encodeName(picked + QStringLiteral("/root-link")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tree.home()).constData(),
                  QFile::encodeName(picked + QStringLiteral("/home-link")).constData()),
        0);
    TestTree::writeFile(tree.home() + QStringLiteral("/Desktop/Stuff/game.exe"), "MZ");
    TestTree::writeFile(support + QStringLiteral("/prefixes/Game/drive_c/x"), "x");

    struct Case {
        const char* what;
        QString path;
        QString name;
        FailureKind kind;
        QString reason;
    };
    const Case cases[] = {
        { "a FIFO", picked + QStringLiteral("/pipe.exe"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen item is a named pipe, not a file or a folder") },
        { "a folder holding a FIFO", picked + QStringLiteral("/Tool"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen folder holds bin/fifo, which is a named pipe, not a file or a folder") },
        { "/dev/null", QStringLiteral("/dev/null"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen item is a device, not a file or a folder") },
        { "/dev/zero", QStringLiteral("/dev/zero"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen item is a device, not a file or a folder") },
        { "a link to /", picked + QStringLiteral("/root-link"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen folder holds the Desktop") },
        { "a link to the home folder", picked + QStringLiteral("/home-link"), QStringLiteral("Game"),
            FailureKind::Refused, QStringLiteral("the chosen folder holds the Desktop") },
        { "the Desktop", tree.home() + QStringLiteral("/Desktop"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen folder is the Desktop") },
        { "a folder on the Desktop", tree.home() + QStringLiteral("/Desktop/Stuff/"), QStringLiteral("Game"),
            FailureKind::Refused, QStringLiteral("the chosen folder lies inside the Desktop") },
        { "the support folder", support, QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen folder is the TolvanPacker support folder") },
        { "a folder holding the support folder", tree.home() + QStringLiteral("/Library"), QStringLiteral("Game"),
            FailureKind::Refused, QStringLiteral("the chosen folder holds the TolvanPacker support folder") },
        { "a prefix", support + QStringLiteral("/prefixes/Game"), QStringLiteral("Game"), FailureKind::Refused,
            QStringLiteral("the chosen folder lies inside the TolvanPacker support folder") },
        { "a 300-byte name", exe(), QString(300, QLatin1Char('n')), FailureKind::NameTooLong,
            QStringLiteral("the name is too long") },
        { "a name one byte too long with .app", exe(), QString(252, QLatin1Char('n')), FailureKind::NameTooLong,
            QStringLiteral("the name is too long") },
    };
    const QMap<QString, QByteArray> before = snapshot(tree.home());
    for (const Case& c : cases) {
        const Result<QString> written = writeBundle(request(c.path, c.name));
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(), (Failure { c.kind, c.reason })) << c.what;
        EXPECT_EQ(snapshot(tree.home()), before) << c.what;
    }
    // The longest name that fits is packed.
    EXPECT_TRUE(writeBundle(request(exe(), QString(251, QLatin1Char('n')))));
}

// Staging folders whose owner is gone are swept by the next pack, read-only folders in them
// included; one that a live pack holds, and anything else on the Desktop, is left alone.
TEST_F(Packing, SweepsOnlyStagingFoldersWhoseOwnerIsGone)
{
    const QString desktop = tree.home() + QStringLiteral("/Desktop");
    const QString dead = TestTree::makeDir(desktop + QStringLiteral("/.tolvan-staging-dead01"));
    // A pack stamps its staging folder first; without the stamp the folder would be someone else's.
    TestTree::writeFile(dead + QLatin1Char('/') + QLatin1String(kStagingStamp));
    TestTree::writeFile(dead + QStringLiteral("/older/Contents/Resources/Game.exe"), "MZ old");
    ::chmod(QFile::encodeName(dead + QStringLiteral("/older/Contents/Resources")).constData(), 0555);
    ::chmod(QFile::encodeName(dead + QStringLiteral("/older/Contents")).constData(), 0555);
    const QString live = TestTree::makeDir(desktop + QStringLiteral("/.tolvan-staging-live01"));
    TestTree::writeFile(live + QStringLiteral("/bundle/Contents/Info.plist"), "being written");
    const FileLock liveOwner = FileLock::tryTake(live);
    ASSERT_TRUE(liveOwner.isHeld());
    const QString elsewhere = TestTree::writeFile(tree.base() + QStringLiteral("/elsewhere/keep.txt"), "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(QFileInfo(elsewhere).path()).constData(),
                  QFile::encodeName(desktop + QStringLiteral("/.tolvan-staging-link01")).constData()),
        0);
    TestTree::writeFile(desktop + QStringLiteral("/.tolvan-staging-file01"), "not a folder");
    TestTree::makeDir(desktop + QStringLiteral("/.tolvan-other"));

    ASSERT_TRUE(writeBundle(request(exe())));

    EXPECT_EQ(desktopEntries(tree),
        (QStringList { QStringLiteral(".tolvan-other"), QStringLiteral(".tolvan-staging-file01"),
            QStringLiteral(".tolvan-staging-link01"), QStringLiteral(".tolvan-staging-live01"),
            QStringLiteral("Game.app") }));
    EXPECT_EQ(TestTree::readFile(live + QStringLiteral("/bundle/Contents/Info.plist")), QByteArray("being written"));
    EXPECT_EQ(TestTree::readFile(elsewhere), QByteArray("keep"));
}

// Packing runs in two steps: the new bundle is in place before the older one is removed, and a
// stop asked for before the swap leaves the older bundle whole and nothing else.
TEST_F(Packing, PlacesFirstAndRemovesTheOlderBundleAfter)
{
    ASSERT_TRUE(writeBundle(request(exe(QStringLiteral("Old.exe")))));
    {
        PackOperation operation(request(exe(QStringLiteral("New.exe"), "MZ new")));
        qint64 lastDone = -1;
        qint64 total = 0;
        PackControl control;
        control.progress = [&](qint64 done, qint64 all) {
            EXPECT_GE(done, lastDone);
            lastDone = done;
            total = all;
        };
        ASSERT_TRUE(operation.place(control));
        EXPECT_EQ(lastDone, 6);
        EXPECT_EQ(total, 6);
        EXPECT_TRUE(QFileInfo::exists(bundle() + QStringLiteral("/Contents/Resources/New.exe")));
        const QStringList entries = desktopEntries(tree);
        ASSERT_EQ(entries.size(), 2);
        EXPECT_TRUE(entries.at(0).startsWith(QLatin1String(kStagingPrefix)));
        EXPECT_TRUE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/") + entries.at(0)
            + QStringLiteral("/bundle/Contents/Resources/Old.exe")));
        EXPECT_TRUE(operation.removeOlder());
        EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
    }

    const QMap<QString, QByteArray> before = snapshot(bundle());
    std::atomic<bool> stop { true };
    PackControl control;
    control.cancelled = &stop;
    const Result<QString> stopped = writeBundle(request(exe(QStringLiteral("Newer.exe"))), control);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, FailureKind::Interrupted);
    EXPECT_EQ(snapshot(bundle()), before);
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

// An older bundle whose folders are read-only cannot be removed as it is by its owner (root can
// remove anything, so the pack runs as another user here).
TEST_F(Packing, AnOlderBundleWithReadOnlyFoldersIsRemovedAllTheSame)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the pack as another user";
    const uid_t nobody = 65534;
    ASSERT_EQ(::chown(QFile::encodeName(tree.base()).constData(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(tree.base()).constData(), 0755), 0);
    const QString older = exe(QStringLiteral("Old.exe"));
    const QString newer = exe(QStringLiteral("New.exe"), "MZ new");
    for (const QString& path : { tree.home(), tree.base() + QStringLiteral("/picked"), older, newer })
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(10);
        if (!writeBundle(request(older)))
            ::_exit(11);
        for (const char* folder : { "/Contents/Resources", "/Contents/MacOS", "/Contents", "" })
            ::chmod(QFile::encodeName(bundle() + QLatin1String(folder)).constData(), 0555);
        if (!writeBundle(request(newer)))
            ::_exit(12);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(QFileInfo::exists(bundle() + QStringLiteral("/Contents/Resources/New.exe")));
    EXPECT_EQ(desktopEntries(tree), QStringList { QStringLiteral("Game.app") });
}

namespace {

QByteArray fsName(const QString& path)
{
    return encodeFsName(path);
}

void makeLink(const QByteArray& text, const QString& at)
{
    QDir().mkpath(QFileInfo(at).path());
    ASSERT_EQ(::symlink(text.constData(), fsName(at).constData()), 0) << at.toStdString();
}

// The program the bundle's launcher starts.
QString launchedProgram(const QString& bundle)
{
    const std::optional<LauncherValues> values
        = parseLauncherScript(TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")));
    return values ? values->executableCopyPath : QString();
}

} // namespace

// Links in a packed folder: one that leads out brings in the file it leads to (else it would
// dangle inside the bundle), and the pack says so; one to a folder out stays a link to where that
// folder lies; links inside stay links, made relative where they would lead back to the
// original; one that leads nowhere is copied as it is.
TEST_F(Packing, LinksOutOfAFolderBringInWhatTheyLeadTo)
{
    const QString games = tree.base() + QStringLiteral("/Games");
    const QString folder = TestTree::makeDir(games + QStringLiteral("/Game"));
    TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ game");
    TestTree::writeFile(folder + QStringLiteral("/bin/in.dll"), "inside");
    TestTree::writeFile(games + QStringLiteral("/shared/foo.dll"), "shared foo", 0755);
    TestTree::writeFile(games + QStringLiteral("/shared/abs.dll"), "shared abs");
    TestTree::writeFile(games + QStringLiteral("/shared/data/level.pak"), "level");
    makeLink("../shared/foo.dll", folder + QStringLiteral("/foo.dll"));
    makeLink(fsName(games + QStringLiteral("/shared/abs.dll")), folder + QStringLiteral("/bin/abs.dll"));
    makeLink("../shared/data", folder + QStringLiteral("/data"));
    makeLink("in.dll", folder + QStringLiteral("/bin/same.dll"));
    makeLink(fsName(folder + QStringLiteral("/bin/in.dll")), folder + QStringLiteral("/absin.dll"));
    makeLink("../Game/bin/in.dll", folder + QStringLiteral("/roundabout.dll"));
    makeLink("../nowhere.dll", folder + QStringLiteral("/dangling.dll"));

    PackRequest asked = request(folder);
    asked.program = QStringLiteral("Game.exe");
    PackOperation operation(asked);
    const Result<QString> placed = operation.place();
    ASSERT_TRUE(placed) << placed.error().reason.toStdString();
    const QString copy = *placed + QStringLiteral("/Contents/Resources/Game");

    const struct {
        const char* entry;
        QByteArray linkText; // empty: a regular file
        QByteArray content;
    } cases[] = {
        { "foo.dll", {}, "shared foo" },
        { "bin/abs.dll", {}, "shared abs" },
        { "data", fsName(games + QStringLiteral("/shared/data")), {} },
        { "bin/same.dll", "in.dll", "inside" },
        { "absin.dll", "bin/in.dll", "inside" },
        { "roundabout.dll", "bin/in.dll", "inside" },
        { "dangling.dll", "../nowhere.dll", {} },
    };
    for (const auto& c : cases) {
        const QString path = copy + QLatin1Char('/') + QLatin1String(c.entry);
        struct stat info { };
        ASSERT_EQ(::lstat(fsName(path).constData(), &info), 0) << c.entry;
        if (c.linkText.isEmpty()) {
            EXPECT_TRUE(S_ISREG(info.st_mode)) << c.entry;
        } else {
            EXPECT_TRUE(S_ISLNK(info.st_mode)) << c.entry;
            char text[4096] = {};
            ASSERT_GT(::readlink(fsName(path).constData(), text, sizeof text - 1), 0) << c.entry;
            EXPECT_EQ(QByteArray(text), c.linkText) << c.entry;
        }
        if (!c.content.isEmpty()) {
            EXPECT_EQ(TestTree::readFile(path), c.content) << c.entry;
        }
    }
    // The copied-in file is made as a copy of the file itself would be.
    EXPECT_EQ(
        QFileInfo(copy + QStringLiteral("/foo.dll")).permissions() & QFileDevice::ExeOwner, QFileDevice::ExeOwner);

    QStringList said;
    for (const PackOperation::LinkOut& link : operation.linksOut())
        said << link.link + QStringLiteral(" -> ") + link.target
                + (link.copied ? QStringLiteral(" copied") : QString());
    said.sort();
    EXPECT_EQ(said,
        (QStringList { QStringLiteral("Game/bin/abs.dll -> ") + games + QStringLiteral("/shared/abs.dll copied"),
            QStringLiteral("Game/data -> ") + games + QStringLiteral("/shared/data"),
            QStringLiteral("Game/foo.dll -> ") + games + QStringLiteral("/shared/foo.dll copied") }));
}

// A link out that would bring in something that cannot be packed is refused before anything is
// made, naming the link.
TEST_F(Packing, RefusesALinkOutToWhatCannotBePacked)
{
    const QString desktop = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    const QString support = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker");
    TestTree::writeFile(desktop + QStringLiteral("/Other.app/Contents/Resources/Other.exe"), "MZ other");
    TestTree::writeFile(support + QStringLiteral("/prefixes/Other/system.reg"), "registry");
    const QString fifo = tree.base() + QStringLiteral("/pipe");
    ASSERT_EQ(::mkfifo(fsName(fifo).constData(), 0644), 0);
    const QString huge = tree.base() + QStringLiteral("/huge.img");
    ASSERT_EQ(runProgram(QStringLiteral("truncate"), { QStringLiteral("-s"), QStringLiteral("5G"), huge }), 0);

    const struct {
        const char* what;
        QString target;
        QString reason; // after "the chosen folder holds link.dll, a link to <target>"
    } cases[] = {
        { "a named pipe", fifo, QStringLiteral(", which is a named pipe, not a file or a folder") },
        { "a device", QStringLiteral("/dev/zero"), QStringLiteral(", which is a device, not a file or a folder") },
        { "a file on the Desktop", desktop + QStringLiteral("/Other.app/Contents/Resources/Other.exe"),
            QStringLiteral(", on the Desktop") },
        { "the home folder", tree.home(), QStringLiteral(", which holds the Desktop") },
        { "a prefix", support + QStringLiteral("/prefixes/Other"),
            QStringLiteral(", in the TolvanPacker support folder") },
        { "a file larger than 4 GiB", huge,
            QStringLiteral(", which is larger than 4 GiB: copy it into the folder if the program needs it") },
    };
    const QMap<QString, QByteArray> before = snapshot(tree.home());
    for (const auto& c : cases) {
        const QString folder = tree.base() + QStringLiteral("/Game-") + QString::number(&c - cases);
        TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ");
        makeLink(fsName(c.target), folder + QStringLiteral("/link.dll"));
        const Result<QString> written = writeBundle(request(folder));
        ASSERT_FALSE(written) << c.what;
        EXPECT_EQ(written.error(),
            (Failure { FailureKind::Refused,
                QStringLiteral("the chosen folder holds link.dll, a link to ") + c.target + c.reason }))
            << c.what;
        EXPECT_EQ(snapshot(tree.home()), before) << c.what;
    }
}

// A program reached through a link inside its folder is accepted, and the launcher starts it
// where it lies, beside the DLLs it needs; one that a link takes out of the folder is not there.
TEST_F(Packing, AProgramReachedThroughALinkInsideIsStartedWhereItLies)
{
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    TestTree::writeFile(folder + QStringLiteral("/v2/bin/Game.exe"), "MZ v2");
    TestTree::writeFile(tree.base() + QStringLiteral("/Outside.exe"), "MZ out");
    makeLink("v2/bin/Game.exe", folder + QStringLiteral("/Game.exe"));
    makeLink("v2", folder + QStringLiteral("/current"));
    makeLink("../Outside.exe", folder + QStringLiteral("/Outside.exe"));

    const struct {
        const char* program;
        const char* started; // empty: refused
    } cases[] = {
        { "Game.exe", "v2/bin/Game.exe" },
        { "current/bin/Game.exe", "v2/bin/Game.exe" },
        { "v2/bin/Game.exe", "v2/bin/Game.exe" },
        { "Outside.exe", nullptr },
    };
    for (const auto& c : cases) {
        PackRequest asked = request(folder);
        asked.program = QLatin1String(c.program);
        const Result<QString> written = writeBundle(asked);
        if (!c.started) {
            ASSERT_FALSE(written) << c.program;
            EXPECT_EQ(written.error(),
                (Failure { FailureKind::Refused,
                    QStringLiteral("the chosen folder holds no program ") + QLatin1String(c.program) }));
            continue;
        }
        ASSERT_TRUE(written) << c.program << ": " << written.error().reason.toStdString();
        const QString started = launchedProgram(*written);
        EXPECT_EQ(started, *written + QStringLiteral("/Contents/Resources/Game/") + QLatin1String(c.started))
            << c.program;
        EXPECT_EQ(TestTree::readFile(started), QByteArrayLiteral("MZ v2")) << c.program;
    }
}

// The launcher names the program in UTF-8 bash text: a program whose path in the folder holds a
// name that is not UTF-8 (the folder's own, a folder on the way, the program's) would be another
// name there, so it is refused, named, before anything is made.
TEST_F(Packing, AProgramPathThatIsNotUtf8IsRefused)
{
    const QString picked = tree.base() + QStringLiteral("/picked");
    const QString bad = decodeFsName(QByteArrayLiteral("G\xe4me"));
    const struct {
        QString folder;
        QString program;
    } cases[] = {
        { picked + QStringLiteral("/") + bad, QStringLiteral("Game.exe") },
        { picked + QStringLiteral("/Game"), bad + QStringLiteral("/Game.exe") },
        { picked + QStringLiteral("/Game2"), QStringLiteral("bin/") + bad + QStringLiteral(".exe") },
    };
    for (const auto& c : cases) {
        const QByteArray path = fsName(c.folder + QLatin1Char('/') + c.program);
        // mkdir -p by bytes: QDir would recode the names.
        for (qsizetype slash = fsName(tree.base()).size() + 1; (slash = path.indexOf('/', slash)) > 0; ++slash)
            ::mkdir(path.left(slash).constData(), 0755);
        {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0) << path.toStdString();
            ::close(fd);
        }
        const QMap<QString, QByteArray> before = snapshot(tree.home());
        for (const QString& program : { c.program, QString() }) {
            PackRequest asked = request(c.folder);
            asked.program = program;
            const Result<QString> written = writeBundle(asked);
            ASSERT_FALSE(written) << path.toStdString();
            EXPECT_EQ(written.error(),
                (Failure { FailureKind::Refused,
                    QStringLiteral("cannot pack a program whose path holds a name that is not UTF-8: ")
                        + c.folder.mid(c.folder.lastIndexOf(QLatin1Char('/')) + 1) + QLatin1Char('/') + c.program }))
                << path.toStdString();
            EXPECT_EQ(snapshot(tree.home()), before) << path.toStdString();
        }
    }
    // QTemporaryDir would recode those names and leave them behind.
    removeTree(picked);
}

// A file or folder packed under the marker's name, in any letter case, lies a folder further
// down: the marker stays the marker and the launcher starts the program that was packed.
TEST_F(Packing, ANameLikeTheMarkersCannotTakeItsPlace)
{
    const QString folders = tree.base() + QStringLiteral("/folders");
    TestTree::writeFile(folders + QStringLiteral("/tolvan.marker/Game.exe"), "MZ in folder");
    const struct {
        const char* what;
        QString item;
        QString program;
        QString started; // inside Contents/Resources
        QByteArray content;
    } cases[] = {
        { "a file", exe(QStringLiteral("tolvan.marker"), "MZ marker-named"), {},
            QStringLiteral("Program/tolvan.marker"), "MZ marker-named" },
        { "a file in other letters", exe(QStringLiteral("Tolvan.MARKER"), "MZ upper"), {},
            QStringLiteral("Program/Tolvan.MARKER"), "MZ upper" },
        { "a folder", folders + QStringLiteral("/tolvan.marker"), QStringLiteral("Game.exe"),
            QStringLiteral("Program/tolvan.marker/Game.exe"), "MZ in folder" },
    };
    for (const auto& c : cases) {
        PackRequest asked = request(c.item);
        asked.program = c.program;
        const Result<QString> written = writeBundle(asked);
        ASSERT_TRUE(written) << c.what << ": " << written.error().reason.toStdString();
        EXPECT_EQ(
            TestTree::readFile(*written + QStringLiteral("/Contents/Resources/tolvan.marker")), QByteArrayLiteral("tp"))
            << c.what;
        EXPECT_TRUE(Bundle(*written).isOurs()) << c.what;
        EXPECT_EQ(launchedProgram(*written), *written + QStringLiteral("/Contents/Resources/") + c.started) << c.what;
        EXPECT_EQ(TestTree::readFile(launchedProgram(*written)), c.content) << c.what;
    }
}

// A folder that another user made, with a setuid program and world-writable files in it, packed
// by us under a real umask: the copy is ours, with no setuid or setgid bit (which would run as
// us) and nothing that user may write (a DLL they could replace would run the next time we start
// the app), though they may still read it, as a copy made by cp would be.
TEST_F(Packing, AnotherUsersFolderGivesThemNoRightsInTheCopy)
{
    QString why;
    const QString other = otherRealUser(&why);
    if (other.isEmpty())
        GTEST_SKIP() << why.toStdString();
    // The test tree is private to us; the other user must reach their own folder and the bundle.
    ASSERT_EQ(::chmod(fsName(tree.base()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(fsName(tree.home()).constData(), 0755), 0);
    const QString theirs = TestTree::makeDir(tree.base() + QStringLiteral("/theirs"));
    const struct passwd* user = ::getpwnam(other.toLocal8Bit().constData());
    ASSERT_NE(user, nullptr);
    ASSERT_EQ(::chown(fsName(theirs).constData(), user->pw_uid, user->pw_gid), 0);
    QString output;
    ASSERT_EQ(runProgram(QStringLiteral("runuser"),
                  { QStringLiteral("-u"), other, QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                      QStringLiteral("cd \"$0\" && umask 0 && mkdir Game && cd Game && printf MZ > Game.exe"
                                     " && cp /bin/true tool && chmod 4755 tool && printf dll > foo.dll"
                                     " && chmod 0777 foo.dll . && mkdir -m 2777 data && printf d > data/x.dat"),
                      theirs },
                  &output),
        0)
        << output.toStdString();

    const mode_t mask = ::umask(022);
    const Result<QString> written = writeBundle(request(theirs + QStringLiteral("/Game")));
    ::umask(mask);
    ASSERT_TRUE(written) << written.error().reason.toStdString();
    const QString copy = *written + QStringLiteral("/Contents/Resources/Game");
    const struct {
        const char* entry;
        mode_t mode;
    } cases[] = { { "", 0755 }, { "/Game.exe", 0644 }, { "/tool", 0755 }, { "/foo.dll", 0755 }, { "/data", 0755 },
        { "/data/x.dat", 0644 } };
    for (const auto& c : cases) {
        struct stat info { };
        ASSERT_EQ(::lstat(fsName(copy + QLatin1String(c.entry)).constData(), &info), 0) << c.entry;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.entry;
        EXPECT_EQ(info.st_uid, ::geteuid()) << c.entry;
    }

    // What the other user can do with the copy: read it, and nothing more.
    const auto asOther = [&](const QString& command) {
        return runProgram(QStringLiteral("runuser"),
            { QStringLiteral("-u"), other, QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), command,
                copy });
    };
    EXPECT_EQ(asOther(QStringLiteral("cat \"$0/foo.dll\" >/dev/null")), 0);
    EXPECT_NE(asOther(QStringLiteral("printf evil > \"$0/foo.dll\"")), 0);
    EXPECT_NE(asOther(QStringLiteral("printf evil > \"$0/data/new.dll\"")), 0);
    EXPECT_NE(asOther(QStringLiteral("rm -f \"$0/Game.exe\"")), 0);
    EXPECT_EQ(TestTree::readFile(copy + QStringLiteral("/foo.dll")), QByteArrayLiteral("dll"));
    EXPECT_TRUE(QFileInfo::exists(copy + QStringLiteral("/Game.exe")));
    EXPECT_FALSE(QFileInfo::exists(copy + QStringLiteral("/data/new.dll")));
}

// A pack that fails after it made the app's prefix takes that prefix away again, as long as
// nothing is in it; a prefix that was there before is the app's and stays.
TEST_F(Packing, AFailedPackLeavesNoPrefixItMade)
{
    const QString kept = TestTree::makeDir(prefix(QStringLiteral("Kept")));
    for (const QString& name : { QStringLiteral("Fresh"), QStringLiteral("Kept") }) {
        SCOPED_TRACE(name.toStdString());
        std::atomic<bool> stop { false };
        PackControl control;
        control.cancelled = &stop;
        // Stopped half-way: the prefix has been made by then, and the copy has begun.
        control.progress = [&stop](qint64, qint64) { stop = true; };
        const Result<QString> stopped = writeBundle(request(exe(), name), control);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind, FailureKind::Interrupted);
        EXPECT_FALSE(QFileInfo::exists(bundle(name)));
    }
    EXPECT_FALSE(QFileInfo::exists(prefix(QStringLiteral("Fresh"))));
    EXPECT_TRUE(QFileInfo(kept).isDir());
    EXPECT_EQ(desktopEntries(tree), QStringList());
}
