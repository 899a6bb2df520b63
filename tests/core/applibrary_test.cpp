// The app library on its own: what its checks decide, and that each operation's background form
// reports what its blocking form returns, so the window and tolvanpack cannot drift apart.

#include "core/applibrary.h"

#include "base/fsname.h"
#include "desktop/menuentry.h"
#include "icons/storedicon.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include <sys/stat.h>

using namespace tolvan;
using namespace tolvan::test;

namespace tolvan {

// GoogleTest looks PrintTo up through the namespace of the value's type, so this overload sits in
// tolvan and not in the unnamed namespace below. With it a failed comparison of outcomes, or of a
// vector of them, prints the sentence a user would read.
void PrintTo(const Outcome& outcome, std::ostream* os)
{
    *os << statusText(outcome).toStdString();
}

} // namespace tolvan

namespace {

// A library over a temporary home whose background jobs wait in a queue until the test runs them.
struct Harness {
    // The order of these members matters. The tree is built first because the library takes its
    // paths, and the queue stands before the library whose hook fills it. Destruction runs the
    // other way, so the library goes while both still exist.
    TestTree tree;
    // Jobs wait here in the order they were handed over. A test can therefore look at the state
    // between a call and its background work, and can count how many jobs a call started.
    std::vector<std::function<void()>> background;
    // The first hook runs its job on the spot, so whatever a background job passes to it has
    // happened by the time runBackground returns. The second hook captures this, which ties the
    // library to the address of its Harness. The last one answers with a default Result for
    // whatever string it gets.
    AppLibrary library { Services { tree.paths(), Settings {}, nullptr, [](std::function<void()> job) { job(); },
        [this](std::function<void()> job) { background.push_back(std::move(job)); },
        [](const QString&) -> Result<> { return {}; } } };
    // Outcomes are kept in the order of their signals. Tests compare the whole vector, so one
    // outcome too many fails as surely as one that is missing.
    std::vector<Outcome> reported;

    Harness()
    {
        // Connected without a receiver object, the lambda is called directly inside the emit. An
        // outcome is thus in the vector as soon as the library call or the job that reports it
        // returns, and no event loop has to run.
        QObject::connect(
            &library, &AppLibrary::reported, [this](const Outcome& outcome) { reported.push_back(outcome); });
    }

    // Goes on until the queue is empty, so a job queued by another job runs in the same call.
    void runBackground()
    {
        while (!background.empty()) {
            // The job is moved out and its slot erased before it is called. It may push another
            // job into the same vector, and that can reallocate the storage under a job still
            // running from it.
            std::function<void()> job = std::move(background.front());
            background.erase(background.begin());
            job();
        }
    }

    QString desktop() const { return tree.home() + QStringLiteral("/Desktop"); }
    // Spelled out by hand and not asked of the library. It has to match the folder logToShow
    // reads, or the cases that write a log would find none.
    QString logs() const { return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/logs"); }

    // A packed app whose launcher names wine and prefix.
    QString ourApp(const QString& name, const QString& wine, const QString& prefix) const
    {
        const QString bundle = desktop() + QLatin1Char('/') + name + QStringLiteral(".app");
        TestTree::writeFile(Bundle(bundle).marker(), markerContent());
        TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
            launcherScript(prefix, wine, bundle + QStringLiteral("/Contents/Resources/g.exe"), Mode::Classic), 0755);
        return bundle;
    }
};

} // namespace

TEST(AppLibrary, OnlyARegularLogIsShown)
{
    Harness h;
    const QString bundle = h.desktop() + QStringLiteral("/Game.app");
    const QString log = h.logs() + QStringLiteral("/Game.log");
    struct Case {
        const char* what;
        std::function<void()> make;
        int run;
        std::optional<QString> shown;
        LibraryOutcome::Kind otherwise;
        QString says;
    };
    const Case cases[] = {
        { "no run yet", [] {}, 0, std::nullopt, LibraryOutcome::Kind::NoLog, {} },
        { "a log", [&] { TestTree::writeFile(log, "out\n"); }, 0, log, {}, {} },
        { "an older run's log", [&] { TestTree::writeFile(log + QStringLiteral(".1"), "older\n"); }, 1,
            log + QStringLiteral(".1"), {}, {} },
        { "a run older than any kept", [&] { TestTree::writeFile(log, "out\n"); }, kKeptLogs, std::nullopt,
            LibraryOutcome::Kind::NoLog, {} },
        { "a named pipe", [&] { ::mkfifo(encodeFsName(log).constData(), 0600); }, 0, std::nullopt,
            LibraryOutcome::Kind::ShowLogFailed, log + QStringLiteral(" is not a regular file") },
        { "a folder", [&] { QDir().mkpath(log); }, 0, std::nullopt, LibraryOutcome::Kind::ShowLogFailed,
            log + QStringLiteral(" is not a regular file") },
        { "a link to a file",
            [&] { QFile::link(TestTree::writeFile(h.tree.base() + QStringLiteral("/secret"), "x"), log); }, 0,
            std::nullopt, LibraryOutcome::Kind::ShowLogFailed, log + QStringLiteral(" is a symbolic link") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(h.logs()).removeRecursively();
        QDir().mkpath(h.logs());
        c.make();
        const std::expected<QString, LibraryOutcome> found = h.library.logToShow(bundle, c.run);
        if (c.shown) {
            ASSERT_TRUE(found.has_value()) << statusText(found.error()).toStdString();
            EXPECT_EQ(*found, *c.shown);
            continue;
        }
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().kind, c.otherwise);
        EXPECT_EQ(found.error().name, QStringLiteral("Game"));
        if (!c.says.isEmpty()) {
            EXPECT_EQ(found.error().failure.value_or(Failure {}).reason, c.says);
        }
    }
}

// wineserver -k's exit status, taken to an outcome once for the window's stop and the command's.
TEST(AppLibrary, StopReportsWhatWineserverSaid)
{
    Harness h;
    const QString wine = TestTree::writeFile(h.tree.base() + QStringLiteral("/wine/bin/wine"), "#!/bin/sh\n", 0755);
    const QString server = QFileInfo(wine).path() + QStringLiteral("/wineserver");
    const QString bundle = h.ourApp(QStringLiteral("Game"), wine, h.tree.base() + QStringLiteral("/prefix"));
    struct Case {
        int status;
        Outcome expected;
    };
    const Case cases[] = {
        { 0, LibraryOutcome { LibraryOutcome::Kind::AppStopped, QStringLiteral("Game") } },
        { 1, LibraryOutcome { LibraryOutcome::Kind::AppNotRunning, QStringLiteral("Game") } },
        { 3,
            LibraryOutcome { LibraryOutcome::Kind::AppStopFailed, QStringLiteral("Game"),
                Failure { FailureKind::Io, QStringLiteral("wineserver -k ended with status 3") } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TestTree::writeFile(server, "#!/bin/sh\nexit " + QByteArray::number(c.status) + "\n", 0755);
        EXPECT_EQ(h.library.stopNow(bundle), c.expected);
        h.reported.clear();
        h.library.stop(bundle);
        // wineserver -k can take seconds: nothing is said before the background job has run.
        EXPECT_TRUE(h.reported.empty());
        h.runBackground();
        EXPECT_EQ(h.reported, std::vector<Outcome> { c.expected });
    }

    // An app of no known Wine is refused at once, by both.
    const QString stranger = h.desktop() + QStringLiteral("/Stranger.app");
    TestTree::makeDir(stranger + QStringLiteral("/Contents/MacOS"));
    const LibraryOutcome noWine { LibraryOutcome::Kind::AppStopFailed, QStringLiteral("Stranger"),
        Failure { FailureKind::Missing, QStringLiteral("no Wine executable was found") } };
    EXPECT_EQ(h.library.stopNow(stranger), noWine);
    h.reported.clear();
    h.library.stop(stranger);
    EXPECT_TRUE(h.background.empty());
    EXPECT_EQ(h.reported, std::vector<Outcome> { noWine });
}

// Apps whose launchers name one prefix: a stop of one names every other, by both the window's
// and the command's form, and a removal that keeps the prefix names every app that still uses it.
TEST(AppLibrary, EveryAppSharingThePrefixIsNamedByStopAndRemoval)
{
    Harness h;
    const QString wine = TestTree::writeFile(h.tree.base() + QStringLiteral("/wine/bin/wine"), "#!/bin/sh\n", 0755);
    TestTree::writeFile(QFileInfo(wine).path() + QStringLiteral("/wineserver"), "#!/bin/sh\nexit 0\n", 0755);
    const QString prefixes = h.tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    const QString shared = TestTree::makeDir(prefixes + QStringLiteral("/Sketchpad"));
    const QString first = h.ourApp(QStringLiteral("Sketchpad - Sketchpad"), wine, shared);
    // The same folder written another way is the same prefix.
    const QString editor = h.ourApp(QStringLiteral("Sketchpad - Level Editor"), wine, shared + QStringLiteral("/"));
    const QString brushes = h.ourApp(QStringLiteral("Sketchpad - Brushes"), wine, shared);
    const QString other
        = h.ourApp(QStringLiteral("Other"), wine, TestTree::makeDir(prefixes + QStringLiteral("/Other")));

    EXPECT_EQ(h.library.appsSharingPrefix(first), (QStringList { brushes, editor }));
    EXPECT_EQ(h.library.appsSharingPrefix(editor), (QStringList { brushes, first }));
    EXPECT_EQ(h.library.appsSharingPrefix(other), QStringList());

    LibraryOutcome stopped { LibraryOutcome::Kind::AppStopped, QStringLiteral("Sketchpad - Sketchpad") };
    stopped.others = QStringList { QStringLiteral("Sketchpad - Brushes"), QStringLiteral("Sketchpad - Level Editor") };
    EXPECT_EQ(h.library.stopNow(first), stopped);
    EXPECT_EQ(statusText(stopped),
        QStringLiteral("Stopped Sketchpad - Sketchpad, and with it Sketchpad - Brushes and Sketchpad - Level Editor, "
                       "which share its Windows"));
    h.reported.clear();
    h.library.stop(first);
    h.runBackground();
    EXPECT_EQ(h.reported, std::vector<Outcome> { stopped });
    EXPECT_EQ(statusText(h.library.stopNow(other)), QStringLiteral("Stopped Other"));

    const Result<RemovalPlan> plan = h.library.planRemoval(first, true);
    ASSERT_TRUE(plan) << plan.error().reason.toStdString();
    EXPECT_EQ(plan->prefix, QString());
    EXPECT_EQ(plan->prefixKept,
        QStringLiteral("its Wine prefix is also used by Sketchpad - Brushes.app and Sketchpad - Level Editor.app"));
}

TEST(AppLibrary, ARemovalRunsOnceAndSaysSoBeforeItEnds)
{
    Harness h;
    const QString bundle = h.ourApp(QStringLiteral("Game"), QStringLiteral("/usr/bin/wine"), QString());
    const Result<RemovalPlan> plan = h.library.planRemoval(bundle, false);
    ASSERT_TRUE(plan.has_value()) << plan.error().reason.toStdString();
    QStringList removed;
    QObject::connect(&h.library, &AppLibrary::removed, [&](const QString& path) {
        // The outcome is in by the time the end is announced.
        EXPECT_TRUE(h.reported.back().is(LibraryOutcome::Kind::Removed));
        removed << path;
    });

    h.library.remove(*plan, Disposal::Delete);
    EXPECT_TRUE(h.library.isRemoving(bundle));
    h.library.remove(*plan, Disposal::Delete);
    EXPECT_EQ(h.background.size(), 1u);
    EXPECT_EQ(
        h.reported, std::vector<Outcome> { LibraryOutcome(LibraryOutcome::Kind::Removing, QStringLiteral("Game")) });
    h.runBackground();
    EXPECT_FALSE(h.library.isRemoving(bundle));
    EXPECT_FALSE(QFileInfo::exists(bundle));
    EXPECT_EQ(removed, QStringList { bundle });
    EXPECT_EQ(h.reported.size(), 2u);
}

// The prefixes in name order with what each takes and the apps on the Desktop that use it, a
// shared one naming each; a staging folder of a prefix being made and a link are no prefixes;
// with unusedOnly, only those no app uses (what tolvanpack remove --prefix may take).
TEST(AppLibrary, PrefixesAreListedWithTheAppsThatUseThem)
{
    Harness h;
    const QString prefixes = h.tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes");
    TestTree::writeFile(prefixes + QStringLiteral("/Shared/system.reg"), QByteArray(5000, 'r'));
    TestTree::writeFile(prefixes + QStringLiteral("/Left/system.reg"), QByteArray(700, 'r'));
    TestTree::writeFile(prefixes + QStringLiteral("/.Making.staging/system.reg"), "half");
    ASSERT_TRUE(QFile::link(prefixes + QStringLiteral("/Shared"), prefixes + QStringLiteral("/Alias")));
    h.ourApp(QStringLiteral("Paint"), QStringLiteral("/usr/bin/wine"), prefixes + QStringLiteral("/Shared"));
    h.ourApp(QStringLiteral("Draw"), QStringLiteral("/usr/bin/wine"), prefixes + QStringLiteral("/Shared/"));
    h.ourApp(QStringLiteral("Elsewhere"), QStringLiteral("/usr/bin/wine"), h.tree.base() + QStringLiteral("/pfx"));

    const QList<PrefixListing> all = h.library.prefixes();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all.at(0).name, QStringLiteral("Left"));
    EXPECT_EQ(all.at(0).path, prefixes + QStringLiteral("/Left"));
    EXPECT_EQ(all.at(0).usedBy, QStringList());
    EXPECT_GE(all.at(0).bytes, 700);
    EXPECT_EQ(all.at(1).name, QStringLiteral("Shared"));
    EXPECT_EQ(all.at(1).usedBy, (QStringList { QStringLiteral("Draw.app"), QStringLiteral("Paint.app") }));
    EXPECT_GE(all.at(1).bytes, 5000);

    const QList<PrefixListing> unused = h.library.prefixes(true);
    ASSERT_EQ(unused.size(), 1);
    EXPECT_EQ(unused.at(0).name, QStringLiteral("Left"));
}

TEST(AppLibrary, TheListingSweepsStaleMenuEntriesNowAndThen)
{
    TestTree tree;
    QList<std::function<void()>> background;
    // The hook holds the queue by reference, so the queue is declared ahead of the library that
    // uses it.
    Services services { tree.paths(), Settings {}, nullptr, [](std::function<void()> job) { job(); },
        [&background](std::function<void()> job) { background.push_back(std::move(job)); },
        [](const QString&) -> Result<> { return {}; } };
    AppLibrary library(std::move(services));
    const Paths paths = tree.paths();
    const QString gone = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop/Gone.app/Contents/Resources"));
    // Two steps up from Contents/Resources: first to Contents, then to Gone.app.
    const QString bundle = QFileInfo(QFileInfo(gone).path()).path();
    ASSERT_TRUE(writeMenuEntry(paths,
        { bundle, QStringLiteral("Gone"), Mode::Dx12Metal, QStringLiteral("Game.exe"),
            storedIconPath(paths, QStringLiteral("Gone")) }));
    // The entry was written while the bundle was there. Taking the bundle away afterwards is what
    // makes the entry stale.
    ASSERT_TRUE(QDir(bundle).removeRecursively());

    library.myApps();
    ASSERT_EQ(background.size(), 1);
    // Rescans right after (the Library rescans on every hover) start no further sweep.
    library.myApps();
    library.myApps();
    EXPECT_EQ(background.size(), 1);
    EXPECT_TRUE(QFile::exists(menuEntryPath(paths, bundle)));
    // Running the one queued job is what removes the entry; the line before shows that listing
    // alone has left it in place.
    background.takeFirst()();
    EXPECT_FALSE(QFile::exists(menuEntryPath(paths, bundle)));
}

namespace {

QStringList namesOf(const QList<QUrl>& apps)
{
    QStringList names;
    for (const QUrl& app : apps)
        names << app.fileName();
    return names;
}

} // namespace

// The read ahead is finished before the change in each case, so a library that simply handed back
// its stored list would pass the first case and fail the others.
TEST(AppLibrary, AReadAheadAnswersOnceAndNeverHidesAChangeOfTheDesktop)
{
    // What happens to the Desktop between the read ahead and the listing, and what is listed.
    struct Case {
        const char* what;
        std::function<void(Harness&)> change;
        QStringList listed;
    };
    // The expected names are in sorted order, so New.app comes between Game.app and Tool.app.
    const Case cases[] = {
        { "nothing", [](Harness&) {}, { QStringLiteral("Game.app"), QStringLiteral("Tool.app") } },
        { "a bundle added",
            [](Harness& h) { h.ourApp(QStringLiteral("New"), QStringLiteral("/w/wine"), QStringLiteral("/p")); },
            { QStringLiteral("Game.app"), QStringLiteral("New.app"), QStringLiteral("Tool.app") } },
        { "a bundle removed", [](Harness& h) { QDir(h.desktop() + QStringLiteral("/Tool.app")).removeRecursively(); },
            { QStringLiteral("Game.app") } },
        { "a bundle renamed",
            [](Harness& h) {
                // A rename leaves the number of bundles the same, so comparing counts would not
                // notice it.
                QDir().rename(h.desktop() + QStringLiteral("/Tool.app"), h.desktop() + QStringLiteral("/Better.app"));
            },
            { QStringLiteral("Better.app"), QStringLiteral("Game.app") } },
        { "the Desktop swapped for another folder",
            [](Harness& h) {
                // The path stays the same but leads to a new, empty folder. The stored list
                // belongs to the folder that was moved away and must not be shown for this one.
                QDir().rename(h.desktop(), h.desktop() + QStringLiteral(" old"));
                TestTree::makeDir(h.desktop());
            },
            {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home for each case, because every change but the first alters the Desktop.
        Harness h;
        h.ourApp(QStringLiteral("Game"), QStringLiteral("/w/wine"), QStringLiteral("/p"));
        h.ourApp(QStringLiteral("Tool"), QStringLiteral("/w/wine"), QStringLiteral("/p"));
        h.library.readAppsAhead();
        h.runBackground();
        c.change(h);
        EXPECT_EQ(namesOf(h.library.myApps()), c.listed);
    }
}

TEST(AppLibrary, AReadAheadIsUsedOnlyWhenItHasEnded)
{
    Harness h;
    const QString game = h.ourApp(QStringLiteral("Game"), QStringLiteral("/w/wine"), QStringLiteral("/p"));
    h.library.readAppsAhead();
    h.runBackground();
    // A change inside a bundle leaves the Desktop's own time as it was, so the first listing is the
    // read made ahead, and it is used once: the next listing reads the disk.
    ASSERT_TRUE(QFile::remove(Bundle(game).marker()));
    ASSERT_TRUE(QFile::remove(game + QStringLiteral("/Contents/MacOS/launcher")));
    EXPECT_EQ(namesOf(h.library.myApps()), QStringList { QStringLiteral("Game.app") });
    EXPECT_TRUE(h.library.myApps().isEmpty());

    // A read still running when the listing is asked for is not waited for, and not used after.
    h.library.readAppsAhead();
    h.ourApp(QStringLiteral("Tool"), QStringLiteral("/w/wine"), QStringLiteral("/p"));
    EXPECT_EQ(namesOf(h.library.myApps()), QStringList { QStringLiteral("Tool.app") });
    h.runBackground();
    QFile::remove(Bundle(h.desktop() + QStringLiteral("/Tool.app")).marker());
    QFile::remove(h.desktop() + QStringLiteral("/Tool.app/Contents/MacOS/launcher"));
    EXPECT_TRUE(h.library.myApps().isEmpty());
}

TEST(AppLibrary, AdoptingKeepsTheFilesOfAnAppThatWasOursAndDropsThoseOfAnEarlierNamesake)
{
    Harness h;
    const Paths paths = h.tree.paths();
    const QString ours = h.ourApp(QStringLiteral("Ours"), QStringLiteral("/usr/bin/wine"), QString());
    TestTree::writeFile(storedIconPath(paths, QStringLiteral("Ours")), "png");
    ASSERT_TRUE(writeMenuEntry(paths,
        { ours, QStringLiteral("Ours"), Mode::Dx12Metal, QStringLiteral("Game.exe"),
            storedIconPath(paths, QStringLiteral("Ours")) }));
    // The bundle already carries the marker, so its icon and menu entry are its own and stay.
    EXPECT_TRUE(h.library.adopt(ours));
    EXPECT_TRUE(hasMenuEntry(paths, ours));
    EXPECT_TRUE(QFile::exists(storedIconPath(paths, QStringLiteral("Ours"))));

    // A bundle from elsewhere put where an app of that name was removed.
    const QString newcomer = h.desktop() + QStringLiteral("/Ours2.app");
    // This bundle has no marker, and Contents/Resources exists so that one can be written. The
    // icon below is therefore taken for a leftover of an earlier Ours2.
    TestTree::makeDir(newcomer + QStringLiteral("/Contents/Resources"));
    TestTree::writeFile(storedIconPath(paths, QStringLiteral("Ours2")), "old");
    EXPECT_TRUE(h.library.adopt(newcomer));
    EXPECT_FALSE(QFile::exists(storedIconPath(paths, QStringLiteral("Ours2"))));
    // One adopted from outside the Desktop leaves the Desktop app of its name alone.
    const QString outside = h.tree.base() + QStringLiteral("/Downloads/Ours.app");
    TestTree::makeDir(outside + QStringLiteral("/Contents/Resources"));
    EXPECT_TRUE(h.library.adopt(outside));
    EXPECT_TRUE(QFile::exists(storedIconPath(paths, QStringLiteral("Ours"))));
    // A bundle the marker cannot be written into still loses an earlier namesake's icon: it is
    // listed all the same.
    const QString bare = TestTree::makeDir(h.desktop() + QStringLiteral("/Bare.app"));
    TestTree::writeFile(storedIconPath(paths, QStringLiteral("Bare")), "old");
    // Bare.app has no Contents/Resources, so adopt returns false, yet the old icon is still
    // dropped. The return value tells about the marker and not about the cleaning.
    EXPECT_FALSE(h.library.adopt(bare));
    EXPECT_FALSE(QFile::exists(storedIconPath(paths, QStringLiteral("Bare"))));
}
