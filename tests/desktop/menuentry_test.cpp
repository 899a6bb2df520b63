// Menu entries of packed apps, read back by real readers: desktop-file-validate, and GLib's
// `gio launch`, which starts what the Exec line says. Stale entries go, foreign files stay, and
// removing an app takes its entry and stored icon with it.

#include "desktop/appicon.h"
#include "desktop/bundleicon.h"
#include "desktop/menuentry.h"
#include "icons/storedicon.h"
#include "packermodel.h"
#include "support/testtree.h"

#include "base/fsname.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// A bundle whose launcher records how it was started ($0, then each argument, each ended by a
// NUL byte) in the file that RECORD names.
QString recordingBundle(const TestTree& tree, const QString& name)
{
    // The name goes into the path as it is, so each odd character a test picks reaches the bundle
    // path, and through it the entry's Exec line. A name must not hold a slash, which would add a
    // folder level.
    const QString bundle = tree.home() + QStringLiteral("/Desktop/") + name + QStringLiteral(".app");
    TestTree::writeFile(bundle + QStringLiteral("/Contents/Resources/tolvan.marker"), "tp");
    // The script writes to a side file and then renames it, because waitForFile takes the mere
    // existence of the record as proof that it is complete. Bash's printf repeats its format for
    // each argument: a start without arguments gives one NUL-ended string, one with two arguments
    // gives three. Mode 0755 is needed for the file to be started at all.
    TestTree::writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
        "#!/bin/bash\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" \"$RECORD\"\n", 0755);
    return bundle;
}

// A status of -1 cannot be mistaken for an exit code, since those run from 0 to 255 on Unix.
struct ToolRun {
    int status = -1;
    QByteArray out;
};

// Runs a tool to its end and gathers what it printed. An empty environment counts as none given,
// so the tool then inherits the test's own; a caller cannot ask for a truly empty one this way.
ToolRun run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = {})
{
    QProcess process;
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    // Error output joins standard output, so a check for empty output covers both streams and a
    // failure message shows both.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll() };
}

// Needed because gio launch can return before the program it started has written anything. It
// looks every 10 ms, up to 500 times, so it gives up after about 5 seconds and reads the path
// anyway; the comparison in the caller then fails.
QByteArray waitForFile(const QString& path)
{
    for (int i = 0; i < 500 && !QFile::exists(path); ++i)
        QThread::msleep(10);
    return TestTree::readFile(path);
}

// Fills the fields by position: bundle and name are both strings, so swapping them would still
// compile. The starter keeps its default, which makes the entry start the launcher directly. For
// the icon this sets a path; tests that need the file there write it themselves.
MenuEntryApp appAt(const Paths& paths, const QString& bundle, const QString& name)
{
    return { bundle, name, Mode::Dx12Metal, QStringLiteral("Game.exe"), storedIconPath(paths, name) };
}

// Starts the menu entry as a desktop does (gio launch, HOME at the tree); a recording bundle's
// launcher then writes how it was started to the file record names.
ToolRun launchWithGio(const TestTree& tree, const QString& entry, const QString& record)
{
    // This replaces the whole environment instead of adding to it, so desktop variables of the
    // person running the tests, such as XDG_DATA_HOME, do not reach gio or the launcher.
    QProcessEnvironment environment;
    // The recording script finds mv through this path.
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), tree.home());
    // Gio hands its environment on to the program it starts, which is how the script learns where
    // to write.
    environment.insert(QStringLiteral("RECORD"), record);
    return run(QStringLiteral("gio"), { QStringLiteral("launch"), entry }, environment);
}

} // namespace

TEST(MenuEntry, HostileNamesValidateAndGioStartsTheExactLauncher)
{
    // The names aim at different layers of the format. Quotes, backticks, dollars and backslashes
    // are special inside a quoted Exec argument, a percent sign starts a field code, and outer
    // spaces are trimmed by key file readers unless escaped. The 240 letters plus ".app" make 244
    // bytes, still under the usual limit of 255 for one file name.
    const QStringList names = {
        QStringLiteral("Game"),
        QStringLiteral("My Game"),
        QStringLiteral("Quo\"te 'single' `tick`"),
        QStringLiteral("100% $HOME ${x} \\back\\\\slash"),
        QStringLiteral("%f %u %%"),
        QStringLiteral(" leading and trailing "),
        QStringLiteral("semi;colon=equals[group]#hash"),
        // "%" sends the launcher through another program; "=" must not turn it into a variable.
        QStringLiteral("a%b=c"),
        QStringLiteral("=%"),
        QStringLiteral("%=x=%% $0 \"q\" 'q'"),
        QStringLiteral("-x=1 %"),
        QStringLiteral("Ünïcødé 游戏 🎮"),
        QString(240, QLatin1Char('n')),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // A fresh tree for each name keeps the record of the previous round from satisfying
        // waitForFile.
        TestTree tree;
        const Paths paths = tree.paths();
        const QString bundle = recordingBundle(tree, name);
        TestTree::writeFile(storedIconPath(paths, name), "png");
        // A failed ASSERT leaves the whole test, so the remaining names are not tried; the EXPECT
        // checks below let the loop go on.
        ASSERT_TRUE(writeMenuEntry(paths, appAt(paths, bundle, name)));
        const QString entry = menuEntryPath(paths, bundle);
        ASSERT_TRUE(QFile::exists(entry));

        const ToolRun validated = run(QStringLiteral("desktop-file-validate"), { entry });
        EXPECT_EQ(validated.status, 0);
        // The validator can print warnings or hints and still exit with 0, so empty output is the
        // stricter check.
        EXPECT_EQ(validated.out, QByteArray()) << validated.out.toStdString();

        const QString record = tree.base() + QStringLiteral("/record");
        const ToolRun launched = launchWithGio(tree, entry, record);
        EXPECT_EQ(launched.status, 0) << launched.out.toStdString();
        // Exactly one NUL-ended string: the launcher's path, byte for byte, and no arguments. If
        // "My Game" were split at its space, or a field code were left over as an extra argument,
        // the record would differ.
        EXPECT_EQ(waitForFile(record), encodeFsName(bundle + QStringLiteral("/Contents/MacOS/launcher")) + '\0');
        EXPECT_TRUE(hasMenuEntry(paths, bundle));
    }
}

// Through the starter (tolvanpack, which makes a new app's prefix from its template first), with
// the exact bundle path; with the starter gone, the launcher itself.
TEST(MenuEntry, TheEntryStartsTheAppThroughTheStarterAndTheLauncherWhenTheStarterIsGone)
{
    const QStringList names = {
        QStringLiteral("Game"),
        QStringLiteral("100% $HOME ${x} \\back \"q\" 'q' `t`"),
        QStringLiteral("a%b=c"),
        QStringLiteral("Ünïcødé 🎮"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        TestTree tree;
        const Paths paths = tree.paths();
        const QString bundle = recordingBundle(tree, name);
        // The starter's own folder holds a percent sign, a space and a dollar, so the program word
        // of the command needs the same care as the bundle path after it.
        const QString starter = TestTree::writeFile(tree.base() + QStringLiteral("/b%n $x/tolvanpack"),
            "#!/bin/bash\nprintf '%s\\0' \"$0\" \"$@\" > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" \"$RECORD\"\n", 0755);
        MenuEntryApp app = appAt(paths, bundle, name);
        app.starter = starter;
        ASSERT_TRUE(writeMenuEntry(paths, app));
        const QString entry = menuEntryPath(paths, bundle);
        const ToolRun validated = run(QStringLiteral("desktop-file-validate"), { entry });
        EXPECT_EQ(validated.out, QByteArray()) << validated.out.toStdString();

        const QString record = tree.base() + QStringLiteral("/record");
        EXPECT_EQ(launchWithGio(tree, entry, record).status, 0);
        // Three strings are expected: the starter's path, the word launch, and the bundle. For
        // "a%b=c" the third must end in "/a%b=c.app", with the percent sign neither doubled nor
        // dropped.
        EXPECT_EQ(waitForFile(record), encodeFsName(starter) + '\0' + "launch" + '\0' + encodeFsName(bundle) + '\0');

        // The entry is not written again after this, so the choice between starter and launcher
        // has to be made each time the entry is started.
        ASSERT_TRUE(QFile::remove(starter));
        // The old record must go too, or waitForFile would return at once with the first start's
        // content.
        ASSERT_TRUE(QFile::remove(record));
        EXPECT_EQ(launchWithGio(tree, entry, record).status, 0);
        // The fallback passes no arguments: neither the word launch nor the bundle path may reach
        // the launcher.
        EXPECT_EQ(waitForFile(record), encodeFsName(bundle + QStringLiteral("/Contents/MacOS/launcher")) + '\0');
    }
}

// The entry starts what a double click on the bundle starts: the executable its Info.plist names.
TEST(MenuEntry, StartsTheExecutableTheInfoPlistNames)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString bundle = recordingBundle(tree, QStringLiteral("Game"));
    // The original launcher stays beside this one. Both run the same script, so the recorded $0 is
    // what tells which of them was started. The space in the name checks quoting once more.
    const QString named = bundle + QStringLiteral("/Contents/MacOS/run game");
    TestTree::writeFile(named, TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")), 0755);
    TestTree::writeFile(bundle + QStringLiteral("/Contents/Info.plist"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>run game</string></dict></plist>");
    ASSERT_TRUE(installAppDesktopFiles(paths, bundle, QStringLiteral("Game"), Mode::Classic, true));
    const QString entry = menuEntryPath(paths, bundle);

    const QString record = tree.base() + QStringLiteral("/record");
    const ToolRun launched = launchWithGio(tree, entry, record);
    EXPECT_EQ(launched.status, 0) << launched.out.toStdString();
    EXPECT_EQ(waitForFile(record), encodeFsName(named) + '\0');
    // The line breaks on both sides make this match a whole line. TryExec holds a bare path, so
    // the space stands there without the quoting that Exec needs.
    EXPECT_TRUE(TestTree::readFile(entry).contains("\nTryExec=" + encodeFsName(named) + "\n"));
}

TEST(MenuEntry, NamesADesktopCannotReadBackGetNoEntryAndAReason)
{
    // The reason is a fragment to look for in the error text, not the full message.
    struct Case {
        QString name;
        const char* reason;
    };
    // In the last name the byte 0xE9 is followed by a plain t, which is not valid UTF-8. Unix file
    // names may hold such bytes, but a desktop entry is UTF-8 text. The decoded string must still
    // show that the bytes were bad, or the name could not be refused for it.
    const QList<Case> cases = {
        { QStringLiteral("Two\nLines"), "a line break" },
        { QStringLiteral("Carriage\rReturn"), "a line break" },
        { QStringLiteral("Tab\there"), "a control character" },
        { decodeFsName("Latin1 \xe9t\xe9"), "not UTF-8" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        TestTree tree;
        const Paths paths = tree.paths();
        // The bundle is not created on disk, so the refusal has to come from the text of the path
        // and name.
        const QString bundle = tree.home() + QStringLiteral("/Desktop/") + c.name + QStringLiteral(".app");
        const Result<> written = writeMenuEntry(paths, appAt(paths, bundle, c.name));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind, FailureKind::Refused);
        EXPECT_TRUE(written.error().reason.contains(QLatin1String(c.reason))) << written.error().reason.toStdString();
        // The message must stay on one line even when the name it speaks of holds a line break.
        EXPECT_FALSE(written.error().reason.contains(QLatin1Char('\n')));
        // Either the folder was not made, or it is empty. Hidden files are counted so that a
        // leftover temporary file with a leading dot would show up.
        EXPECT_FALSE(QDir(paths.applicationsDir()).exists()
            && !QDir(paths.applicationsDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
}

TEST(MenuEntry, TheEntryNamesModeIconAndWindowClass)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString bundle = recordingBundle(tree, QStringLiteral("Game"));
    MenuEntryApp app = appAt(paths, bundle, QStringLiteral("Game"));
    app.mode = Mode::Classic;
    // This builds the text alone; no file is written.
    const QString text = QString::fromUtf8(*menuEntryText(app));
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\nType=Application\n")));
    // Lines are compared whole, so "Name=Game" cannot be met by a longer line that contains it.
    // The window class is the program name in lower case: appAt gives "Game.exe" and the entry
    // must say "game.exe".
    for (const QString& line :
        { QStringLiteral("Name=Game"), QStringLiteral("Categories=Game;"), QStringLiteral("StartupWMClass=game.exe"),
            QStringLiteral("Icon=") + storedIconPath(paths, QStringLiteral("Game")),
            QStringLiteral("X-TolvanPacker-Bundle=") + bundle, QStringLiteral("Terminal=false") })
        EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(line)) << line.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Classic mode")));
    app.mode = Mode::Dx12Metal;
    EXPECT_TRUE(QString::fromUtf8(*menuEntryText(app)).contains(QStringLiteral("DX12 Metal mode")));
}

TEST(MenuEntry, ARewriteReplacesTheEntryAndAFileWeDidNotWriteIsLeftAlone)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString bundle = recordingBundle(tree, QStringLiteral("Game"));
    MenuEntryApp app = appAt(paths, bundle, QStringLiteral("Game"));
    ASSERT_TRUE(writeMenuEntry(paths, app));
    app.mode = Mode::Classic;
    ASSERT_TRUE(writeMenuEntry(paths, app));
    const QStringList files = QDir(paths.applicationsDir()).entryList(QDir::Files | QDir::Hidden);
    // Exactly one file, although the mode changed between the two writes: the file name depends on
    // the bundle path, so a second write lands on the first.
    EXPECT_EQ(files, QStringList { menuEntryId(bundle) + QStringLiteral(".desktop") });
    EXPECT_TRUE(TestTree::readFile(menuEntryPath(paths, bundle)).contains("Classic mode"));

    // The user's own file that happens to have the name: not overwritten, not removed.
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=true\n";
    // This text sits at the entry's own path but lacks the X-TolvanPacker-Bundle key, so the name
    // alone must not make it count as ours.
    TestTree::writeFile(menuEntryPath(paths, bundle), own);
    const Result<> refused = writeMenuEntry(paths, app);
    ASSERT_FALSE(refused);
    EXPECT_EQ(TestTree::readFile(menuEntryPath(paths, bundle)), own);
    // Leaving a foreign file in place counts as success, not as a failed removal.
    ASSERT_TRUE(removeAppDesktopFiles(paths, bundle, QStringLiteral("Game")));
    EXPECT_EQ(TestTree::readFile(menuEntryPath(paths, bundle)), own);
}

TEST(MenuEntry, StaleEntriesGoWithTheirIconsAndForeignFilesStay)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString kept = recordingBundle(tree, QStringLiteral("Kept"));
    const QString gone = recordingBundle(tree, QStringLiteral("Gone"));
    const QString linked = recordingBundle(tree, QStringLiteral("Linked"));
    for (const auto& [bundle, name] : { std::pair { kept, QStringLiteral("Kept") },
             std::pair { gone, QStringLiteral("Gone") }, std::pair { linked, QStringLiteral("Linked") } }) {
        TestTree::writeFile(storedIconPath(paths, name), "png");
        ASSERT_TRUE(writeMenuEntry(paths, appAt(paths, bundle, name)));
    }
    // Foreign files: another program's entry, one with our prefix but not our key, and one with
    // our key in another group (not the main one).
    const QString apps = paths.applicationsDir();
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n";
    const QByteArray lookalike = "[Desktop Entry]\nType=Application\nName=Look\nExec=look\n";
    // The key here names a bundle that does not exist. A reader that ignored groups would take the
    // file for a stale entry and delete it.
    const QByteArray otherGroup
        = "[Desktop Entry]\nType=Application\nName=G\nExec=g\n[Extra]\nX-TolvanPacker-Bundle=/nowhere.app\n";
    TestTree::writeFile(apps + QStringLiteral("/other.desktop"), foreign);
    TestTree::writeFile(apps + QStringLiteral("/tolvanpacker-lookalike.desktop"), lookalike);
    TestTree::writeFile(apps + QStringLiteral("/tolvanpacker-othergroup.desktop"), otherGroup);

    // The icon of an app packed without an entry and deleted since; a file that is no icon of ours.
    TestTree::writeFile(storedIconPath(paths, QStringLiteral("Orphan")), "png");
    TestTree::writeFile(storedIconsDir(paths) + QStringLiteral("/notes.txt"), "mine");
    ASSERT_TRUE(QDir(gone).removeRecursively());
    // A bundle replaced by a link still counts as there.
    ASSERT_TRUE(QDir(linked).removeRecursively());
    // The link's name is the second argument, and it must be free, which is why the real bundle is
    // removed first.
    ASSERT_TRUE(QFile::link(kept, linked));

    // The count covers entries, not icons: Gone's entry makes 1, while the orphan icon, removed in
    // the same call, adds nothing.
    EXPECT_EQ(removeStaleMenuEntries(paths), 1);
    EXPECT_FALSE(QFile::exists(menuEntryPath(paths, gone)));
    EXPECT_FALSE(QFile::exists(storedIconPath(paths, QStringLiteral("Gone"))));
    EXPECT_TRUE(hasMenuEntry(paths, kept));
    EXPECT_TRUE(hasMenuEntry(paths, linked));
    EXPECT_TRUE(QFile::exists(storedIconPath(paths, QStringLiteral("Kept"))));
    EXPECT_TRUE(QFile::exists(storedIconPath(paths, QStringLiteral("Linked"))));
    EXPECT_FALSE(QFile::exists(storedIconPath(paths, QStringLiteral("Orphan"))));
    EXPECT_EQ(TestTree::readFile(storedIconsDir(paths) + QStringLiteral("/notes.txt")), "mine");
    EXPECT_EQ(TestTree::readFile(apps + QStringLiteral("/other.desktop")), foreign);
    EXPECT_EQ(TestTree::readFile(apps + QStringLiteral("/tolvanpacker-lookalike.desktop")), lookalike);
    EXPECT_EQ(TestTree::readFile(apps + QStringLiteral("/tolvanpacker-othergroup.desktop")), otherGroup);
    // A second pass finds nothing more, so the first finished the work and the foreign files are
    // not counted.
    EXPECT_EQ(removeStaleMenuEntries(paths), 0);
}

TEST(MenuEntry, RemovingAnAppTakesItsEntryAndStoredIcon)
{
    TestTree tree;
    const Paths paths = tree.paths();
    const QString bundle = recordingBundle(tree, QStringLiteral("Game"));
    const QString other = recordingBundle(tree, QStringLiteral("Other"));
    for (const auto& [b, name] :
        { std::pair { bundle, QStringLiteral("Game") }, std::pair { other, QStringLiteral("Other") } }) {
        TestTree::writeFile(storedIconPath(paths, name), "png");
        ASSERT_TRUE(writeMenuEntry(paths, appAt(paths, b, name)));
    }
    // The order is part of the check: entry first, then icon.
    EXPECT_EQ(appDesktopFiles(paths, bundle, QStringLiteral("Game")),
        (QStringList { menuEntryPath(paths, bundle), storedIconPath(paths, QStringLiteral("Game")) }));
    ASSERT_TRUE(removeAppDesktopFiles(paths, bundle, QStringLiteral("Game")));
    // The list names files that exist, so it is empty once both are gone, though the bundle itself
    // is still there.
    EXPECT_TRUE(appDesktopFiles(paths, bundle, QStringLiteral("Game")).isEmpty());
    EXPECT_TRUE(hasMenuEntry(paths, other));
    EXPECT_TRUE(QFile::exists(storedIconPath(paths, QStringLiteral("Other"))));
    // Nothing left to remove is no failure.
    EXPECT_TRUE(removeAppDesktopFiles(paths, bundle, QStringLiteral("Game")));
}

TEST(BundleIcon, TheProgramInsideIsFoundByTheLauncherOrByItsExtension)
{
    TestTree tree;
    const QString desktop = tree.home() + QStringLiteral("/Desktop");
    // An adopted bundle: no launcher of ours, the program in any letter case.
    const QString adopted = desktop + QStringLiteral("/Adopted.app");
    TestTree::writeFile(adopted + QStringLiteral("/Contents/Resources/readme.txt"), "x");
    TestTree::writeFile(adopted + QStringLiteral("/Contents/Resources/SETUP.EXE"), "MZ");
    TestTree::writeFile(adopted + QStringLiteral("/Contents/MacOS/launcher"), "#!/bin/sh\nexec wine SETUP.EXE\n");
    // The returned path keeps the file's own letter case, which matters where file names are
    // case-sensitive. The readme beside it must not be picked.
    EXPECT_EQ(bundleWindowsExecutable(adopted), adopted + QStringLiteral("/Contents/Resources/SETUP.EXE"));
    // None at all.
    const QString empty = desktop + QStringLiteral("/Empty.app");
    TestTree::makeDir(empty + QStringLiteral("/Contents/Resources"));
    EXPECT_EQ(bundleWindowsExecutable(empty), QString());
    // With no program to take an icon from, the result is a null icon, not an error.
    EXPECT_TRUE(loadAppIcon(tree.paths(), empty, QStringLiteral("Empty")).isNull());
}

TEST(MenuEntry, APackWhoseEntryCannotBeWrittenSaysSoAfterPacked)
{
    TestTree tree;
    TestTree::writeFile(tree.root() + QStringLiteral("/usr/bin/wine64"), "#!/bin/sh\n", 0755);
    // Both job runners call their job on the spot, so pack() has finished all its work when it
    // returns and the checks need no event loop. The last callback reports success without doing
    // anything.
    Services services { tree.paths(), Settings {}, nullptr, [](std::function<void()> job) { job(); },
        [](std::function<void()> job) { job(); }, [](const QString&) -> Result<> { return {}; } };
    PackerModel model(std::move(services));
    QStringList statuses;
    // Connected before the first setter, so no status is missed. The signal can fire while the
    // status stays the same; dropping a repeat of the last text leaves each message in the list
    // once per change.
    QObject::connect(&model, &PackerModel::changed, [&] {
        if (statuses.isEmpty() || statuses.constLast() != model.status())
            statuses << model.status();
    });
    model.setExeURL(QUrl::fromLocalFile(TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ")));
    // A carriage return is allowed in a Unix file name, so the bundle can be made, but
    // writeMenuEntry refuses it. That gives a pack that works with an entry that fails.
    model.setAppName(QStringLiteral("Game\rOne"));
    model.pack();
    // Both messages must appear, in this order. The bundle name carries the raw carriage return,
    // while the quoted name in the reason shows it as two characters, a backslash and an r.
    EXPECT_EQ(statuses.filter(QStringLiteral("Packed")),
        (QStringList { QStringLiteral("Packed Game\rOne.app on Desktop!"),
            QStringLiteral("Packed Game\rOne.app on Desktop, but no menu entry for "
                           "\"Game\\rOne\": its path holds a line break") }));
    // A missing menu entry has its own outcome and does not count as a failed pack, since the app
    // itself is on the Desktop.
    EXPECT_TRUE(model.outcome().is(PackOutcome::Kind::PackedWithoutExtras));
    EXPECT_FALSE(model.outcome().failed());
    // The icon went with it all the same.
    EXPECT_TRUE(QFile::exists(storedIconPath(tree.paths(), QStringLiteral("Game\rOne"))));
}
