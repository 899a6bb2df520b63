// Prefixes from a template, with a stand-in Wine that makes a tiny prefix at once: what is made,
// replaced, left alone and refused, without Wine's half minute. Real Wine is in
// prefixtemplate_wine_test.cpp.

#include "wine/prefixtemplate.h"

#include "base/applock.h"
#include "base/diskusage.h"
#include "base/fsname.h"

#include "support/printers.h"
#include "support/processio.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStorageInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Makes what wineboot -i would, in small: the registry, C:\windows, a profile for $USER with
// links into $HOME and registry values naming it; `reg add` appends its value; counts its
// wineboots in <wine>.boots. WINE_STUB_FAIL=1 makes it make nothing.
QString writeStubWine(const QString& folder)
{
    const QString wine = TestTree::writeFile(folder + QStringLiteral("/bin/wine"),
        "#!/bin/bash\n"
        "case \"$1\" in\n"
        "--version) echo 'wine-9.9 (stub)' ;;\n"
        "wineboot)\n"
        "  echo boot >> \"$0.boots\"\n"
        "  [ -n \"$WINE_STUB_FAIL\" ] && exit 0\n"
        "  USER=${USER:-$(id -un)}; p=\"$WINEPREFIX/drive_c/users/$USER\"\n"
        "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\" \"$p\" \"$WINEPREFIX/drive_c/users/Public/Desktop\"\n"
        "  echo dll > \"$WINEPREFIX/drive_c/windows/system32/shell32.dll\"\n"
        "  ln -s \"$HOME\" \"$p/Desktop\"; ln -s \"$HOME/Music\" \"$p/Music\"; ln -s /elsewhere \"$p/Other\"\n"
        "  printf 'WINE REGISTRY Version 2\\n\"ProfileImagePath\"=\"C:\\\\\\\\users\\\\\\\\%s\"\\n' \"$USER\" "
        "> \"$WINEPREFIX/system.reg\"\n"
        "  printf "
        "'\"TEMP\"=\"C:\\\\\\\\users\\\\\\\\%s\\\\\\\\Temp\"\\n\"Other\"=\"C:\\\\\\\\users\\\\\\\\%sna\\\\\\\\x\"\\n' "
        "\"$USER\" \"$USER\" > \"$WINEPREFIX/user.reg\" ;;\n"
        "reg) echo \"\\\"$5\\\"=\\\"$9\\\"\" >> \"$WINEPREFIX/user.reg\" ;;\n"
        // A program started by an app's launcher: Wine begins a prefix of its own in the folder.
        "*) mkdir \"$WINEPREFIX/dosdevices\" && echo \"$1\" > \"$WINEPREFIX/started-by-wine\" ;;\n"
        "esac\n",
        0755);
    TestTree::writeFile(folder + QStringLiteral("/bin/wineserver"), "#!/bin/sh\nexit 0\n", 0755);
    TestTree::writeFile(folder + QStringLiteral("/share/wine/wine.inf"), "[Version]\n");
    return wine;
}

int bootsOf(const QString& wine)
{
    return int(TestTree::readFile(wine + QStringLiteral(".boots")).count("boot"));
}

// Sets a variable for one test and puts it back.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(WineBuildKey, ChangesWithTheWinesPathVersionAndWineInfTime)
{
    const WineBuild base { QStringLiteral("/usr/bin/wine"), QStringLiteral("wine-8.0"), 1000 };
    struct Case {
        const char* what;
        WineBuild build;
        bool same;
    };
    const Case cases[] = {
        { "the same build", base, true },
        { "another path", { QStringLiteral("/opt/wine/bin/wine"), base.version, base.wineInfTime }, false },
        { "another version", { base.winePath, QStringLiteral("wine-8.1"), base.wineInfTime }, false },
        { "a newer wine.inf", { base.winePath, base.version, 1001 }, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.build.key() == base.key(), c.same);
        // A name of one folder, whatever the version says.
        EXPECT_FALSE(c.build.key().contains(QLatin1Char('/')));
    }
    EXPECT_FALSE((WineBuild { base.winePath, QStringLiteral("../../x y/\n"), 1 }.key().contains(QLatin1Char('/'))));
}

TEST(WineBuildKey, IsReadFromTheWineAndItsWineInf)
{
    TestTree tree;
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    const WineBuild build = wineBuildOf(wine);
    EXPECT_EQ(build.version, QStringLiteral("wine-9.9 (stub)"));
    EXPECT_NE(build.wineInfTime, 0);
    const timespec later[2] = { { 0, UTIME_OMIT }, { 2'000'000'000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, encodeFsName(tree.base() + QStringLiteral("/wine/share/wine/wine.inf")).constData(),
                  later, 0),
        0);
    EXPECT_NE(wineBuildOf(wine).key(), build.key());
}

TEST(TemplatePrefixStub, ANewPrefixIsACopyAndTheTemplateIsMadeOnce)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    // A pack leaves the prefix as an empty folder; a first start fills it.
    const QString first = TestTree::makeDir(paths.prefixesDir() + QStringLiteral("/First"));
    int told = 0;
    const Result<bool> made = makePrefixFromTemplate(paths, wine, first, [&] { ++told; });
    ASSERT_TRUE(made) << made.error().reason.toStdString();
    EXPECT_TRUE(*made);
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(isMadePrefix(first));
    EXPECT_EQ(TestTree::readFile(first + QStringLiteral("/drive_c/windows/system32/shell32.dll")), "dll\n");
    EXPECT_TRUE(TestTree::readFile(first + QStringLiteral("/user.reg")).contains("\"winemenubuilder.exe\"=\"d\""));
    const QString desktop = first + QStringLiteral("/drive_c/users/") + wineUserName() + QStringLiteral("/Desktop");
    EXPECT_TRUE(QFileInfo(desktop).isDir() && !QFileInfo(desktop).isSymLink());

    // A copy killed half-way left its staging folder; an app was named like one.
    TestTree::writeFile(paths.prefixesDir() + QStringLiteral("/.tolvan-new-prefix-Killed/prefix/system.reg"), "half");
    const QString oddName = TestTree::writeFile(
        paths.prefixesDir() + QStringLiteral("/.tolvan-new-prefix-OddApp/drive_c/mine.txt"), "mine");
    const Result<bool> second
        = makePrefixFromTemplate(paths, wine, paths.prefixesDir() + QStringLiteral("/Second"), [&] { ++told; });
    ASSERT_TRUE(second);
    EXPECT_TRUE(*second);
    EXPECT_EQ(told, 1) << "the template is made once";
    EXPECT_EQ(bootsOf(wine), 1);
    EXPECT_EQ(entriesOf(paths.prefixesDir()),
        (QStringList {
            QStringLiteral(".tolvan-new-prefix-OddApp"), QStringLiteral("First"), QStringLiteral("Second") }))
        << "no staging folder is left, and an app's prefix stays whatever its name";
    EXPECT_EQ(TestTree::readFile(oddName), "mine");
}

TEST(TemplatePrefixStub, WhatIsThereAlreadyIsLeftAlone)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    const QString ownFiles = TestTree::writeFile(paths.prefixesDir() + QStringLiteral("/Own/drive_c/mine.txt"), "mine");
    const QString made = TestTree::writeFile(paths.prefixesDir() + QStringLiteral("/Made/system.reg"), "reg");
    const QString elsewhere = TestTree::makeDir(tree.base() + QStringLiteral("/elsewhere"));
    const QString link = paths.prefixesDir() + QStringLiteral("/Link");
    ASSERT_TRUE(QFile::link(elsewhere, link));
    for (const QString& prefix : { QFileInfo(ownFiles).path() + QStringLiteral("/.."), QFileInfo(made).path(), link }) {
        SCOPED_TRACE(prefix.toStdString());
        const Result<bool> result = makePrefixFromTemplate(paths, wine, QDir::cleanPath(prefix));
        ASSERT_TRUE(result);
        EXPECT_FALSE(*result);
    }
    EXPECT_EQ(TestTree::readFile(ownFiles), "mine");
    EXPECT_EQ(TestTree::readFile(made), "reg");
    EXPECT_TRUE(entriesOf(elsewhere).isEmpty());
    EXPECT_EQ(bootsOf(wine), 0) << "no template is made for a prefix that needs none";
}

TEST(TemplatePrefixStub, AWineThatMakesNothingLeavesNothingAndIsNotAskedAgainUntilItChanges)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    const QString prefix = paths.prefixesDir() + QStringLiteral("/App");
    {
        const ScopedVariable failing("WINE_STUB_FAIL", "1");
        const Result<bool> made = makePrefixFromTemplate(paths, wine, prefix);
        ASSERT_FALSE(made);
        EXPECT_TRUE(made.error().reason.contains(QStringLiteral("Wine did not make a prefix")))
            << made.error().reason.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(prefix));
    const QStringList left = entriesOf(templatesDir(paths));
    EXPECT_EQ(left.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(left.contains(QStringLiteral(".lock")));

    // The next first start does not wait for the same Wine to fail again, and says why.
    const Result<bool> again = makePrefixFromTemplate(paths, wine, prefix);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().reason.contains(QStringLiteral("Wine did not make a prefix")))
        << again.error().reason.toStdString();
    EXPECT_EQ(bootsOf(wine), 1);
    EXPECT_FALSE(QFileInfo::exists(prefix));

    // A Wine that changed (updated: its wine.inf is newer) is asked at once.
    const QString wineInf = tree.base() + QStringLiteral("/wine/share/wine/wine.inf");
    QFile inf(wineInf);
    ASSERT_TRUE(inf.open(QIODevice::ReadWrite));
    ASSERT_TRUE(inf.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    inf.close();
    const Result<bool> made = makePrefixFromTemplate(paths, wine, prefix);
    ASSERT_TRUE(made) << made.error().reason.toStdString();
    EXPECT_TRUE(*made);
    EXPECT_EQ(bootsOf(wine), 2);
}

TEST(TemplatePrefixStub, AStopEndsAMakingThatHangsWithItsWineAndLeavesNothing)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString log = tree.base() + QStringLiteral("/log");
    const ScopedVariable logged("WINE_STUB_LOG", log.toUtf8());
    // wineboot starts a server that leaves its process group, as Wine's does, and a child, and
    // then never ends; only `wineserver -k` in the prefix ends the server.
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wine"),
        "#!/bin/bash\n"
        "case \"$1\" in\n"
        "--version) echo 'wine-9.9 (hangs)' ;;\n"
        "wineboot)\n"
        "  mkdir -p \"$WINEPREFIX/drive_c/windows\"\n"
        "  setsid sleep 300 & echo $! > \"$WINE_STUB_LOG.server\"\n"
        "  sleep 300 & echo $! > \"$WINE_STUB_LOG.child\"\n"
        "  echo \"$WINEPREFIX\" > \"$WINE_STUB_LOG.started\"\n"
        "  wait ;;\n"
        "esac\n",
        0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wineserver"),
        "#!/bin/bash\n"
        "echo \"$1 $WINEPREFIX\" >> \"$WINE_STUB_LOG.calls\"\n"
        "[ \"$1\" = -k ] && [ \"$WINEPREFIX\" = \"$(cat \"$WINE_STUB_LOG.started\")\" ] && kill $(cat "
        "\"$WINE_STUB_LOG.server\")\n"
        "exit 0\n",
        0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/wine/share/wine/wine.inf"), "[Version]\n");
    const QString prefix = paths.prefixesDir() + QStringLiteral("/App");

    std::atomic<bool> stop { false };
    std::thread stopper([&] {
        for (int i = 0; i < 400 && !QFileInfo::exists(log + QStringLiteral(".started")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    bool told = false;
    QElapsedTimer clock;
    clock.start();
    const Result<bool> made = makePrefixFromTemplate(
        paths, wine, prefix, [&] { told = true; }, &stop);
    stopper.join();
    ASSERT_TRUE(QFileInfo::exists(log + QStringLiteral(".started")));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, FailureKind::Interrupted) << made.error().reason.toStdString();
    EXPECT_TRUE(told);
    EXPECT_LT(clock.elapsed(), 60000);

    const QString staging = QString::fromUtf8(TestTree::readFile(log + QStringLiteral(".started")).trimmed());
    EXPECT_TRUE(TestTree::readFile(log + QStringLiteral(".calls")).contains(("-k " + staging).toUtf8()));
    EXPECT_FALSE(processIsRunning(TestTree::readFile(log + QStringLiteral(".server"))));
    EXPECT_FALSE(processIsRunning(TestTree::readFile(log + QStringLiteral(".child"))));
    // Nothing made, nothing half-made, and no failure held against the Wine: the next start asks it.
    EXPECT_FALSE(QFileInfo::exists(staging));
    EXPECT_FALSE(QFileInfo::exists(prefix));
    EXPECT_EQ(entriesOf(templatesDir(paths)), QStringList { QStringLiteral(".lock") });
    EXPECT_TRUE(entriesOf(paths.prefixesDir()).isEmpty());
}

TEST(TemplatePrefixStub, AnotherUserAndHomeGetTheProfileAndItsLinks)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    {
        const ScopedVariable user("USER", "ann");
        const ScopedVariable home("HOME", encodeFsName(tree.base() + QStringLiteral("/old home")));
        ASSERT_TRUE(ensureTemplate(paths, wineBuildOf(wine)));
    }
    const ScopedVariable user("USER", "bob");
    const ScopedVariable home("HOME", encodeFsName(tree.base() + QStringLiteral("/new home")));
    const QString prefix = paths.prefixesDir() + QStringLiteral("/App");
    const Result<bool> made = makePrefixFromTemplate(paths, wine, prefix);
    ASSERT_TRUE(made) << made.error().reason.toStdString();

    const QString profile = prefix + QStringLiteral("/drive_c/users/bob");
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/drive_c/users/ann")));
    EXPECT_EQ(
        QFileInfo(profile + QStringLiteral("/Music")).symLinkTarget(), tree.base() + QStringLiteral("/new home/Music"));
    EXPECT_EQ(QFileInfo(profile + QStringLiteral("/Other")).symLinkTarget(), QStringLiteral("/elsewhere"));
    EXPECT_TRUE(QFileInfo(profile + QStringLiteral("/Desktop")).isDir());
    EXPECT_EQ(TestTree::readFile(prefix + QStringLiteral("/user.reg")).split('\n').mid(0, 2),
        (QList<QByteArray> { "\"TEMP\"=\"C:\\\\users\\\\bob\\\\Temp\"", "\"Other\"=\"C:\\\\users\\\\annna\\\\x\"" }))
        << "only the whole name is renamed";
    EXPECT_TRUE(TestTree::readFile(prefix + QStringLiteral("/system.reg")).contains("\"C:\\\\users\\\\bob\""));
}

namespace {

// An app as a pack leaves it: its bundle, and its prefix as an empty folder.
struct PackedApp {
    explicit PackedApp(const Paths& paths)
        : bundle(TestTree::makeDir(paths.desktop() + QStringLiteral("/Game.app")))
        , prefix(TestTree::makeDir(paths.prefixesDir() + QStringLiteral("/Game")))
    {
    }
    QString bundle;
    QString prefix;
};

// Whether this file system clones a file, asked of cp rather than of the code under test.
bool clonesHere(const TestTree& tree)
{
    const QString file = TestTree::writeFile(tree.base() + QStringLiteral("/clone-source"), "x");
    return runProgram(QStringLiteral("cp"),
               { QStringLiteral("--reflink=always"), file, tree.base() + QStringLiteral("/clone-copy") })
        == 0;
}

} // namespace

// Made ahead of the first start only into the empty folder of a bundle that is there, and only as
// far as the costs allow.
TEST(PrefixAhead, OnlyIntoTheEmptyFolderOfABundleThatIsThereAndAsCostsAllow)
{
    const AheadCosts all { true, true };
    const AheadCosts clonesOnly { false, false };
    struct Case {
        const char* what;
        std::function<void(const PackedApp&)> before;
        AheadCosts costs;
        bool templateFirst; // the template was made before
        bool made;
        int boots;
    };
    TestTree probe;
    const bool clones = clonesHere(probe);
    const Case cases[] = {
        { "a new app", [](const PackedApp&) {}, all, false, true, 1 },
        { "removed with its prefix", [](const PackedApp& app) { QDir(app.prefix).removeRecursively(); }, all, false,
            false, 0 },
        { "its bundle removed, its prefix kept", [](const PackedApp& app) { QDir(app.bundle).removeRecursively(); },
            all, false, false, 0 },
        { "started already",
            [](const PackedApp& app) { TestTree::writeFile(app.prefix + QStringLiteral("/drive_c/mine.txt"), "mine"); },
            all, false, false, 0 },
        { "no template, and none to be made", [](const PackedApp&) {}, clonesOnly, false, false, 0 },
        { "a template, and only a clone allowed", [](const PackedApp&) {}, clonesOnly, true, clones, 1 },
        { "a template, and a copy allowed", [](const PackedApp&) {}, AheadCosts { false, true }, true, true, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree;
        const Paths paths = tree.paths();
        const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
        if (c.templateFirst) {
            ASSERT_TRUE(ensureTemplate(paths, wineBuildOf(wine)));
        }
        const PackedApp app(paths);
        c.before(app);
        const QStringList before = entriesOf(app.prefix);
        const AheadResult result
            = makePrefixAhead(paths, wine, QStringLiteral("Game"), app.bundle, app.prefix, c.costs);
        EXPECT_FALSE(result.templateFailed);
        EXPECT_FALSE(result.copyFailed);
        EXPECT_EQ(result.made, c.made);
        EXPECT_EQ(isMadePrefix(app.prefix), c.made);
        if (!c.made) {
            EXPECT_EQ(entriesOf(app.prefix), before) << "what was there is left as it was";
        }
        EXPECT_EQ(bootsOf(wine), c.boots);
        EXPECT_EQ(entriesOf(paths.prefixesDir()),
            QDir(app.prefix).exists() ? QStringList { QStringLiteral("Game") } : QStringList())
            << "no staging folder or probe is left";
    }
}

// What comes while the template is being copied into a new app's prefix: the app opened from the
// file manager (its launcher runs Wine in the folder at once), a start of ours (the Library's
// Launch, tolvanpack launch, a menu entry), a stop. Never a half prefix, never a second copy, and
// never a prefix that got there first replaced.
TEST(PrefixAhead, WhatComesDuringTheCopy)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    ASSERT_TRUE(ensureTemplate(paths, wineBuildOf(wine)));
    enum class Comes { WineFromTheBundle, StartOfOurs, Stop };
    struct Case {
        const char* what;
        Comes comes;
        bool made;
        QStringList prefixHolds; // empty: the whole template
    };
    const Case cases[] = {
        { "the bundle opened in the file manager", Comes::WineFromTheBundle, false,
            { QStringLiteral("dosdevices"), QStringLiteral("started-by-wine") } },
        { "a start of ours", Comes::StartOfOurs, true, {} },
        { "a stop", Comes::Stop, false, QStringList {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackedApp app(paths);
        std::atomic<bool> stop { false };
        std::thread racer;
        std::atomic<bool> racerDone { false };
        Result<bool> racerMade = false;
        bool came = false;
        const AheadResult result = makePrefixAhead(paths, wine, QStringLiteral("Game"), app.bundle, app.prefix,
            AheadCosts { true, true }, {}, &stop, [&](qint64) {
                if (came)
                    return;
                came = true;
                switch (c.comes) {
                case Comes::WineFromTheBundle:
                    ASSERT_EQ(runProgram(wine, { QStringLiteral("Game.exe") }, nullptr, 30000,
                                  { QStringLiteral("WINEPREFIX=") + app.prefix }),
                        0);
                    break;
                case Comes::StartOfOurs:
                    racer = std::thread([&] {
                        racerMade = makePrefixFromTemplate(paths, wine, app.prefix);
                        racerDone = true;
                    });
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    EXPECT_FALSE(racerDone) << "the start waits for the copy";
                    break;
                case Comes::Stop:
                    stop = true;
                    break;
                }
            });
        if (racer.joinable())
            racer.join();
        ASSERT_TRUE(came) << "the copy told nothing of its progress";
        EXPECT_FALSE(result.templateFailed);
        EXPECT_EQ(result.copyFailed.has_value(), c.comes == Comes::Stop);
        if (result.copyFailed) {
            EXPECT_EQ(result.copyFailed->kind, FailureKind::Interrupted);
        }
        EXPECT_EQ(result.made, c.made);
        if (c.made) {
            EXPECT_TRUE(isMadePrefix(app.prefix));
            EXPECT_EQ(
                TestTree::readFile(app.prefix + QStringLiteral("/drive_c/windows/system32/shell32.dll")), "dll\n");
        } else {
            EXPECT_EQ(entriesOf(app.prefix), c.prefixHolds);
        }
        if (c.comes == Comes::StartOfOurs) {
            ASSERT_TRUE(racerMade);
            EXPECT_FALSE(*racerMade) << "a second copy was made";
        }
        EXPECT_EQ(bootsOf(wine), 1);
        EXPECT_EQ(entriesOf(paths.prefixesDir()), QStringList { QStringLiteral("Game") }) << "a staging folder is left";
        QDir(app.prefix).removeRecursively();
    }
}

// A removal of the app holds its lock: a making that waits for it finds the app gone, and makes
// no prefix for an app that is no more.
TEST(PrefixAhead, ARemovalUnderWayComesFirst)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString wine = writeStubWine(tree.base() + QStringLiteral("/wine"));
    ASSERT_TRUE(ensureTemplate(paths, wineBuildOf(wine)));
    const PackedApp app(paths);
    std::optional<FileLock> removal;
    {
        Result<FileLock> held = lockApp(paths, QStringLiteral("Game"));
        ASSERT_TRUE(held);
        removal.emplace(std::move(*held));
    }
    AheadResult result;
    std::thread making([&] {
        result
            = makePrefixAhead(paths, wine, QStringLiteral("Game"), app.bundle, app.prefix, AheadCosts { true, true });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The removal takes the bundle and keeps the prefix (as "remove" without --with-prefix does).
    QDir(app.bundle).removeRecursively();
    removal.reset();
    making.join();
    EXPECT_FALSE(result.made);
    EXPECT_FALSE(result.copyFailed);
    EXPECT_TRUE(entriesOf(app.prefix).isEmpty());
    EXPECT_EQ(entriesOf(paths.prefixesDir()), QStringList { QStringLiteral("Game") });
}

// Where files share no blocks, a prefix's size is all there is to say (btrfs is in
// prefixtemplate_wine_test.cpp).
TEST(DiskUsage, CountsEachFileOnceAndSaysNothingOfSharingWhereThereIsNone)
{
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/prefix");
    const QString file = TestTree::writeFile(folder + QStringLiteral("/a/big"), QByteArray(1 << 20, 'x'));
    ASSERT_EQ(::link(encodeFsName(file).constData(), encodeFsName(folder + QStringLiteral("/again")).constData()), 0);
    ASSERT_TRUE(QFile::link(file, folder + QStringLiteral("/link")));
    const DiskUsage usage = diskUsageOf(folder);
    EXPECT_GE(usage.total, 1 << 20);
    EXPECT_LT(usage.total, 2 << 20) << "a second name of a file takes no more room";
    if (QStorageInfo(folder).fileSystemType() != "btrfs" && QStorageInfo(folder).fileSystemType() != "xfs") {
        EXPECT_FALSE(usage.alone);
    }
}
