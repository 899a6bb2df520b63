// The job use cases driven directly, as tolvanpack drives them, and the rule that the window,
// the command line and an install refuse a 32-bit program with one text.

#include "core/installing.h"
#include "core/packing.h"
#include "core/usecases.h"
#include "core/wineprovisioning.h"
#include "packermodel.h"
#include "wine/prefixtemplate.h"

#include "base/fsname.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include "cli/clirun.h"
#include "icons/pebuilder.h"
#include "steam/steamcommand.h"
#include "support/jobqueues.h"
#include "support/packbundle.h"
#include "support/printers.h"
#include "support/smallprogram.h"
#include "support/testtree.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Background and main-thread jobs wait in queues until the test runs them; bash is never run.
class NoBash final : public ProcessRunner {
public:
    Result<int> runBash(const QString& command) override
    {
        commands << command;
        return 0;
    }
    QStringList commands;
};

struct Jobs {
    Services services(const Paths& paths)
    {
        return Services { paths, Settings {}, std::make_shared<NoBash>(),
            [this](std::function<void()> job) { mainJobs.push_back(std::move(job)); },
            [this](std::function<void()> job) { backgroundJobs.push_back(std::move(job)); },
            [](const QString&) -> Result<> { return {}; } };
    }
    void runAll() { runQueuedJobs(backgroundJobs, mainJobs); }
    // The first background job (a pack), then what it handed to the main thread; what it started
    // in the background in turn is left queued.
    void runFirst()
    {
        std::function<void()> first = std::move(backgroundJobs.front());
        backgroundJobs.pop_front();
        first();
        while (!mainJobs.empty()) {
            std::function<void()> job = std::move(mainJobs.front());
            mainJobs.pop_front();
            job();
        }
    }
    std::deque<std::function<void()>> mainJobs;
    std::deque<std::function<void()>> backgroundJobs;
};

// A Windows program built for 32-bit x86, with an icon, as a linker lays it out.
QString write32BitProgram(const QString& path)
{
    const PeLayout layout = buildPe({ bitmapIconImage(patternImage(16, 0xff2060a0, 0xffffffff)) }, true);
    TestTree::writeFile(path, layout.file);
    return path;
}

CliRun tolvanpack(const TestTree& tree, const QStringList& arguments)
{
    QByteArrayList raw;
    for (const QString& argument : arguments)
        raw.append(encodeFsName(argument));
    return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), 60000);
}

} // namespace

// The window's pack panel asks refusalOf() before a pack, pack() refuses, an install of a 32-bit
// setup program refuses, and tolvanpack pack and install say it on stderr: one failure, one text.
TEST(PackRefusal, OneTextFromTheWindowTheCommandLineAndAnInstall)
{
    // tolvanpack looks for Wine on this machine, not in the test's root.
    if (QFileInfo::exists(QStringLiteral("/usr/lib/wine/wine")))
        GTEST_SKIP() << "a 32-bit Wine is installed here";
    TestTree tree;
    Jobs jobs;
    const QString game = write32BitProgram(tree.base() + QStringLiteral("/Old/Game.exe"));
    const PackPlan plan = planPack(game, PackScope::Auto, QString(), false);
    ASSERT_TRUE(plan.is32Bit);
    const std::optional<Failure> refusal = packRefusal(tree.paths(), plan);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, FailureKind::Refused);
    EXPECT_TRUE(refusal->reason.startsWith(
        QStringLiteral("Game.exe is a 32-bit program, and no Wine that runs 32-bit programs is installed (")))
        << refusal->reason.toStdString();

    PackerModel model(jobs.services(tree.paths()));
    EXPECT_EQ(model.refusalOf(plan), refusal);
    model.setAppName(QStringLiteral("Old"));
    model.setExeURL(QUrl::fromLocalFile(game));
    model.pack();
    const PackOutcome packRefused { PackOutcome::Kind::PackFailed, QStringLiteral("Old"), refusal };
    EXPECT_EQ(model.outcome(), packRefused);
    model.installSetup(game);
    const InstallOutcome installRefused { InstallOutcome::Kind::InstallFailed, QStringLiteral("Old"), refusal };
    EXPECT_EQ(model.outcome(), installRefused);
    EXPECT_TRUE(jobs.backgroundJobs.empty());

    const CliRun packed
        = tolvanpack(tree, { QStringLiteral("pack"), game, QStringLiteral("--name"), QStringLiteral("Old") });
    EXPECT_EQ(packed.code, 2);
    EXPECT_EQ(packed.err, QStringLiteral("tolvanpack: ") + statusText(packRefused) + QLatin1Char('\n'));
    const CliRun installed
        = tolvanpack(tree, { QStringLiteral("install"), game, QStringLiteral("--name"), QStringLiteral("Old") });
    EXPECT_EQ(installed.code, 2);
    EXPECT_TRUE(installed.err.endsWith(QStringLiteral("tolvanpack: ") + statusText(installRefused) + QLatin1Char('\n')))
        << installed.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop")));
}

// A file that is no Windows program is refused by the window, by pack() and by tolvanpack pack
// (exit 2) with one text, before anything is made; a file that begins as a program is not.
TEST(PackRefusal, AFileThatIsNoProgramIsRefusedEverywhereWithOneText)
{
    TestTree tree;
    Jobs jobs;
    struct Case {
        const char* file;
        QByteArray content;
        QString reason; // empty: not refused
    };
    const Case cases[] = {
        { "Empty.exe", {}, QStringLiteral("Empty.exe is empty (0 bytes), so it is no program") },
        { "Notes.exe", "Shopping list\n", QStringLiteral("Notes.exe is not a Windows program") },
        { "M.exe", "M", QStringLiteral("M.exe is not a Windows program") },
        { "Game.exe", "MZ", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = TestTree::writeFile(tree.base() + QLatin1Char('/') + QLatin1String(c.file), c.content);
        const std::optional<Failure> refusal
            = packRefusal(tree.paths(), planPack(path, PackScope::Auto, QString(), false));
        EXPECT_EQ(refusal.has_value(), !c.reason.isEmpty());
        if (c.reason.isEmpty())
            continue;
        EXPECT_EQ(*refusal, (Failure { FailureKind::Refused, c.reason }));
        // A folder holding only it is refused the same way.
        const QString folder = tree.base() + QStringLiteral("/folder-") + QLatin1String(c.file);
        TestTree::writeFile(folder + QLatin1Char('/') + QLatin1String(c.file), c.content);
        EXPECT_EQ(packRefusal(tree.paths(), planPack(folder, PackScope::Auto, QString(), false)), refusal);

        PackerModel model(jobs.services(tree.paths()));
        model.setExeURL(QUrl::fromLocalFile(path));
        model.pack();
        EXPECT_EQ(model.outcome(),
            (PackOutcome { PackOutcome::Kind::PackFailed, suggestedAppName(QLatin1String(c.file)), refusal }));
        EXPECT_TRUE(jobs.backgroundJobs.empty());

        const CliRun packed = tolvanpack(tree, { QStringLiteral("pack"), path });
        EXPECT_EQ(packed.code, 2);
        EXPECT_EQ(packed.err, QStringLiteral("tolvanpack: ") + statusText(model.outcome()) + QLatin1Char('\n'));
    }
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop")));
}

// Packs asked for while a job runs (the programs an install found, while the user's own pack
// still runs) wait for it: one job at a time, isPacking true from the first to the last, and an
// outcome for each.
TEST(PackJobs, PacksAskedForWhileOneRunsWaitTheirTurn)
{
    TestTree tree;
    Jobs jobs;
    const QString wine = TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
    const Services services = jobs.services(tree.paths());
    WineProvisioning provisioning(services);
    Packing packing(services, provisioning);
    QList<Outcome> reported;
    QObject::connect(&packing, &UseCase::reported, [&](const Outcome& outcome) { reported << outcome; });
    bool gap = false;
    QObject::connect(
        &packing, &UseCase::stateChanged, [&] { gap = gap || (!packing.isPacking() && reported.size() < 2); });

    packing.pack(TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ"), PackScope::Auto, QString());
    ASSERT_TRUE(packing.isPacking());
    ASSERT_EQ(jobs.backgroundJobs.size(), 1u);
    const QString other = TestTree::writeFile(tree.base() + QStringLiteral("/Other.exe"), "MZ");
    packing.packInTurn({ { PackRequest { tree.home(), other, QStringLiteral("Other"), wine, Mode::Classic },
        QStringLiteral("Other") } });
    EXPECT_EQ(jobs.backgroundJobs.size(), 1u) << "a second job started while one runs";
    EXPECT_EQ(packing.addLauncher(QStringLiteral("/nowhere.app"), PrefixProgram {}),
        Result<>(failure(FailureKind::Refused, QStringLiteral("a pack is running"))));

    jobs.runAll();
    EXPECT_FALSE(gap) << "isPacking turned false between the two jobs";
    EXPECT_FALSE(packing.isPacking());
    EXPECT_EQ(reported,
        (QList<Outcome> { PackOutcome { PackOutcome::Kind::Packed, QStringLiteral("Game") },
            PackOutcome { PackOutcome::Kind::Packed, QStringLiteral("Other") } }));
    for (const char* name : { "Game", "Other" })
        EXPECT_TRUE(
            QFileInfo(tree.home() + QStringLiteral("/Desktop/") + QLatin1String(name) + QStringLiteral(".app")).isDir())
            << name;
}

namespace {

// A pack use case over a temporary home, whose jobs are never run: what it reads of the disk is
// asked of it directly.
struct PackingAtHome {
    TestTree tree;
    Jobs jobs;
    Services services = jobs.services(tree.paths());
    WineProvisioning provisioning { services };
    Packing packing { services, provisioning };
};

// Packs Game.app, then Other.app, each with its jobs run to the end.
void packGameAndOther(Packing& packing, Jobs& jobs, const TestTree& tree, const QString& wine)
{
    for (const char* name : { "Game", "Other" }) {
        const QString program
            = TestTree::writeFile(tree.base() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".exe"), "MZ");
        packing.packInTurn({ { PackRequest { tree.home(), program, QLatin1String(name), wine, Mode::Classic },
            QLatin1String(name) } });
        jobs.runAll();
    }
}

} // namespace

// What the window shows before a pack (a Whole preview) looks further than what tolvanpack pack
// warns from (a Quick one, which is what the pack itself plans): the folder's size, whether a
// file is a setup program, a folder that can never be packed refused before it is walked, and
// the name the app would take.
TEST(PackPreview, AWholePreviewLooksFurtherThanAQuickOne)
{
    PackingAtHome at;
    const TestTree& tree = at.tree;
    const Packing& packing = at.packing;
    const QString folder = tree.base() + QStringLiteral("/Sketch Tools");
    TestTree::writeFile(folder + QStringLiteral("/Sketcher.exe"), smallWindowsProgram());
    TestTree::writeFile(folder + QStringLiteral("/data/brushes.dat"), QByteArray(3000, 'b'));
    QByteArray setup = smallWindowsProgram();
    setup.append(QByteArray(512 - setup.size() % 512, '\0'));
    setup.append(QByteArray::fromHex("efbeadde") + "NullsoftInst" + QByteArray(64, '\0'));
    const QString setupFile = TestTree::writeFile(tree.base() + QStringLiteral("/SketchpadSetup.exe"), setup);
    // The home folder holds the Desktop: it can never be packed, and it holds a program.
    TestTree::writeFile(tree.home() + QStringLiteral("/Games/Game.exe"), smallWindowsProgram());

    const PackPreview quickFolder = packing.preview(folder, PackScope::Auto, QString(), PreviewDepth::Quick);
    const PackPreview wholeFolder = packing.preview(folder, PackScope::Auto, QString(), PreviewDepth::Whole);
    for (const PackPreview* each : { &quickFolder, &wholeFolder }) {
        EXPECT_EQ(each->plan.programPath, folder + QStringLiteral("/Sketcher.exe"));
        EXPECT_TRUE(each->plan.withFolder);
    }
    EXPECT_EQ(quickFolder.plan.size.files, 0) << "a Quick preview measures nothing";
    EXPECT_EQ(wholeFolder.plan.size.files, 2);
    EXPECT_EQ(wholeFolder.plan.size.bytes, smallWindowsProgram().size() + 3000);
    EXPECT_EQ(quickFolder.suggestedName, QString());
    EXPECT_EQ(wholeFolder.suggestedName, QStringLiteral("Sketcher")) << "a program with no product name";

    EXPECT_EQ(
        packing.preview(setupFile, PackScope::Auto, QString(), PreviewDepth::Quick).plan.setupKind, SetupKind::None);
    const PackPreview wholeSetup = packing.preview(setupFile, PackScope::Auto, QString(), PreviewDepth::Whole);
    EXPECT_EQ(wholeSetup.plan.setupKind, SetupKind::Nsis);
    EXPECT_EQ(wholeSetup.suggestedName, QStringLiteral("Sketchpad")) << "named for what it installs";

    const PackPreview wholeHome = packing.preview(tree.home(), PackScope::Auto, QString(), PreviewDepth::Whole);
    ASSERT_TRUE(wholeHome.plan.refused);
    EXPECT_EQ(wholeHome.plan.refused->reason, QStringLiteral("the chosen folder holds the Desktop"));
    EXPECT_TRUE(wholeHome.plan.programs.isEmpty()) << "walked although refused";
    const PackPreview quickHome = packing.preview(tree.home(), PackScope::Auto, QString(), PreviewDepth::Quick);
    EXPECT_FALSE(quickHome.plan.refused) << "the pack itself refuses it, with its own checks";
    EXPECT_EQ(quickHome.plan.programs, QStringList { QStringLiteral("Games/Game.exe") });
}

// A new launcher's name: refused for whatever holds it on the Desktop, a link to nothing or a
// FIFO too (looked at, never opened), under the name the pack would use; the suggested name counts
// up past the names taken.
TEST(LauncherNames, ATakenNameIsRefusedWhateverHoldsItAndTheSuggestionCountsPast)
{
    PackingAtHome at;
    const TestTree& tree = at.tree;
    const Packing& packing = at.packing;
    const QString desktop = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    struct Case {
        const char* what;
        QString asked; // the name typed
        QString held; // what the Desktop holds under the bundle name, or nothing
        std::function<void(const QString& path)> make;
    };
    const auto folder = [](const QString& path) { TestTree::makeDir(path + QStringLiteral("/Contents")); };
    const Case cases[] = {
        { "free", QStringLiteral("Editor"), QString(), {} },
        { "a bundle", QStringLiteral("Editor"), QStringLiteral("Editor.app"), folder },
        { "a plain file", QStringLiteral("Editor"), QStringLiteral("Editor.app"),
            [](const QString& path) { TestTree::writeFile(path, "not a bundle"); } },
        { "a link to nothing", QStringLiteral("Editor"), QStringLiteral("Editor.app"),
            [](const QString& path) { ASSERT_EQ(::symlink("/nonexistent", encodeFsName(path).constData()), 0); } },
        { "a FIFO", QStringLiteral("Editor"), QStringLiteral("Editor.app"),
            [](const QString& path) { ASSERT_EQ(::mkfifo(encodeFsName(path).constData(), 0600), 0); } },
        { "a slash, as the pack names it", QStringLiteral("Level/Editor"), QStringLiteral("Level-Editor.app"), folder },
        { "beyond ASCII", QStringLiteral("Игра – É’s"), QStringLiteral("Игра – É’s.app"), folder },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(desktop).removeRecursively();
        TestTree::makeDir(desktop);
        if (c.make)
            c.make(desktop + QLatin1Char('/') + c.held);
        const std::optional<Failure> refused = packing.launcherNameRefusal(c.asked);
        if (c.held.isEmpty()) {
            EXPECT_FALSE(refused) << refused->reason.toStdString();
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind, FailureKind::Refused);
        EXPECT_EQ(refused->reason,
            c.held + QStringLiteral(" is on the Desktop already: choose another name for the new app"));
    }

    QDir(desktop).removeRecursively();
    const QString suite = TestTree::makeDir(desktop + QStringLiteral("/Suite.app"));
    PrefixProgram game;
    game.name = QStringLiteral("Game");
    EXPECT_EQ(packing.launcherNameFor(suite, game), QStringLiteral("Suite - Game"));
    for (const char* taken : { "Suite - Game.app", "Suite - Game 2.app" })
        TestTree::makeDir(desktop + QLatin1Char('/') + QLatin1String(taken));
    EXPECT_EQ(packing.launcherNameFor(suite, game), QStringLiteral("Suite - Game 3"));
}

// After a pack of a folder failed, its programs are offered to choose from only when it failed
// because several stood level, and a folder that can never be packed is not walked for them.
TEST(PackPreview, ProgramsToChooseFromOnlyWhenSeveralStoodLevel)
{
    PackingAtHome at;
    const TestTree& tree = at.tree;
    const Packing& packing = at.packing;
    const QString folder = tree.base() + QStringLiteral("/Suite");
    for (const char* name : { "Paint.exe", "Draw.exe", "bin/Sketch.exe" })
        TestTree::writeFile(folder + QLatin1Char('/') + QLatin1String(name), smallWindowsProgram());
    const std::optional<Failure> several
        = packing.preview(folder, PackScope::Auto, QString(), PreviewDepth::Quick).plan.problem;
    ASSERT_TRUE(several);
    EXPECT_EQ(packing.programChoices(folder, *several),
        (QStringList { QStringLiteral("Draw.exe"), QStringLiteral("Paint.exe"), QStringLiteral("bin/Sketch.exe") }));
    EXPECT_EQ(
        packing.programChoices(folder, Failure { FailureKind::DiskFull, QStringLiteral("no room") }), QStringList());

    const QString lone = tree.base() + QStringLiteral("/Lone");
    TestTree::writeFile(lone + QStringLiteral("/Only.exe"), smallWindowsProgram());
    EXPECT_EQ(packing.programChoices(lone, *several), QStringList());

    // The home folder holds the Desktop; the same programs in it are not looked for.
    for (const char* name : { "Paint.exe", "Draw.exe" })
        TestTree::writeFile(tree.home() + QLatin1Char('/') + QLatin1String(name), smallWindowsProgram());
    const std::optional<Failure> severalAtHome
        = packing.preview(tree.home(), PackScope::Auto, QString(), PreviewDepth::Quick).plan.problem;
    ASSERT_TRUE(severalAtHome);
    ASSERT_TRUE(packing.folderRefusal(tree.home()));
    EXPECT_EQ(packing.programChoices(tree.home(), *severalAtHome), QStringList());
}

// After a pack the new app's prefix is made ahead in the background (its Wine's template first when
// needed), without a word in the status; an app sharing an installed program's prefix asks
// nothing; a use case that goes first gives it up.
TEST(PackJobs, AfterAPackTheNewAppsPrefixIsMadeAheadInTheBackground)
{
    TestTree tree;
    Jobs jobs;
    const QString wine = TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
    Services services = jobs.services(tree.paths());
    QStringList asked;
    services.preparePrefixAhead = [&](const QString& winePath, const QString& appName, const QString& bundlePath,
                                      const QString& prefix, const std::atomic<bool>* stop) {
        asked << QStringList { winePath, appName, bundlePath, prefix }.join(QLatin1Char('|'));
        EXPECT_TRUE(stop && !*stop);
        return AheadResult { true, std::nullopt, std::nullopt };
    };
    const auto expected = [&](const char* name) {
        return QStringList { wine, QLatin1String(name),
            tree.home() + QStringLiteral("/Desktop/") + QLatin1String(name) + QStringLiteral(".app"),
            bundleLocation(tree.home(), QLatin1String(name)).prefix }
            .join(QLatin1Char('|'));
    };
    {
        WineProvisioning provisioning(services);
        Packing packing(services, provisioning);
        QList<Outcome> reported;
        QObject::connect(&packing, &UseCase::reported, [&](const Outcome& outcome) { reported << outcome; });
        packGameAndOther(packing, jobs, tree, wine);
        EXPECT_EQ(asked, (QStringList { expected("Game"), expected("Other") }));
        EXPECT_EQ(reported,
            (QList<Outcome> { PackOutcome { PackOutcome::Kind::Packed, QStringLiteral("Game") },
                PackOutcome { PackOutcome::Kind::Packed, QStringLiteral("Other") } }));

        // A launcher of a program installed in Game's prefix: that prefix is made already.
        PrefixProgram installed;
        installed.name = QStringLiteral("Tool");
        installed.path = bundleLocation(tree.home(), QStringLiteral("Game")).prefix
            + QStringLiteral("/drive_c/Program Files/Tool/tool.exe");
        packing.packInTurn(
            { { installedProgramRequest(tree.home(), bundleLocation(tree.home(), QStringLiteral("Game")).prefix, wine,
                    Mode::Classic, installed, QStringLiteral("Game - Tool")),
                QStringLiteral("Game - Tool") } });
        jobs.runAll();
        EXPECT_EQ(asked.size(), 2);

        // The use case goes before the job runs.
        const QString program = TestTree::writeFile(tree.base() + QStringLiteral("/Third.exe"), "MZ");
        packing.packInTurn({ { PackRequest { tree.home(), program, QStringLiteral("Third"), wine, Mode::Classic },
            QStringLiteral("Third") } });
        ASSERT_EQ(jobs.backgroundJobs.size(), 1u);
        jobs.runFirst();
        EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/Desktop/Third.app")).isDir());
        ASSERT_EQ(jobs.backgroundJobs.size(), 1u); // the prefix's, not run yet
    }
    // Whatever was left to run of it finds it given up.
    jobs.runAll();
    EXPECT_EQ(asked.size(), 2);
}

// A window that quits while a prefix is being made ahead stops the making and waits for it to
// clean up, so that it is not cut off half-way when the process ends.
TEST(PackJobs, QuittingStopsAMakingUnderWayAndWaitsForIt)
{
    TestTree tree;
    Jobs jobs;
    const QString wine = TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
    Services services = jobs.services(tree.paths());
    std::atomic<bool> began { false };
    std::atomic<bool> cleanedUp { false };
    services.preparePrefixAhead = [&](const QString&, const QString&, const QString&, const QString&,
                                      const std::atomic<bool>* stop) {
        began = true;
        while (!*stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Ending Wine and removing the staging folder take a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cleanedUp = true;
        return AheadResult { false, std::nullopt, Failure { FailureKind::Interrupted, QStringLiteral("stopped") } };
    };
    std::thread making;
    {
        WineProvisioning provisioning(services);
        Packing packing(services, provisioning);
        const QString program = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
        packing.packInTurn({ { PackRequest { tree.home(), program, QStringLiteral("Game"), wine, Mode::Classic },
            QStringLiteral("Game") } });
        ASSERT_EQ(jobs.backgroundJobs.size(), 1u);
        jobs.runFirst();
        // The pack's job is done; the making runs on a thread of its own, as in the window.
        ASSERT_EQ(jobs.backgroundJobs.size(), 1u);
        making = std::thread(std::move(jobs.backgroundJobs.front()));
        jobs.backgroundJobs.pop_front();
        while (!began)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(cleanedUp) << "the window went before the making had cleaned up";
    making.join();
}

// What the background making could not do is said in the status line: a template once for its
// Wine (every new app would say the same), this app's copy each time, a stop never.
TEST(PackJobs, WhatTheBackgroundMakingCouldNotDoIsSaid)
{
    const Failure broken { FailureKind::Io, QStringLiteral("Wine did not make a prefix") };
    const Failure full { FailureKind::DiskFull, QStringLiteral("the disk is full") };
    const Failure stopped { FailureKind::Interrupted, QStringLiteral("preparing Windows was stopped") };
    struct Case {
        const char* what;
        AheadResult result;
        QStringList statuses; // after the two packs, Game then Other
    };
    const QString newApps = QStringLiteral(
        "Could not prepare Windows for new apps: Wine did not make a prefix. Their first starts will be slower, as "
        "Wine sets up each one itself");
    const Case cases[] = {
        { "made", AheadResult { true, std::nullopt, std::nullopt },
            { QStringLiteral("Packed Game.app on Desktop!"), QStringLiteral("Packed Other.app on Desktop!") } },
        { "the template failed", AheadResult { false, broken, std::nullopt },
            { QStringLiteral("Packed Game.app on Desktop!"), newApps,
                QStringLiteral("Packed Other.app on Desktop!") } },
        { "the copy failed", AheadResult { false, std::nullopt, full },
            { QStringLiteral("Packed Game.app on Desktop!"),
                QStringLiteral("Could not prepare Windows for Game: the disk is full. Its first start will be slower, "
                               "as Wine sets it up itself"),
                QStringLiteral("Packed Other.app on Desktop!"),
                QStringLiteral("Could not prepare Windows for Other: the disk is full. Its first start will be "
                               "slower, as Wine sets it up itself") } },
        { "stopped", AheadResult { false, stopped, std::nullopt },
            { QStringLiteral("Packed Game.app on Desktop!"), QStringLiteral("Packed Other.app on Desktop!") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree;
        Jobs jobs;
        const QString wine = TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
        Services services = jobs.services(tree.paths());
        services.preparePrefixAhead = [&](const QString&, const QString&, const QString&, const QString&,
                                          const std::atomic<bool>*) { return c.result; };
        WineProvisioning provisioning(services);
        Packing packing(services, provisioning);
        QStringList statuses;
        QList<Outcome> last;
        QObject::connect(&packing, &UseCase::reported, [&](const Outcome& outcome) {
            statuses << statusText(outcome);
            last = { outcome };
        });
        packGameAndOther(packing, jobs, tree, wine);
        EXPECT_EQ(statuses, c.statuses);
        // Shown as a warning, as every failure is.
        ASSERT_EQ(last.size(), 1);
        EXPECT_EQ(last.first().failed(), statuses.last().startsWith(QStringLiteral("Could not")));
    }
}

// A stand-in Wine whose wineboot makes nothing, behind the services the window uses: what failed
// reaches the status line, and no half-made template or prefix is left.
TEST(PackJobs, AWineThatCannotMakeATemplateIsSaidInTheStatus)
{
    TestTree tree;
    Jobs jobs;
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wine"),
        "#!/bin/sh\n[ \"$1\" = --version ] && echo wine-9.9-broken\nexit 0\n", 0755);
    TestTree::writeFile(tree.base() + QStringLiteral("/wine/bin/wineserver"), "#!/bin/sh\nexit 0\n", 0755);
    Services services = jobs.services(tree.paths());
    const Paths paths = tree.paths();
    services.preparePrefixAhead = [paths](const QString& winePath, const QString& appName, const QString& bundlePath,
                                      const QString& prefix, const std::atomic<bool>* stop) {
        return makePrefixAhead(paths, winePath, appName, bundlePath, prefix, AheadCosts { true, true }, {}, stop);
    };
    WineProvisioning provisioning(services);
    Packing packing(services, provisioning);
    QList<Outcome> reported;
    QObject::connect(&packing, &UseCase::reported, [&](const Outcome& outcome) { reported << outcome; });
    const QString program = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    packing.packInTurn({ { PackRequest { tree.home(), program, QStringLiteral("Game"), wine, Mode::Classic },
        QStringLiteral("Game") } });
    jobs.runAll();
    ASSERT_EQ(reported.size(), 2);
    EXPECT_EQ(reported.at(0), (PackOutcome { PackOutcome::Kind::Packed, QStringLiteral("Game") }));
    EXPECT_TRUE(reported.at(1).is(PrefixOutcome::Kind::WindowsNotPrepared));
    EXPECT_TRUE(statusText(reported.at(1)).contains(QStringLiteral("Wine did not make a prefix")))
        << statusText(reported.at(1)).toStdString();
    EXPECT_TRUE(statusText(reported.at(1)).contains(QStringLiteral("first starts will be slower")));
    const QString prefix = bundleLocation(tree.home(), QStringLiteral("Game")).prefix;
    EXPECT_TRUE(QFileInfo(prefix).isDir());
    EXPECT_TRUE(QDir(prefix).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        << "the app's first start makes it, as before";
    for (const QString& name :
        QDir(templatesDir(paths)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_TRUE(name == QStringLiteral(".lock") || name.startsWith(QStringLiteral(".failed-")))
            << name.toStdString();
}

// The programs of an install that get an app: the named ones (in the order named, a target
// outside the prefix too), all inside the prefix, or the first inside it.
TEST(Installing, SelectedPrograms)
{
    const auto program = [](const char* name, bool outside = false, bool missing = false) {
        PrefixProgram p;
        p.name = QLatin1String(name);
        p.path = QStringLiteral("/prefix/") + p.name + QStringLiteral(".exe");
        p.outside = outside;
        p.missing = missing;
        return p;
    };
    const QList<PrefixProgram> found { program("Viewer", false, true), program("Launcher", true), program("Game"),
        program("Editor") };
    const auto names = [](const QList<PrefixProgram>& programs) {
        QStringList all;
        for (const PrefixProgram& p : programs)
            all << p.name;
        return all;
    };
    struct Case {
        const char* what;
        InstallSelection selection;
        QStringList expected;
    };
    const QList<Case> cases {
        { "none asked for", {}, { QStringLiteral("Game") } },
        { "all", { {}, true }, { QStringLiteral("Game"), QStringLiteral("Editor") } },
        { "named", { { QStringLiteral("editor"), QStringLiteral("Launcher") }, false },
            { QStringLiteral("Editor"), QStringLiteral("Launcher") } },
        { "named, not found", { { QStringLiteral("Nothing") }, false }, {} },
        { "named, its file missing", { { QStringLiteral("Viewer"), QStringLiteral("Game") }, false },
            { QStringLiteral("Game") } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(selectedPrograms(found, c.selection)), c.expected) << c.what;
    QStringList unknown;
    (void)selectedPrograms(
        found, { { QStringLiteral("Nothing"), QStringLiteral("Viewer"), QStringLiteral("game") }, false }, &unknown);
    EXPECT_EQ(unknown, QStringList({ QStringLiteral("Nothing"), QStringLiteral("Viewer") }));
}

// The name an install gives its app when the user gives none: never "...Setup".
TEST(Installing, DefaultNameIsTheProductNotTheSetup)
{
    TestTree tree;
    struct Case {
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        { "SketchpadSetup.exe", "Sketchpad" },
        { "Sketchpad Setup.exe", "Sketchpad" },
        { "setup_tool.exe", "tool" },
        { "Tool-Installer.msi", "Tool" },
        { "Installation Manager.exe", "Installation Manager" },
        { "setup.exe", "setup" },
        { "Game.exe", "Game" },
        { "Tom\u2019s Game \u2013 \u00c9dition Setup.exe", "Tom\u2019s Game \u2013 \u00c9dition" },
    };
    for (const Case& c : cases) {
        const QString file = TestTree::writeFile(tree.base() + QLatin1Char('/') + QString::fromUtf8(c.file), "MZ");
        EXPECT_EQ(defaultInstallName(file), QString::fromUtf8(c.expected)) << c.file;
    }
}

// A packed app whose first start was stopped while Wine began its prefix is started from the
// Library and by tolvanpack launch (as its menu entry starts it) through the one Launching: the
// half-made prefix is set aside to the trash before Wine is let into it, then the run starts.
TEST(Launching, BothFrontEndsSetAHalfMadePrefixAsideBeforeTheRun)
{
    // The trash of the test's home, not the one of whoever runs the tests.
    qunsetenv("XDG_DATA_HOME");
    TestTree tree;
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ");
    const QString wine = TestTree::writeFile(tree.base() + QStringLiteral("/wine"), "#!/bin/sh\nexit 0\n", 0755);
    const Result<QString> bundle = writeBundle(PackRequest { tree.home(), exe, QStringLiteral("Game"), wine });
    ASSERT_TRUE(bundle) << bundle.error().reason.toStdString();
    const QString half
        = bundleLocation(tree.home(), QStringLiteral("Game")).prefix + QStringLiteral("/drive_c/windows/win.ini");
    const auto trashed = [&] {
        return QDir(tree.home() + QStringLiteral("/.local/share/Trash/files"))
            .entryList({ QStringLiteral("Game*") }, QDir::Dirs | QDir::NoDotAndDotDot)
            .size();
    };

    // The window's Library.
    TestTree::writeFile(half, "half");
    Jobs jobs;
    Services services = jobs.services(tree.paths());
    QStringList steps;
    services.preparePrefix
        = [&](const QString&, const QString&, const std::function<void()>&, const std::atomic<bool>*) {
              steps << (QFileInfo::exists(half) ? QStringLiteral("prepare over the half") : QStringLiteral("prepare"));
          };
    services.startRun = [&](const QString&, const QStringList&) -> Result<StartedRun> {
        steps << QStringLiteral("start");
        return failure(FailureKind::NotStarted, QStringLiteral("not in this test"));
    };
    PackerModel model(services);
    ASSERT_TRUE(model.openApp(QUrl::fromLocalFile(*bundle)));
    jobs.runAll();
    EXPECT_EQ(steps, (QStringList { QStringLiteral("prepare"), QStringLiteral("start") }));
    EXPECT_FALSE(QFileInfo::exists(half));
    EXPECT_EQ(trashed(), 1);

    // tolvanpack launch.
    TestTree::writeFile(half, "half");
    const CliRun launched = tolvanpack(tree, { QStringLiteral("launch"), QStringLiteral("Game") });
    EXPECT_EQ(launched.code, 0) << launched.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(half));
    EXPECT_EQ(trashed(), 2);
}

namespace {

// A runner whose bash cannot be started, or starts and makes what a step asks for.
class SteamRunner final : public ProcessRunner {
public:
    std::optional<Failure> cannotStart;
    QString makes; // a file the install command leaves behind
    Result<int> runBash(const QString&) override
    {
        if (cannotStart)
            return failure(*cannotStart);
        if (!makes.isEmpty())
            TestTree::writeFile(makes, "MZ");
        return 0;
    }
};

} // namespace

// Whether Steam has started is the core's word, which tolvanpack steam waits for and exits by:
// the launcher app opened, the Steam command under way, or steam.exe put into the bottle; and
// what could not be started says why in the status instead of being dropped.
TEST(SteamStart, StartedOnlyWhenSteamIsUnderWayAndAFailureToStartSaysWhy)
{
    const Failure noBash { FailureKind::NotStarted, QStringLiteral("bash is missing") };
    const Failure noOpen { FailureKind::NotStarted, QStringLiteral("no file manager could open it") };
    enum class Setup { LauncherApp, Bottle, Install };
    struct Case {
        const char* what;
        Setup setup;
        std::optional<Failure> bashFails;
        std::optional<Failure> openFails;
        SteamSetup::Start start;
        Outcome last;
    };
    const Case cases[] = {
        { "the launcher app opens", Setup::LauncherApp, std::nullopt, std::nullopt, SteamSetup::Start::Started,
            SteamOutcome { SteamOutcome::Kind::OpeningSteamApp } },
        { "the launcher app cannot be opened", Setup::LauncherApp, std::nullopt, noOpen, SteamSetup::Start::Failed,
            SteamOutcome { SteamOutcome::Kind::SteamStartFailed, QStringLiteral("Steam Tolvan"), noOpen } },
        { "Steam starts from the bottle", Setup::Bottle, std::nullopt, std::nullopt, SteamSetup::Start::Started,
            SteamOutcome { SteamOutcome::Kind::LaunchingSteam } },
        { "Steam's command cannot be started", Setup::Bottle, noBash, std::nullopt, SteamSetup::Start::Failed,
            SteamOutcome { SteamOutcome::Kind::SteamStartFailed, QStringLiteral("Steam"), noBash } },
        { "the installer puts steam.exe into the bottle", Setup::Install, std::nullopt, std::nullopt,
            SteamSetup::Start::Started, SteamOutcome { SteamOutcome::Kind::InstallingSteam } },
        { "the install command cannot be started", Setup::Install, noBash, std::nullopt, SteamSetup::Start::Failed,
            SteamOutcome { SteamOutcome::Kind::SteamInstallFailed, QString(), noBash } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTree tree;
        TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
        const Paths paths = tree.paths();
        const QString steamExe = steamExecutableIn(steamBottle(paths));
        if (c.setup == Setup::LauncherApp)
            TestTree::makeDir(steamLauncherApps(paths).first());
        if (c.setup == Setup::Bottle)
            TestTree::writeFile(steamExe, "MZ");
        Jobs jobs;
        Services services = jobs.services(paths);
        auto runner = std::make_shared<SteamRunner>();
        runner->cannotStart = c.bashFails;
        if (c.setup == Setup::Install)
            runner->makes = steamExe;
        services.runner = runner;
        services.openBundle = [&c](const QString&) -> Result<> {
            if (c.openFails)
                return failure(*c.openFails);
            return {};
        };
        UseCases useCases(services);
        SteamSetup& steam = useCases.steam();
        QList<Outcome> said;
        QObject::connect(&steam, &UseCase::reported, [&](const Outcome& outcome) { said << outcome; });
        EXPECT_EQ(steam.start(), SteamSetup::Start::None);
        steam.launchSteam();
        jobs.runAll();
        EXPECT_EQ(steam.start(), c.start);
        ASSERT_FALSE(said.isEmpty());
        EXPECT_EQ(said.last(), c.last);
    }
}

// A Wine download whose command could not be run at all keeps its reason to the status, where
// the window's download bar and tolvanpack show it, instead of failing without a word.
TEST(WineDownload, ACommandThatCannotRunSaysWhy)
{
    TestTree tree;
    Jobs jobs;
    Services services = jobs.services(tree.paths());
    services.settings.wineFallbackURL = QStringLiteral("https://example.invalid/wine.tar.xz");
    services.settings.wineArchiveSHA256 = QString(64, QLatin1Char('0'));
    auto runner = std::make_shared<SteamRunner>();
    const Failure noBash { FailureKind::NotStarted, QStringLiteral("bash is missing") };
    runner->cannotStart = noBash;
    services.runner = runner;
    PackerModel model(services);
    bool continued = false;
    model.ensureWineThen([&](const QString&) { continued = true; });
    EXPECT_TRUE(model.isBusy());
    jobs.runAll();
    EXPECT_FALSE(continued);
    EXPECT_FALSE(model.isBusy());
    EXPECT_EQ(model.outcome(), (WineOutcome { WineOutcome::Kind::WineDownloadFailed, QString(), noBash }));
}

// A bundle that cannot be marked as ours is not said to be added, by the window or by
// tolvanpack adopt, and the failure names the file that could not be written.
TEST(Adopting, ABundleThatCannotBeMarkedFailsNamingTheMarkerInBothFrontEnds)
{
    TestTree tree;
    Jobs jobs;
    TestTree::makeDir(tree.base() + QStringLiteral("/elsewhere/Bare.app/Contents"));
    const QString bundle = tree.base() + QStringLiteral("/elsewhere/Bare.app");
    const Failure why { FailureKind::Missing,
        Bundle(bundle).marker() + QStringLiteral(": a file or folder is missing") };

    PackerModel model(jobs.services(tree.paths()));
    model.adoptApp(bundle);
    EXPECT_EQ(model.outcome(), (LibraryOutcome { LibraryOutcome::Kind::AdoptFailed, QStringLiteral("Bare.app"), why }));
    EXPECT_EQ(model.status(), QStringLiteral("Could not add Bare.app to Library: ") + why.reason);

    const CliRun adopted = tolvanpack(tree, { QStringLiteral("adopt"), bundle });
    EXPECT_EQ(adopted.code, 1);
    EXPECT_EQ(adopted.out, QString());
    EXPECT_EQ(adopted.err,
        QStringLiteral("tolvanpack: could not adopt ") + bundle + QStringLiteral(": ") + why.reason
            + QLatin1Char('\n'));
    EXPECT_FALSE(QFileInfo::exists(bundle + QStringLiteral("/Contents/Resources")));
}
