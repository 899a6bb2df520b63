// Reading a bundle: which executable its Info.plist names, and what that launcher says, read
// inside the bundle only, from a regular file of a launcher's size.

#include "packer/bundle.h"
#include "packer/bundlereader.h"

#include "base/fsname.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The body goes in exactly as given, with no escaping, so a case has to write XML entities itself:
// "a&amp;amp;b" in the plist is what should come back as "a&b".
QByteArray plistWith(const QByteArray& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + dictBody + "</dict></plist>";
}

// Each row is used twice: its bytes go straight to the parser, and the same bytes are written into
// a bundle on disk. One expected name must hold for both.
struct ExecutableCase {
    const char* what;
    QByteArray plist; // empty: no Info.plist at all
    QString expected;
};

} // namespace

// The rule behind the rows: a plain file name in a string under the top-level CFBundleExecutable
// key is taken as it is. Whatever else turns up, be it a missing or empty value, another type, a
// slash, a dot name, a nested key or unreadable XML, gives "launcher".
TEST(BundleExecutableName, Table)
{
    const QString launcher = QStringLiteral("launcher");
    const ExecutableCase cases[] = {
        { "no Info.plist", {}, launcher },
        { "ours",
            plistWith(
                "<key>CFBundleExecutable</key><string>launcher</string><key>CFBundleName</key><string>G</string>"),
            launcher },
        { "another name",
            plistWith("<key>CFBundleName</key><string>G</string><key>CFBundleExecutable</key><string>Run Me</string>"),
            QStringLiteral("Run Me") },
        { "Apple's layout with a doctype and indentation",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
            "version=\"1.0\">\n<dict>\n\t<key>CFBundleName</key>\n"
            "\t<string>G</string>\n\t<key>CFBundleExecutable</key>\n\t<string>game</string>\n</dict>\n</plist>\n",
            QStringLiteral("game") },
        { "escaped name", plistWith("<key>CFBundleExecutable</key><string>a&amp;b</string>"), QStringLiteral("a&b") },
        { "no such key", plistWith("<key>CFBundleName</key><string>G</string>"), launcher },
        { "empty value", plistWith("<key>CFBundleExecutable</key><string></string>"), launcher },
        { "not a string", plistWith("<key>CFBundleExecutable</key><integer>7</integer>"), launcher },
        { "a path with /", plistWith("<key>CFBundleExecutable</key><string>../../../bin/sh</string>"), launcher },
        { "a sub path", plistWith("<key>CFBundleExecutable</key><string>sub/run</string>"), launcher },
        { "an absolute path", plistWith("<key>CFBundleExecutable</key><string>/bin/sh</string>"), launcher },
        { "dot", plistWith("<key>CFBundleExecutable</key><string>.</string>"), launcher },
        { "dot dot", plistWith("<key>CFBundleExecutable</key><string>..</string>"), launcher },
        { "only a nested key",
            plistWith("<key>Other</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>"), launcher },
        { "nested key before the real one",
            plistWith("<key>Other</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>"
                      "<key>CFBundleExecutable</key><string>outer</string>"),
            QStringLiteral("outer") },
        { "the name as a value, not a key",
            plistWith("<key>CFBundleName</key><string>CFBundleExecutable</string>"
                      "<key>X</key><string>evil</string>"),
            launcher },
        { "not XML", "CFBundleExecutable = game", launcher },
        { "empty file", QByteArray(""), launcher },
    };
    for (const ExecutableCase& c : cases) {
        // A tree for each row, so no row can read an Info.plist that an earlier one wrote.
        TestTree tree;
        // The folder is made even when the row has no plist, so that row tests a bundle lacking
        // the file, not a missing bundle.
        const QString bundle = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop/Game.app"));
        // Null and empty differ here. The first row's {} is a null array and writes no file, while
        // QByteArray("") is empty but not null and writes a file of zero bytes. Testing isEmpty()
        // instead would turn the "empty file" row into a second "no Info.plist" row.
        if (!c.plist.isNull())
            TestTree::writeFile(bundle + QStringLiteral("/Contents/Info.plist"), c.plist);
        // In the row without a plist the parser gets a null array, and it must fall back to
        // "launcher" just as the reader does when it finds no file.
        EXPECT_EQ(bundleExecutableNameIn(c.plist), c.expected) << c.what;
        EXPECT_EQ(readBundle(bundle).executableName, c.expected) << c.what;
    }
}

namespace {

// One bundle on a Desktop, with the prefix a pack of it would use.
struct Fixture {
    // Must stay the first member: members are initialised in the order they are declared, and
    // bundle and prefix both call tree.home() in their initialisers.
    TestTree tree;
    QString bundle = tree.home() + QStringLiteral("/Desktop/Game.app");
    QString prefix = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Game");
    // The space and the "$x" are there on purpose. A shell would split and expand them unless the
    // script quotes the path, so getting this value back proves both the quoting and its undoing.
    QString wine = QStringLiteral("/opt/wine $x/bin/wine64");

    QString resources() const { return bundle + QStringLiteral("/Contents/Resources"); }
    // Builds the path and touches nothing on disk, so it serves both for making odd things at that
    // place and for checking what was found there.
    QString launcher(const QString& name = QStringLiteral("launcher")) const
    {
        return bundle + QStringLiteral("/Contents/MacOS/") + name;
    }
    // The default mode makes the launcher runnable; a row that wants one that can't be started
    // passes 0644.
    QString writeLauncher(
        const QByteArray& script, const QString& name = QStringLiteral("launcher"), int mode = 0755) const
    {
        return TestTree::writeFile(launcher(name), script, mode);
    }
    // What a single-file pack writes, with its copy in place.
    LauncherValues singleFile(Mode mode = Mode::Classic) const
    {
        LauncherValues values;
        values.prefixPath = prefix;
        values.winePath = wine;
        // This has an effect on disk: each call leaves a Game.exe in the bundle's Resources, even
        // when the caller then points executableCopyPath elsewhere. Many rows rely on that file as
        // the program found when the launcher's own answer can't be used.
        values.executableCopyPath = TestTree::writeFile(resources() + QStringLiteral("/Game.exe"), "MZ");
        values.mode = mode;
        return values;
    }
};

struct ReaderCase {
    const char* what;
    // Returns void because gtest's ASSERT macros need that. A failed ASSERT in a setup leaves that
    // setup alone, and the row's checks still run afterwards.
    std::function<void(const Fixture&)> setup;
    QString executableName;
    bool runnable; // a launcher that can be started was found
    // Also empty when the launcher holds a script of ours but could not be read as this bundle's,
    // as with the link, the oversized file and the one without execute permission.
    std::optional<Mode> ours; // the launcher's mode, when it is ours
    // A leading slash stands for a path below the fixture's prefix, not below the file system
    // root: "/drive_c/Program Files/Tool/tool.exe" is expected as prefix + that text. An empty
    // string expects no program at all.
    QString program; // windowsExecutable(), relative to the bundle unless absolute
    QString unread; // a piece of the reason the launcher was not read; empty: it was
};

} // namespace

TEST(ReadBundle, Table)
{
    const QString launcher = QStringLiteral("launcher");
    const QString gameExe = QStringLiteral("Contents/Resources/Game.exe");
    const ReaderCase cases[] = {
        { "a single-file pack", [](const Fixture& f) { f.writeLauncher(launcherScript(f.singleFile(Mode::Classic))); },
            launcher, true, Mode::Classic, gameExe, {} },
        { "a folder pack: the program inside the folder it was packed with",
            [](const Fixture& f) {
                // singleFile() has also put Game.exe in Resources, so expecting Game/bin/run.exe
                // shows that the path in the script wins over a search by extension.
                LauncherValues values = f.singleFile(Mode::Dx12Metal);
                values.executableCopyPath
                    = TestTree::writeFile(f.resources() + QStringLiteral("/Game/bin/run.exe"), "MZ");
                values.workingDirectory = f.resources() + QStringLiteral("/Game/bin");
                f.writeLauncher(launcherScript(values));
            },
            launcher, true, Mode::Dx12Metal, QStringLiteral("Contents/Resources/Game/bin/run.exe"), {} },
        { "an installed program in the prefix, with its own arguments",
            [](const Fixture& f) {
                // The program lies outside the bundle but inside the prefix the script names, and
                // the file exists there, so it is accepted over the Game.exe in Resources.
                LauncherValues values = f.singleFile();
                values.executableCopyPath
                    = TestTree::writeFile(f.prefix + QStringLiteral("/drive_c/Program Files/Tool/tool.exe"), "MZ");
                values.workingDirectory = f.prefix + QStringLiteral("/drive_c/Program Files/Tool");
                // "a b" is a single argument. Were it split in two on the way back, the script
                // rebuilt from the values would no longer match the file.
                values.arguments = { QStringLiteral("-windowed"), QStringLiteral("a b") };
                f.writeLauncher(launcherScript(values));
            },
            launcher, true, Mode::Classic, QStringLiteral("/drive_c/Program Files/Tool/tool.exe"), {} },
        { "a launcher TolvanPacker did not write",
            [](const Fixture& f) {
                // Read without trouble but not recognised, so there are no values and no reason
                // for being unread. The program is then found by its extension, here in capitals,
                // so the match must not depend on case.
                f.writeLauncher("#!/bin/sh\nexec wine SETUP.EXE\n");
                TestTree::writeFile(f.resources() + QStringLiteral("/SETUP.EXE"), "MZ");
            },
            launcher, true, std::nullopt, QStringLiteral("Contents/Resources/SETUP.EXE"), {} },
        { "a launcher that is a link to another app's launcher of ours",
            [](const Fixture& f) {
                // The target is a valid launcher of ours with another prefix. If the link were
                // followed for reading, this bundle would take on the other app's values; it still
                // counts as something that can be started.
                const QString other = f.tree.home() + QStringLiteral("/Desktop/Other.app/Contents/MacOS/launcher");
                LauncherValues values = f.singleFile();
                values.prefixPath = f.tree.home() + QStringLiteral("/prefixes/Other");
                TestTree::writeFile(other, launcherScript(values), 0755);
                // QFile::link makes no parent folders, so MacOS has to exist first.
                TestTree::makeDir(f.bundle + QStringLiteral("/Contents/MacOS"));
                QFile::link(other, f.launcher());
            },
            launcher, true, std::nullopt, gameExe, QStringLiteral("is a symbolic link") },
        { "a launcher that is a named pipe",
            [](const Fixture& f) {
                // Called for its effect alone: it puts Game.exe in place, and the returned values
                // are not needed.
                f.singleFile();
                TestTree::makeDir(f.bundle + QStringLiteral("/Contents/MacOS"));
                // Opening a pipe for reading normally blocks until someone writes, so a reader
                // that didn't look at the file type could hang here. The execute bits are set so
                // that the type, not the mode, is what rules it out.
                ASSERT_EQ(::mkfifo(encodeFsName(f.launcher()).constData(), 0755), 0);
            },
            launcher, false, std::nullopt, gameExe, QStringLiteral("no program that can be run") },
        { "a launcher far larger than ours",
            [](const Fixture& f) {
                // Padding of the full limit on top of the script puts the file over the limit by
                // the script's own length, whatever the limit's value. The start is still a whole
                // launcher of ours, so reading just the first part and accepting it would fail
                // this row.
                f.writeLauncher(launcherScript(f.singleFile()) + QByteArray(Bundle::kLauncherReadLimit, '#'));
            },
            launcher, true, std::nullopt, gameExe, QStringLiteral("larger than 64 KiB") },
        { "a launcher of ours that may not be run",
            [](const Fixture& f) { f.writeLauncher(launcherScript(f.singleFile()), QStringLiteral("launcher"), 0644); },
            launcher, false, std::nullopt, gameExe, QStringLiteral("no program that can be run") },
        { "Info.plist naming another executable: that one is read, not the launcher beside it",
            [](const Fixture& f) {
                TestTree::writeFile(f.bundle + QStringLiteral("/Contents/Info.plist"),
                    plistWith("<key>CFBundleExecutable</key><string>run game</string>"));
                // Both scripts are ours and differ in mode alone, so the mode tells which was
                // read: Dx12Metal means "run game", Classic would mean the launcher beside it.
                f.writeLauncher(launcherScript(f.singleFile(Mode::Classic)));
                f.writeLauncher(launcherScript(f.singleFile(Mode::Dx12Metal)), QStringLiteral("run game"));
            },
            QStringLiteral("run game"), true, Mode::Dx12Metal, gameExe, {} },
        { "Info.plist naming a path out of the bundle: the launcher is read",
            [](const Fixture& f) {
                TestTree::writeFile(f.bundle + QStringLiteral("/Contents/Info.plist"),
                    plistWith("<key>CFBundleExecutable</key><string>../../../Other.app/launcher</string>"));
                // The target really exists: from Contents/MacOS, three steps up lead to the
                // Desktop, and Other.app/launcher lies there. Its Dx12Metal mode would show up if
                // the path were followed, so the row does not pass merely because nothing was
                // found.
                TestTree::writeFile(f.tree.home() + QStringLiteral("/Desktop/Other.app/launcher"),
                    launcherScript(f.singleFile(Mode::Dx12Metal)), 0755);
                f.writeLauncher(launcherScript(f.singleFile(Mode::Classic)));
            },
            launcher, true, Mode::Classic, gameExe, {} },
        { "Info.plist that is a link: it names nothing",
            [](const Fixture& f) {
                // The link's target is a good plist, so following it would give the name "x" in
                // place of "launcher".
                const QString elsewhere = TestTree::writeFile(f.tree.base() + QStringLiteral("/Info.plist"),
                    plistWith("<key>CFBundleExecutable</key><string>x</string>"));
                TestTree::makeDir(f.bundle + QStringLiteral("/Contents"));
                QFile::link(elsewhere, f.bundle + QStringLiteral("/Contents/Info.plist"));
                f.writeLauncher(launcherScript(f.singleFile()));
            },
            launcher, true, Mode::Classic, gameExe, {} },
        { "Info.plist that is a named pipe: it names nothing, and nothing waits on it",
            [](const Fixture& f) {
                TestTree::makeDir(f.bundle + QStringLiteral("/Contents"));
                // Unlike the launcher pipe, this one must not spoil the result: the name falls
                // back and the launcher beside it is read as usual.
                ASSERT_EQ(
                    ::mkfifo(encodeFsName(f.bundle + QStringLiteral("/Contents/Info.plist")).constData(), 0644), 0);
                f.writeLauncher(launcherScript(f.singleFile()));
            },
            launcher, true, Mode::Classic, gameExe, {} },
        { "a program path of ours that climbs out of the bundle: the program is looked for by its extension",
            [](const Fixture& f) {
                LauncherValues values = f.singleFile();
                TestTree::writeFile(
                    f.tree.home() + QStringLiteral("/Desktop/Other.app/Contents/Resources/other.exe"), "MZ");
                // From Resources, three steps up pass Contents and Game.app and reach the Desktop,
                // so this names the other.exe just written. The text begins with the bundle's own
                // path, so comparing prefixes without resolving the ".." would let it through.
                values.executableCopyPath
                    = f.resources() + QStringLiteral("/../../../Other.app/Contents/Resources/other.exe");
                f.writeLauncher(launcherScript(values));
            },
            launcher, true, Mode::Classic, gameExe, {} },
        { "no bundle at all", [](const Fixture&) {}, launcher, false, std::nullopt, {},
            QStringLiteral("there is no app at") },
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        c.setup(f);
        // The slash is added for each row, and the root is expected back without it, even when
        // there is no bundle.
        const BundleInfo read = readBundle(f.bundle + QLatin1Char('/'));
        EXPECT_EQ(read.root, f.bundle);
        EXPECT_EQ(read.executableName, c.executableName);
        // ASSERT, because the launcher is dereferenced below when the row expects one.
        ASSERT_EQ(read.launcher.has_value(), c.runnable);
        if (c.runnable) {
            EXPECT_EQ(*read.launcher, f.launcher(c.executableName));
        }
        EXPECT_EQ(read.hasOurLauncher(), c.ours.has_value());
        // The check above is an EXPECT and lets the row go on, so the values are tested before
        // they are dereferenced.
        if (c.ours && read.values) {
            EXPECT_EQ(read.values->mode, *c.ours);
            EXPECT_EQ(read.values->winePath, f.wine);
            EXPECT_EQ(read.values->prefixPath, f.prefix);
            // What the launcher says reads back to the very script it came from.
            EXPECT_EQ(launcherScript(*read.values), TestTree::readFile(*read.launcher));
        }
        const QString program = c.program.isEmpty() || c.program.startsWith(QLatin1Char('/'))
            ? (c.program.isEmpty() ? QString() : f.prefix + c.program)
            : f.bundle + QLatin1Char('/') + c.program;
        EXPECT_EQ(read.windowsExecutable(), program);
        if (c.unread.isEmpty()) {
            // The reason is streamed on failure alone, which is when unread holds a value, so the
            // dereference is sound.
            EXPECT_FALSE(read.unread) << read.unread->reason.toStdString();
        } else {
            ASSERT_TRUE(read.unread);
            EXPECT_TRUE(read.unread->reason.contains(c.unread)) << read.unread->reason.toStdString();
        }
    }
}

// The arguments of an installed program's launcher come back word for word.
TEST(ReadBundle, GivesTheArgumentsAndWorkingFolderOfAnInstalledProgram)
{
    Fixture f;
    LauncherValues values = f.singleFile();
    // Only a path in the script; no such file is written. The values must still report it, while
    // windowsExecutable() has to notice it is absent.
    values.executableCopyPath = f.prefix + QStringLiteral("/drive_c/Games/run.exe");
    values.workingDirectory = f.prefix + QStringLiteral("/drive_c/Games");
    // A space, a dollar sign and double quotes: unquoted, a shell would split the first, expand
    // the second and strip the quotes from the third.
    values.arguments = { QStringLiteral("-skip intro"), QStringLiteral("$HOME"), QStringLiteral("\"q\"") };
    f.writeLauncher(launcherScript(values));
    const BundleInfo read = readBundle(f.bundle);
    ASSERT_TRUE(read.values);
    EXPECT_EQ(*read.values, values);
    // The program is not installed (any more): the one in the bundle is found by its extension.
    EXPECT_EQ(read.windowsExecutable(), f.resources() + QStringLiteral("/Game.exe"));
}

// Whether a bundle is ours is asked of the folder itself, following no link on the way to its
// marker: a link anywhere on that way leads to something that is not this bundle's.
TEST(Bundle, IsOursOnlyWithItsOwnMarkerAsARegularFile)
{
    TestTree tree;
    const QString base = tree.base();
    // Returns the root it was given, so a row can mark a bundle and hand over its path in one
    // expression.
    const auto marked = [&](const QString& root) {
        TestTree::writeFile(root + QStringLiteral("/Contents/Resources/tolvan.marker"), "tp");
        return root;
    };
    // A properly marked bundle that the link rows point into. Any of those links, if followed,
    // would reach a real marker and turn the answer to true.
    const QString elsewhere = marked(base + QStringLiteral("/Elsewhere.app"));
    struct Case {
        const char* what;
        std::function<QString()> make;
        bool ours;
    };
    const Case cases[] = {
        { "marked", [&] { return marked(base + QStringLiteral("/Game.app")); }, true },
        { "marked, with a slash", [&] { return marked(base + QStringLiteral("/Slash.app")) + QLatin1Char('/'); },
            true },
        { "no marker",
            [&] {
                QDir().mkpath(base + QStringLiteral("/Bare.app/Contents/Resources"));
                return base + QStringLiteral("/Bare.app");
            },
            false },
        { "nothing there", [&] { return base + QStringLiteral("/None.app"); }, false },
        { "the bundle is a link",
            [&] {
                QFile::link(elsewhere, base + QStringLiteral("/Link.app"));
                return base + QStringLiteral("/Link.app");
            },
            false },
        { "Contents is a link",
            [&] {
                // Makes the bundle folder but not Contents, since the link needs that name free.
                QDir().mkpath(base + QStringLiteral("/Contents.app"));
                QFile::link(elsewhere + QStringLiteral("/Contents"), base + QStringLiteral("/Contents.app/Contents"));
                return base + QStringLiteral("/Contents.app");
            },
            false },
        { "the marker is a link",
            [&] {
                QDir().mkpath(base + QStringLiteral("/Marker.app/Contents/Resources"));
                QFile::link(elsewhere + QStringLiteral("/Contents/Resources/tolvan.marker"),
                    base + QStringLiteral("/Marker.app/Contents/Resources/tolvan.marker"));
                return base + QStringLiteral("/Marker.app");
            },
            false },
        { "the marker is a folder",
            [&] {
                // mkpath makes the last part too, so the marker itself becomes a folder: the right
                // name with the wrong type.
                QDir().mkpath(base + QStringLiteral("/Folder.app/Contents/Resources/tolvan.marker"));
                return base + QStringLiteral("/Folder.app");
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bundle bundle(c.make());
        EXPECT_EQ(bundle.isOurs(), c.ours);
        EXPECT_FALSE(bundle.root().endsWith(QLatin1Char('/')));
    }
    // The name drops both the trailing slash and ".app", and keeps the space and the non-ASCII
    // apostrophe.
    EXPECT_EQ(Bundle(base + QStringLiteral("/Tom’s Game.app/")).name(), QStringLiteral("Tom’s Game"));
    EXPECT_EQ(Bundle(elsewhere).marker(), elsewhere + QStringLiteral("/Contents/Resources/tolvan.marker"));
    // What it starts is what its Info.plist names, and "launcher" without one.
    EXPECT_EQ(Bundle(elsewhere).executableName(), QStringLiteral("launcher"));
    // Written after the check for "launcher", which needs the bundle to have no Info.plist yet.
    TestTree::writeFile(elsewhere + QStringLiteral("/Contents/Info.plist"),
        plistWith("<key>CFBundleExecutable</key><string>run game</string>"));
    EXPECT_EQ(Bundle(elsewhere).executableName(), QStringLiteral("run game"));
}

// The two rules side by side. Listing follows links, as opening a bundle does: a link on the
// Desktop to an app kept elsewhere is that app. Being ours follows none: only a real folder with
// its own marker may be replaced or removed.
TEST(Bundle, ListedFollowsLinksAndOursDoesNot)
{
    TestTree tree;
    const QString base = tree.base();
    const QString elsewhere = base + QStringLiteral("/elsewhere/Game.app");
    TestTree::writeFile(Bundle(elsewhere).marker(), "tp");
    // The target need not exist: a symbolic link can be made to a missing path, which the dangling
    // rows depend on. The parent folder must exist, so it is made first.
    const auto link = [](const QString& target, const QString& at) {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_TRUE(QFile::link(target, at));
    };
    struct Case {
        const char* what;
        const char* name;
        std::function<void(const QString& root)> make;
        bool listed;
        bool ours;
    };
    const Case cases[] = {
        { "a marker file", "Game.app", [](const QString& r) { TestTree::writeFile(Bundle(r).marker(), "tp"); }, true,
            true },
        { "an empty marker file", "Game.app", [](const QString& r) { TestTree::writeFile(Bundle(r).marker()); }, true,
            true },
        { "a marker folder", "Game.app", [](const QString& r) { TestTree::makeDir(Bundle(r).marker()); }, false,
            false },
        { "only launch", "Game.app",
            [](const QString& r) { TestTree::writeFile(Bundle(r).executable(QStringLiteral("launch"))); }, true,
            false },
        { "only the launcher", "Game.app",
            [](const QString& r) { TestTree::writeFile(Bundle(r).executable(QStringLiteral("launcher"))); }, true,
            false },
        { "a launcher folder", "Game.app",
            [](const QString& r) { TestTree::makeDir(Bundle(r).executable(QStringLiteral("launcher"))); }, false,
            false },
        { "another bundle's executable", "Other.app",
            [](const QString& r) {
                // Neither a marker nor an executable named "launch" or "launcher" is here, so an
                // ordinary app with its own executable and an Info.plist stays out of the listing.
                TestTree::writeFile(Bundle(r).executable(QStringLiteral("Other")));
                TestTree::writeFile(Bundle(r).infoPlist());
            },
            false, false },
        { "a link to a packed app elsewhere", "Game.app", [&](const QString& r) { link(elsewhere, r); }, true, false },
        { "a link as the marker", "Game.app",
            [&](const QString& r) { link(Bundle(elsewhere).marker(), Bundle(r).marker()); }, true, false },
        { "a dangling link as the marker", "Game.app",
            [&](const QString& r) { link(base + QStringLiteral("/gone"), Bundle(r).marker()); }, false, false },
        { "a dangling link", "Game.app", [&](const QString& r) { link(base + QStringLiteral("/gone.app"), r); }, false,
            false },
        // The name decides the listing only; a folder of ours keeps its marker whatever its name.
        { "Game.APP with a marker", "Game.APP", [](const QString& r) { TestTree::writeFile(Bundle(r).marker(), "tp"); },
            false, true },
        { "a plain file named .app", "Game.app", [](const QString& r) { TestTree::writeFile(r, "tp"); }, false, false },
        { "nothing there", "Game.app", [](const QString&) {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one tree, so each gets a folder named after its description. Descriptions
        // must therefore be unique and hold no slash.
        const QString folder = TestTree::makeDir(base + QStringLiteral("/cases/") + QString::fromLatin1(c.what));
        const QString root = folder + QLatin1Char('/') + QString::fromLatin1(c.name);
        c.make(root);
        // The slash matters for the link rows: on a path that ends in one, the system resolves the
        // link even in calls that otherwise don't follow it. isOurs() must still say no.
        const Bundle bundle(root + QLatin1Char('/'));
        EXPECT_EQ(bundle.isListed(), c.listed);
        EXPECT_EQ(bundle.isOurs(), c.ours);
        // Relative to an open folder, as a listing asks, the answer is the same.
        const int folderFd = ::open(encodeFsName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folderFd, 0);
        // Starts out filled, as a buffer reused across entries would be. A call that appended to
        // it or left the old tail in place would look up the wrong path.
        QByteArray scratch = QByteArrayLiteral("left over from an earlier entry, longer than this one");
        EXPECT_EQ(Bundle::isListedAt(folderFd, QByteArrayView(c.name), scratch), c.listed);
        ::close(folderFd);
    }
}
