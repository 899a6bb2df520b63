// The model: its initial values and change announcements, and pack() from the outside, with
// Wine found in a temporary root or "downloaded" by a runner of the test's own.

#include "packermodel.h"

#include "packer/bundleformat.h"

#include "support/jobqueues.h"
#include "support/mounts.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// A runner that records the commands and does what the test tells it instead of running bash.
class FakeRunner final : public ProcessRunner {
public:
    // Reports exit code 0 whatever the command, so to the caller each command looks like a
    // success. What the command would have left on disk has to come from action, which runs before
    // the result is returned, so a caller that checks for files afterwards finds them.
    Result<int> runBash(const QString& command) override
    {
        commands << command;
        if (action)
            action();
        return 0;
    }
    QStringList commands;
    // Empty unless a test sets it. It runs once for each command, not once for each test.
    std::function<void()> action;
};

// Everything the model reaches, under a temporary tree; posted and background jobs wait in
// queues until the test runs them, so it decides what happens in between.
struct Harness {
    // configure gets the finished services just before they are moved into the model. It is the
    // place to change settings, because the harness keeps no copy of them afterwards.
    explicit Harness(const std::function<void(Services&)>& configure = {})
    {
        // Held here as well as in the services, so a test can still set action once the model
        // exists.
        runner = std::make_shared<FakeRunner>();
        // The three callbacks capture this, so a Harness has to stay at the address where it was
        // built. A copy or a move would leave the model writing to the queues and the list of the
        // old object.
        Services services { tree.paths(), Settings {}, runner,
            [this](std::function<void()> job) { mainJobs.push_back(std::move(job)); },
            [this](std::function<void()> job) { backgroundJobs.push_back(std::move(job)); },
            [this](const QString& bundle) -> Result<> {
                opened << bundle;
                return {};
            } };
        if (configure)
            configure(services);
        model = std::make_unique<PackerModel>(std::move(services));
    }

    // Every status text the model shows from now on, each as it comes.
    std::shared_ptr<QStringList> recordStatuses()
    {
        // Shared between the caller and the slot, since the slot goes on filling the list after
        // this function has returned. The model is the connection's context too, so the connection
        // ends when the model does.
        auto statuses = std::make_shared<QStringList>();
        QObject::connect(
            model.get(), &PackerModel::changed, model.get(), [this, statuses, shown = model->status()]() mutable {
                // changed is sent for other values as well, so the text is compared with the last
                // one seen. With "Ready" on show, a new app name adds nothing here. A status
                // reported again with the same words adds nothing either, so tests that need to
                // see a repeat set another text in between.
                if (model->status() != shown)
                    *statuses << (shown = model->status());
            });
        return statuses;
    }
    // Puts an executable stub where the model looks for Wine, under the temporary root and not the
    // machine's own /usr. The returned path is the full one, root included, which is also what the
    // launcher is expected to name.
    QString installWine(const QString& where = QStringLiteral("/usr/bin/wine64"))
    {
        return TestTree::writeFile(tree.root() + where, "#!/bin/sh\n", 0755);
    }
    // The default content is just the two bytes "MZ" that begin a Windows executable. Files go to
    // a folder of their own, apart from the Desktop, so they never show up in desktop().
    QString exe(const QString& fileName = QStringLiteral("Game.exe"), const QByteArray& content = "MZ")
    {
        return TestTree::writeFile(tree.base() + QStringLiteral("/picked/") + fileName, content);
    }
    QString bundle(const QString& name) const
    {
        return tree.home() + QStringLiteral("/Desktop/") + name + QStringLiteral(".app");
    }
    // Hidden and system entries are listed too, so a temporary or half-written bundle left on the
    // Desktop makes a comparison with the expected names fail.
    QStringList desktop() const
    {
        return QDir(tree.home() + QStringLiteral("/Desktop"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }
    // pack() only queues its work, so tests call this before they look at the result. The
    // main-thread queue is passed along because background jobs report back through it.
    void runJobs() { runQueuedJobs(backgroundJobs, mainJobs); }

    // Members are destroyed in reverse order, so the model goes first, while the queues its
    // callbacks push to still exist, and the temporary tree goes last. Keep the tree at the top
    // and the model at the bottom.
    TestTree tree;
    std::shared_ptr<FakeRunner> runner;
    std::deque<std::function<void()>> mainJobs;
    std::deque<std::function<void()>> backgroundJobs;
    QStringList opened;
    std::unique_ptr<PackerModel> model;
};

// Lists paths, not contents, so two equal lists mean that nothing was added, removed or renamed,
// but not that no file was rewritten. Links are listed without being followed.
QStringList everythingUnder(const QString& folder)
{
    QStringList all;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next();
    // QDirIterator promises no order, and two listings can be compared only once both are sorted.
    all.sort();
    return all;
}

} // namespace

// Every outcome's status text, word for word, and whether front ends count it as a failure.
TEST(Outcome, StatusTextsAndFailures)
{
    const Failure full { FailureKind::DiskFull, QStringLiteral("the disk is full") };
    struct Case {
        Outcome outcome;
        QString text;
        bool failed;
    };
    // Pack outcomes carry the bare name and the text adds ".app", while library outcomes carry the
    // whole file name: "Big" becomes "Big.app", but "Tool.app" stays as it is. The name " My Game
    // " keeps its spaces, which is why two spaces follow "Packed" in its text.
    const Case cases[] = {
        { Outcome {}, QStringLiteral("Ready"), false },
        { GeneralOutcome { GeneralOutcome::Kind::Note, QStringLiteral("Anything") }, QStringLiteral("Anything"),
            false },
        { PackOutcome { PackOutcome::Kind::NothingChosen }, QStringLiteral("Choose an .exe file first"), true },
        { WineOutcome { WineOutcome::Kind::NoWine },
            QStringLiteral("No Wine found: install Wine with your package manager"), true },
        { WineOutcome { WineOutcome::Kind::DownloadingWine },
            QStringLiteral("Downloading Wine runtime (first time only)..."), false },
        { WineOutcome { WineOutcome::Kind::WineInstalled }, QStringLiteral("Wine installed!"), false },
        { WineOutcome { WineOutcome::Kind::WineDownloadFailed }, QStringLiteral("Wine download failed"), true },
        { PackOutcome { PackOutcome::Kind::Packed, QStringLiteral(" My Game ") },
            QStringLiteral("Packed  My Game .app on Desktop!"), false },
        { PackOutcome { PackOutcome::Kind::PackFailed, QStringLiteral("Big"), full },
            QStringLiteral("Could not pack Big.app: the disk is full"), true },
        { SteamOutcome { SteamOutcome::Kind::OpeningSteamApp },
            QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)..."), false },
        { SteamOutcome { SteamOutcome::Kind::LaunchingSteam }, QStringLiteral("Launching Steam (DX12 MetalFX)..."),
            false },
        { SteamOutcome { SteamOutcome::Kind::InstallingSteam }, QStringLiteral("Installing Steam (DX12 MetalFX)..."),
            false },
        { SteamOutcome { SteamOutcome::Kind::SteamInstallFailed }, QStringLiteral("Steam installation failed"), true },
        { LibraryOutcome { LibraryOutcome::Kind::Adopted, QStringLiteral("Tool.app") },
            QStringLiteral("Added Tool.app to Library!"), false },
        { LibraryOutcome { LibraryOutcome::Kind::AdoptFailed, QStringLiteral("Tool.app"),
              Failure { FailureKind::Interrupted, QStringLiteral("the app is being changed") } },
            QStringLiteral("Could not add Tool.app to Library: the app is being changed"), true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(statusText(c.outcome), c.text);
        // A failed comparison of two bools does not tell which row it was, so the text is added to
        // the message.
        EXPECT_EQ(c.outcome.failed(), c.failed) << c.text.toStdString();
    }
}

// The model's status is always its outcome's text; a text set directly is a note, so a rewording
// can never make an outcome look like another.
TEST(PackerModel, StatusFollowsTheOutcome)
{
    Harness h;
    h.model->report(PackOutcome {
        PackOutcome::Kind::PackFailed, QStringLiteral("G"), Failure { FailureKind::Refused, QStringLiteral("no") } });
    EXPECT_EQ(h.model->status(), QStringLiteral("Could not pack G.app: no"));
    EXPECT_EQ(h.model->outcome().failure()->kind, FailureKind::Refused);
    // These are the very words of a successful pack, yet the outcome has to become a plain note,
    // and the failure reported before it has to be gone.
    h.model->setStatus(QStringLiteral("Packed G.app on Desktop!"));
    EXPECT_TRUE(h.model->outcome().is(GeneralOutcome::Kind::Note));
    EXPECT_FALSE(h.model->outcome().failed());
}

// A pack made while a tab that packs nothing is selected (it completes after the user moved on)
// packs in DX12 Metal; the packing tabs pack in their own mode.
TEST(PackerModel, EachTabPacksInOneMode)
{
    const std::pair<Tab, Mode> cases[] = {
        { Tab::Classic, Mode::Classic },
        { Tab::Dx12Metal, Mode::Dx12Metal },
        { Tab::SteamOnline, Mode::Dx12Metal },
        { Tab::Library, Mode::Dx12Metal },
    };
    for (const auto& [tab, mode] : cases) {
        EXPECT_EQ(packingMode(tab), mode) << static_cast<int>(tab);
        // Ties the answer to the order of the enum: the packing tabs have the values 0 and 1, the
        // others 2 and up. A tab inserted before them, or a third packing tab, needs this line
        // changed as well.
        EXPECT_EQ(isPackingTab(tab), static_cast<int>(tab) < 2) << static_cast<int>(tab);
    }
}

TEST(PackerModel, StartsWithTheInitialValues)
{
    Harness h;
    EXPECT_TRUE(h.model->exeURL().isEmpty());
    EXPECT_EQ(h.model->appName(), QString());
    // The announcement test below builds on this start value: its first mode step sets DX12 Metal
    // and expects no signal.
    EXPECT_EQ(h.model->mode(), Tab::Dx12Metal);
    EXPECT_EQ(h.model->status(), QStringLiteral("Ready"));
    EXPECT_TRUE(h.model->outcome().is(GeneralOutcome::Kind::Ready));
    EXPECT_FALSE(h.model->isBusy());
    EXPECT_FALSE(h.model->hoverTab().has_value());
    EXPECT_FALSE(h.model->hoverDrop());
    EXPECT_FALSE(h.model->hoverBtn());
}

// One announcement per new value, none for the value already held, and observers that read the
// model when told see the new value.
TEST(PackerModel, AnnouncesEachNewValueOnce)
{
    Harness h;
    PackerModel& m = *h.model;
    // One assignment, a check that the model now holds the value, and how many changed signals the
    // assignment may send.
    struct Step {
        const char* what;
        std::function<void()> assign;
        std::function<bool()> holds;
        int announcements;
    };
    const QUrl url = QUrl::fromLocalFile(QStringLiteral("/tmp/Game.exe"));
    // The steps share one model and run in order, each starting from what the one before left, so
    // they can't be reordered freely. hoverTab goes from 2 to 0 to none: tab 0 is a real value and
    // must not be taken for "no tab", so both moves are announced.
    const Step steps[] = {
        { "exeURL new", [&] { m.setExeURL(url); }, [&] { return m.exeURL() == url; }, 1 },
        { "exeURL same", [&] { m.setExeURL(url); }, [&] { return m.exeURL() == url; }, 0 },
        { "appName new", [&] { m.setAppName(QStringLiteral("Game")); },
            [&] { return m.appName() == QStringLiteral("Game"); }, 1 },
        { "appName same", [&] { m.setAppName(QStringLiteral("Game")); },
            [&] { return m.appName() == QStringLiteral("Game"); }, 0 },
        { "mode same", [&] { m.setMode(Tab::Dx12Metal); }, [&] { return m.mode() == Tab::Dx12Metal; }, 0 },
        { "mode new", [&] { m.setMode(Tab::Classic); }, [&] { return m.mode() == Tab::Classic; }, 1 },
        { "status new", [&] { m.setStatus(QStringLiteral("x")); }, [&] { return m.status() == QStringLiteral("x"); },
            1 },
        { "status same", [&] { m.setStatus(QStringLiteral("x")); }, [&] { return m.status() == QStringLiteral("x"); },
            0 },
        { "hoverTab new", [&] { m.setHoverTab(2); }, [&] { return m.hoverTab() == 2; }, 1 },
        { "hoverTab 0", [&] { m.setHoverTab(0); }, [&] { return m.hoverTab() == 0; }, 1 },
        { "hoverTab none", [&] { m.setHoverTab(std::nullopt); }, [&] { return !m.hoverTab().has_value(); }, 1 },
        { "hoverTab none again", [&] { m.setHoverTab(std::nullopt); }, [&] { return !m.hoverTab().has_value(); }, 0 },
        { "hoverDrop new", [&] { m.setHoverDrop(true); }, [&] { return m.hoverDrop(); }, 1 },
        { "hoverDrop same", [&] { m.setHoverDrop(true); }, [&] { return m.hoverDrop(); }, 0 },
        { "hoverBtn new", [&] { m.setHoverBtn(true); }, [&] { return m.hoverBtn(); }, 1 },
        { "hoverBtn back", [&] { m.setHoverBtn(false); }, [&] { return !m.hoverBtn(); }, 1 },
    };
    for (const Step& step : steps) {
        int seen = 0;
        bool sawNewValue = true;
        // Connected afresh for each step so that the count starts at zero.
        const QMetaObject::Connection c = QObject::connect(&m, &PackerModel::changed, [&] {
            ++seen;
            // Asks for the value while the signal is being delivered. A setter that sent the
            // signal before storing the value would fail here, even though the check after the
            // step would pass. When no signal comes, the flag simply stays true.
            sawNewValue = sawNewValue && step.holds();
        });
        step.assign();
        // The slot refers to variables of this turn of the loop, so it has to be gone before they
        // are.
        QObject::disconnect(c);
        EXPECT_EQ(seen, step.announcements) << step.what;
        EXPECT_TRUE(step.holds()) << step.what;
        EXPECT_TRUE(sawNewValue) << step.what;
    }
}

TEST(PackerModel, PackWithNothingChosenTouchesNothing)
{
    Harness h;
    // Wine is there, so the missing executable is the only thing that can stop this pack.
    h.installWine();
    const QStringList before = everythingUnder(h.tree.base());
    QSignalSpy changes(h.model.get(), &PackerModel::changed);
    h.model->pack();
    EXPECT_EQ(h.model->status(), QStringLiteral("Choose an .exe file first"));
    // The one signal is the new status. A pack that briefly announced itself as busy and then gave
    // up would send more.
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(h.model->isBusy());
    // The refusal comes straight from pack(): neither queue has been run, and neither holds
    // anything.
    EXPECT_TRUE(h.backgroundJobs.empty());
    EXPECT_TRUE(h.mainJobs.empty());
    EXPECT_EQ(everythingUnder(h.tree.base()), before);
}

TEST(PackerModel, PackWritesTheBundleAndSaysSo)
{
    Harness h;
    const QString wine = h.installWine();
    // The space in the file name has to survive into the bundle and the launcher.
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Setup 1.exe"))));
    h.model->setAppName(QStringLiteral("My Game"));
    h.model->setMode(Tab::Classic);
    // Recording begins after the setters, so the list holds just what the pack itself shows.
    const std::shared_ptr<QStringList> statuses = h.recordStatuses();
    h.model->pack();
    h.runJobs();
    // With Wine already found there is no status in between: the text goes directly to the result.
    EXPECT_EQ(*statuses, QStringList { QStringLiteral("Packed My Game.app on Desktop!") });
    EXPECT_FALSE(h.model->isBusy());
    const QByteArray launcher
        = TestTree::readFile(h.bundle(QStringLiteral("My Game")) + QStringLiteral("/Contents/MacOS/launcher"));
    // Compared byte for byte with a script built from the expected paths, so a wrong prefix, Wine,
    // executable or mode shows up here. The executable named is the copy inside the bundle, not
    // the picked file.
    EXPECT_EQ(launcher,
        launcherScript(h.tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/My Game"),
            wine, h.bundle(QStringLiteral("My Game")) + QStringLiteral("/Contents/Resources/Setup 1.exe"),
            Mode::Classic));
    EXPECT_EQ(h.model->myApps(), QList<QUrl> { QUrl::fromLocalFile(h.bundle(QStringLiteral("My Game"))) });
}

// The name as the user typed it, through the rules, into the bundle, the prefix and the status.
TEST(PackerModel, BundleNamesInEveryPlace)
{
    struct Case {
        QString appName;
        QString bundleName;
    };
    // A name that is empty or only white space falls back to the executable's, so Game.exe gives
    // "Game". Other names keep their outer spaces. A slash, a control character and the dots of
    // "." and ".." each become a dash, so "AC/DC" ends up as "AC-DC.app" and can't point into
    // another folder. Characters that are special to a shell stay, since they are legal in a file
    // name.
    const Case cases[] = {
        { QString(), QStringLiteral("Game") },
        { QStringLiteral(" \n "), QStringLiteral("Game") },
        { QStringLiteral(" Spaced "), QStringLiteral(" Spaced ") },
        { QStringLiteral("AC/DC"), QStringLiteral("AC-DC") },
        { QStringLiteral("."), QStringLiteral("-") },
        { QStringLiteral(".."), QStringLiteral("--") },
        { QStringLiteral("bell") + QChar(0x07), QStringLiteral("bell-") },
        { QStringLiteral("a&b \"$`\\"), QStringLiteral("a&b \"$`\\") },
    };
    for (const Case& c : cases) {
        // A new tree for each case, so the Desktop can be expected to hold exactly one bundle.
        Harness h;
        h.installWine();
        h.model->setExeURL(QUrl::fromLocalFile(h.exe()));
        h.model->setAppName(c.appName);
        h.model->pack();
        h.runJobs();
        EXPECT_EQ(h.model->status(), QStringLiteral("Packed ") + c.bundleName + QStringLiteral(".app on Desktop!"))
            << c.appName.toStdString();
        EXPECT_EQ(h.desktop(), QStringList { c.bundleName + QStringLiteral(".app") }) << c.appName.toStdString();
        EXPECT_TRUE(QFileInfo(
            h.tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/") + c.bundleName)
                        .isDir())
            << c.appName.toStdString();
        // The name is escaped for XML here and nowhere else: the "&" in the last case would break
        // the property list if it were written as it is, while the folder names have to keep it.
        EXPECT_TRUE(TestTree::readFile(h.bundle(c.bundleName) + QStringLiteral("/Contents/Info.plist"))
                        .contains("<key>CFBundleName</key><string>" + escapeXml(c.bundleName).toUtf8() + "</string>"))
            << c.appName.toStdString();
    }
}

// When Wine has to be fetched first, the bundle is written later: with the name and mode of
// that moment, but the executable of the moment of the click.
void allowDownloads(Services& services)
{
    // Nothing is fetched from here: the harness's runner records the command and never starts
    // bash. The settings only have to be filled in for the model to try a download.
    services.settings.wineFallbackURL = QStringLiteral("https://127.0.0.1:9/wine.tar.xz");
    services.settings.wineArchiveSHA256 = QString(64, QLatin1Char('0'));
}

TEST(PackerModel, NameAndModeAreReadWhenTheBundleIsWritten)
{
    // No installWine() here, so the model finds no Wine and has to take the download path.
    Harness h(allowDownloads);
    const QString wine = h.tree.home()
        + QStringLiteral("/Library/Application Support/TolvanPacker/Wine Stable.app/"
                         "Contents/Resources/wine/bin/wine64");
    // Stands for the finished download: when the model runs its command, Wine appears in the place
    // it is expected in afterwards. Without this the command would report success and leave
    // nothing to find.
    h.runner->action = [&] { TestTree::writeFile(wine, "#!/bin/sh\n", 0755); };
    const QString first = h.exe(QStringLiteral("First.exe"), "MZ first");
    h.model->setExeURL(QUrl::fromLocalFile(first));
    h.model->setAppName(QStringLiteral("Before"));
    h.model->setMode(Tab::Classic);
    h.model->pack();
    // Everything below changes the model during the download, so the test is pointless unless the
    // model is waiting at this moment.
    ASSERT_TRUE(h.model->isBusy());
    EXPECT_TRUE(h.desktop().isEmpty());

    // From here the model holds other values than at the click. The name "After" has to win, but
    // the file packed has to be First.exe with its own content, although Second.exe is the one
    // selected by then.
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Second.exe"), "MZ second")));
    h.model->setAppName(QStringLiteral("After"));
    h.model->setMode(Tab::Dx12Metal);
    h.runJobs();

    EXPECT_FALSE(h.model->isBusy());
    EXPECT_EQ(h.model->status(), QStringLiteral("Packed After.app on Desktop!"));
    EXPECT_EQ(h.desktop(), QStringList { QStringLiteral("After.app") });
    EXPECT_EQ(TestTree::readFile(h.bundle(QStringLiteral("After")) + QStringLiteral("/Contents/Resources/First.exe")),
        QByteArray("MZ first"));
    const QByteArray launcher
        = TestTree::readFile(h.bundle(QStringLiteral("After")) + QStringLiteral("/Contents/MacOS/launcher"));
    EXPECT_TRUE(launcher.contains("WINEDEBUG=-all")) << launcher.constData();
    // Wine's path was looked up again after the download, since the file did not exist at the
    // click.
    EXPECT_TRUE(launcher.contains(QFile::encodeName(wine))) << launcher.constData();
}

TEST(PackerModel, AFailedPackSaysWhyAndNeverPacked)
{
    Harness h;
    h.installWine();
    h.model->setExeURL(QUrl::fromLocalFile(h.exe()));
    h.model->pack();
    h.runJobs();
    ASSERT_EQ(h.model->status(), QStringLiteral("Packed Game.app on Desktop!"));
    // The first pack succeeds on purpose, so that the failing one has an older bundle it could
    // damage.
    const QStringList bundleBefore = everythingUnder(h.bundle(QStringLiteral("Game")));

    // The model still holds the URL, so the loss comes to light in the pack and not when the file
    // is chosen.
    ASSERT_TRUE(QFile::remove(h.tree.base() + QStringLiteral("/picked/Game.exe")));
    const std::shared_ptr<QStringList> statuses = h.recordStatuses();
    h.model->pack();
    h.runJobs();
    EXPECT_EQ(*statuses, QStringList { QStringLiteral("Could not pack Game.app: the executable is gone") });
    EXPECT_EQ(everythingUnder(h.bundle(QStringLiteral("Game"))), bundleBefore);
    // The Desktop holds the older bundle and no remains of the failed one.
    EXPECT_EQ(h.desktop(), QStringList { QStringLiteral("Game.app") });
}

TEST(PackerModel, AFullDesktopSaysSo)
{
    Harness h;
    // Only the Desktop is small, so Wine and the picked file can be written as usual. Declared
    // after the harness, so it is destroyed before the tree that contains its mount point.
    ScopedTmpfs desktop(h.tree.home() + QStringLiteral("/Desktop"), 1 << 20);
    // Mounting needs rights that not every machine gives a test, so a refusal skips the test and
    // is not a failure.
    if (!desktop.mounted())
        GTEST_SKIP() << desktop.error().toStdString();
    h.installWine();
    // 2 + 2,097,152 bytes, about twice the 1,048,576 the Desktop holds, so the copy has to run out
    // of space part of the way through.
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Big.exe"), "MZ" + QByteArray(2 << 20, 'x'))));
    h.model->setAppName(QStringLiteral("Big Game"));
    h.model->pack();
    h.runJobs();
    EXPECT_EQ(h.model->status(), QStringLiteral("Could not pack Big Game.app: the disk is full"));
    // What was written before the space ran out has been removed again.
    EXPECT_TRUE(h.desktop().isEmpty());
}

TEST(PackerModel, ARepackFromInsideTheBundleOfTheSameNameWorks)
{
    Harness h;
    h.installWine();
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Game.exe"), "MZ keep")));
    h.model->pack();
    h.runJobs();
    // The source now lies inside the bundle that this pack replaces, so it has to be copied before
    // the older bundle goes.
    const QString inside = h.bundle(QStringLiteral("Game")) + QStringLiteral("/Contents/Resources/Game.exe");
    h.model->setExeURL(QUrl::fromLocalFile(inside));
    // The first pack left the very text expected below. Without this reset the check would pass
    // even if the second pack did nothing.
    h.model->setStatus(QStringLiteral("Ready"));
    h.model->pack();
    h.runJobs();
    EXPECT_EQ(h.model->status(), QStringLiteral("Packed Game.app on Desktop!"));
    EXPECT_EQ(TestTree::readFile(inside), QByteArray("MZ keep"));
}

TEST(PackerModel, OpenAppHandsTheBundlePathOn)
{
    Harness h;
    // The opener gets a plain local path with its space, not a URL with an encoded one. The result
    // is true because the harness's opener reports success.
    ASSERT_TRUE(h.model->openApp(QUrl::fromLocalFile(QStringLiteral("/x/My Game.app"))));
    EXPECT_EQ(h.opened, QStringList { QStringLiteral("/x/My Game.app") });
}

// The pack is one background job: pack() returns with the job queued and the window's state
// saying so; a second press meanwhile does nothing; the outcome, the post-pack signal and the end
// of the job come back on the main thread, "Packed" before the older bundle is gone.
TEST(PackerModel, PackRunsAsOneBackgroundJob)
{
    Harness h;
    h.installWine();
    h.model->setAppName(QStringLiteral("Game"));
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Old.exe"))));
    h.model->pack();
    h.runJobs();
    ASSERT_EQ(h.model->status(), QStringLiteral("Packed Game.app on Desktop!"));

    // Drops whatever the first pack may have left, so the loop below sees the posts of the second
    // pack alone.
    h.mainJobs.clear();
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("New.exe"), "MZ" + QByteArray(300, 'x'))));
    QList<std::pair<QString, QString>> packed;
    QObject::connect(h.model.get(), &PackerModel::packed, [&](const QString& path, const QString& name) {
        packed.append({ path, name });
    });
    h.model->pack();
    EXPECT_TRUE(h.model->isPacking());
    // Zero and no value differ: zero is a bar at its start, no value means that there is no
    // percentage to show.
    EXPECT_EQ(h.model->packProgress(), std::optional<int>(0));
    // Starting a pack leaves the status alone, so the text of the pack before is still on show.
    EXPECT_EQ(h.model->status(), QStringLiteral("Packed Game.app on Desktop!"));
    ASSERT_EQ(h.backgroundJobs.size(), 1u);
    // Nothing on disk changes until the job runs.
    EXPECT_TRUE(QFileInfo::exists(h.bundle(QStringLiteral("Game")) + QStringLiteral("/Contents/Resources/Old.exe")));

    // Takes the old "Packed" text away, so that the loop below can tell when the new one arrives.
    // It also shows that the second press leaves the status untouched.
    h.model->setStatus(QStringLiteral("Ready"));
    h.model->pack();
    EXPECT_EQ(h.backgroundJobs.size(), 1u) << "a second press started another job";
    EXPECT_EQ(h.model->status(), QStringLiteral("Ready"));

    // Run by hand and not through runJobs(), so that its posts stay in the main queue, where they
    // can be run one at a time. The job is taken out of the queue before it is called.
    auto job = std::move(h.backgroundJobs.front());
    h.backgroundJobs.pop_front();
    job();
    // Run the main-thread posts one by one, looking at the state after each.
    bool sawPackedWhilePacking = false;
    while (!h.mainJobs.empty()) {
        auto post = std::move(h.mainJobs.front());
        h.mainJobs.pop_front();
        post();
        // The moment looked for is when the outcome is already on show and the job has not ended.
        // By then the progress has no value, as what remains is the older bundle's removal.
        if (h.model->status() == QStringLiteral("Packed Game.app on Desktop!") && h.model->isPacking()) {
            sawPackedWhilePacking = true;
            EXPECT_FALSE(h.model->packProgress().has_value());
        }
    }
    EXPECT_TRUE(sawPackedWhilePacking) << "Packed must not wait for the older bundle's removal";
    EXPECT_FALSE(h.model->isPacking());
    // Exactly one signal, with the full path of the bundle and the name without ".app".
    EXPECT_EQ(
        packed, (QList<std::pair<QString, QString>> { { h.bundle(QStringLiteral("Game")), QStringLiteral("Game") } }));
    EXPECT_TRUE(QFileInfo::exists(h.bundle(QStringLiteral("Game")) + QStringLiteral("/Contents/Resources/New.exe")));
    EXPECT_EQ(h.desktop(), QStringList { QStringLiteral("Game.app") });

    // Done: the next press packs again.
    h.model->pack();
    // One job again, so the end of the last pack has lifted the block on new presses.
    EXPECT_EQ(h.backgroundJobs.size(), 1u);
    h.runJobs();
}

// A pack stopped before its bundle is in place says so, keeps the older bundle and leaves nothing;
// a model destroyed while its job waits to run never runs it.
TEST(PackerModel, AStoppedPackKeepsTheOlderBundle)
{
    Harness h;
    h.installWine();
    h.model->setExeURL(QUrl::fromLocalFile(h.exe()));
    h.model->pack();
    h.runJobs();
    const QStringList before = everythingUnder(h.bundle(QStringLiteral("Game")));

    // The first pack took its name from Game.exe. With Other.exe the fallback would be "Other" and
    // no older bundle would be at stake, so the name is given outright.
    h.model->setAppName(QStringLiteral("Game"));
    h.model->setExeURL(QUrl::fromLocalFile(h.exe(QStringLiteral("Other.exe"))));
    h.model->pack();
    // The job is still in the queue, so the stop always comes before any of its work and the
    // result does not depend on timing.
    h.model->cancelPack();
    h.runJobs();
    EXPECT_EQ(h.model->status(), QStringLiteral("Could not pack Game.app: the pack was stopped"));
    EXPECT_EQ(h.model->outcome().failure()->kind, FailureKind::Interrupted);
    EXPECT_FALSE(h.model->isPacking());
    EXPECT_EQ(everythingUnder(h.bundle(QStringLiteral("Game"))), before);
    EXPECT_EQ(h.desktop(), QStringList { QStringLiteral("Game.app") });

    h.model->pack();
    ASSERT_EQ(h.backgroundJobs.size(), 1u);
    // The queue outlives the model and still holds its job. Running that job now must neither
    // reach into the destroyed model nor touch the Desktop.
    h.model.reset();
    h.runJobs();
    EXPECT_EQ(everythingUnder(h.bundle(QStringLiteral("Game"))), before);
    EXPECT_EQ(h.desktop(), QStringList { QStringLiteral("Game.app") });
}
