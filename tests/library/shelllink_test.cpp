// The shortcut reader: shortcuts as the shell writes them read back exactly, Windows command
// lines split as Windows programs split them, and programs found in a prefix.

#include "lnkbuilder.h"

#include "library/prefixprograms.h"
#include "library/shelllink.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

TEST(ShellLink, ReadsWhatTheShellWrites)
{
    const LnkParts cases[] = {
        { QStringLiteral("C:\\Program Files\\Game\\Game.exe"), QStringLiteral("Play the game"),
            QStringLiteral("..\\Game.exe"), QStringLiteral("C:\\Program Files\\Game"),
            QStringLiteral("--level \"3 x\""), QStringLiteral("C:\\Game\\game.ico") },
        { QStringLiteral("C:\\Spiele\\Grüße.exe"), {}, {}, {}, QStringLiteral("-x"), {}, false, true },
        { QStringLiteral("D:\\tool.exe"), {}, {}, QStringLiteral("D:\\"), {}, {}, true, false },
    };
    for (const LnkParts& parts : cases) {
        SCOPED_TRACE(parts.target.toStdString());
        const std::optional<ShellLink> link = readShellLink(buildLnk(parts).file);
        ASSERT_TRUE(link);
        EXPECT_EQ(link->target, parts.target);
        EXPECT_EQ(link->name, parts.name);
        EXPECT_EQ(link->relativePath, parts.relativePath);
        EXPECT_EQ(link->workingDirectory, parts.workingDirectory);
        EXPECT_EQ(link->arguments, parts.arguments);
        EXPECT_EQ(link->iconLocation, parts.iconLocation);
    }
    EXPECT_FALSE(readShellLink(QByteArray()));
    EXPECT_FALSE(
        readShellLink(QByteArray("MZ not a shortcut at all, but long enough to have a header of 76 bytes.....")));

    // Only regular files are read, without waiting on a FIFO, and not beyond a size limit.
    TestTree tree;
    const QString fifo = tree.base() + QStringLiteral("/pipe.lnk");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(readShellLinkFile(fifo));
    const QString big = TestTree::writeFile(tree.base() + QStringLiteral("/big.lnk"), buildLnk(cases[0]).file);
    EXPECT_TRUE(readShellLinkFile(big));
    EXPECT_FALSE(readShellLinkFile(big, 16));
}

TEST(ShellLink, SplitsCommandLinesAsWindowsProgramsDo)
{
    const struct {
        const char* line;
        QStringList words;
    } cases[] = {
        { "", {} },
        { "  a  b ", { QStringLiteral("a"), QStringLiteral("b") } },
        { "--level \"3 x\"", { QStringLiteral("--level"), QStringLiteral("3 x") } },
        { "\"\"", { QString() } },
        { "a\\\\b c\\\"d", { QStringLiteral("a\\\\b"), QStringLiteral("c\"d") } },
        { "\"C:\\Program Files\\\\\" next", { QStringLiteral("C:\\Program Files\\"), QStringLiteral("next") } },
        { "\"say \"\"hi\"\"\"", { QStringLiteral("say \"hi\"") } },
        { "x\"y z\"w", { QStringLiteral("xy zw") } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitWindowsCommandLine(QString::fromUtf8(c.line)), c.words) << c.line;
}

// A prefix laid out as Wine lays it out: shortcuts in a user's Start Menu and on the public
// Desktop, programs with and without shortcuts, helpers, Wine's own programs, a shortcut leading
// out of the prefix, and hostile names.
namespace {

void setWrittenAt(const QString& path, time_t seconds)
{
    const struct timespec times[2] = { { seconds, 0 }, { seconds, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

QByteArray shortcutFile(const char* name)
{
    QFile file(QStringLiteral(TOLVAN_SHORTCUTS_DIR "/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Shortcuts Wine wrote for programs in folders named beyond ASCII: the link info holds the path in
// code page 1252, with "?" for what it lacks; the item list's Unicode names give the real one.
TEST(ShellLink, ReadsTheUnicodeNamesWineWrites)
{
    struct Case {
        const char* file;
        QString target;
    };
    const Case cases[] = {
        { "wine-latin.lnk", QStringLiteral("C:\\Program Files\\Tom\u2019s Game \u2013 \u00c9dition\\T.exe") },
        { "wine-cyrillic.lnk", QStringLiteral("C:\\Program Files\\\u0418\u0433\u0440\u0430\\T.exe") },
    };
    for (const Case& c : cases) {
        const QByteArray bytes = shortcutFile(c.file);
        ASSERT_FALSE(bytes.isEmpty()) << c.file;
        const std::optional<ShellLink> link = readShellLink(bytes);
        ASSERT_TRUE(link) << c.file;
        EXPECT_EQ(link->target, c.target) << c.file;
        EXPECT_EQ(link->arguments, QStringLiteral("--x")) << c.file;
    }
}

// An ANSI path's "?" stands for the one entry of its folder it can match, and a folder of many
// entries is read once for all the shortcuts that lead into it.
TEST(PrefixPrograms, AnsiQuestionMarksMatchTheOneEntryTheyCanStandFor)
{
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    const QString c = prefix + QStringLiteral("/drive_c");
    TestTree::writeFile(c + QStringLiteral("/Games/\u0418\u0433\u0440\u0430/Game.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Games/Ab/Other.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Games/Cd/Other.exe"), "MZ");
    EXPECT_EQ(unixPathOf(prefix, QStringLiteral("C:\\games\\????\\game.exe")),
        c + QStringLiteral("/Games/\u0418\u0433\u0440\u0430/Game.exe"));
    // Two entries it could stand for: none is chosen.
    EXPECT_EQ(
        unixPathOf(prefix, QStringLiteral("C:\\Games\\?\?\\Other.exe")), c + QStringLiteral("/Games/?\?/Other.exe"));
}

// The main program: the one named as the product, else as its Start Menu folder, else the first;
// never one whose file is missing or that lies outside the prefix.
TEST(PrefixPrograms, TheMainProgramIsTheProducts)
{
    const auto program = [](const char* name, const char* folder = "", bool missing = false, bool outside = false) {
        PrefixProgram p;
        p.name = QString::fromUtf8(name);
        p.menuFolder = QString::fromUtf8(folder);
        p.missing = missing;
        p.outside = outside;
        return p;
    };
    struct Case {
        const char* what;
        QList<PrefixProgram> programs;
        const char* product;
        qsizetype main;
    };
    const QList<Case> cases {
        { "the product's name", { program("Two Tools Editor", "Two Tools"), program("Two Tools", "Two Tools") },
            "two tools", 1 },
        { "the menu folder's name", { program("Game Manual", "Game"), program("Game", "Game") }, "", 1 },
        { "the first", { program("Editor"), program("Viewer") }, "Something Else", 0 },
        { "not a missing one", { program("Game", "Game", true), program("Tool") }, "Game", 1 },
        { "not one outside", { program("Game", "", false, true), program("Tool") }, "Game", 1 },
        { "none usable", { program("Game", "", true) }, "", -1 },
        { "none", {}, "Game", -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(mainProgramIndex(c.programs, QString::fromUtf8(c.product)), c.main) << c.what;
}

TEST(PrefixPrograms, FindsProgramsLeavingOutHelpersAndWinesOwn)
{
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    const QString c = prefix + QStringLiteral("/drive_c");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Game/Game.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Game/unins000.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Game/CrashReporter.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Tool \"q\"/Tool.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/Program Files/Internet Explorer/iexplore.exe"), "MZ");
    TestTree::writeFile(c + QStringLiteral("/windows/notepad.exe"), "MZ");
    QByteArray builtin = QByteArray("MZ") + QByteArray(62, '\0') + "Wine builtin DLL";
    TestTree::writeFile(c + QStringLiteral("/Somewhere/winebuiltin.exe"), builtin);
    ::mkdir(QFile::encodeName(prefix + QStringLiteral("/dosdevices")).constData(), 0755);
    ASSERT_EQ(::symlink("/", QFile::encodeName(prefix + QStringLiteral("/dosdevices/z:")).constData()), 0);

    const QString menu = c + QStringLiteral("/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Game");
    LnkParts game { QStringLiteral("C:\\PROGRAM FILES\\game\\game.exe"), {}, {},
        QStringLiteral("C:\\Program Files\\Game"), QStringLiteral("-windowed \"a b\"") };
    TestTree::writeFile(menu + QStringLiteral("/Game.lnk"), buildLnk(game).file);
    LnkParts uninstall { QStringLiteral("C:\\Program Files\\Game\\unins000.exe") };
    TestTree::writeFile(menu + QStringLiteral("/Uninstall Game.lnk"), buildLnk(uninstall).file);
    LnkParts out { QStringLiteral("Z:\\bin\\sh.exe") };
    TestTree::writeFile(c + QStringLiteral("/users/Public/Desktop/Out.lnk"), buildLnk(out).file);
    TestTree::writeFile(menu + QStringLiteral("/Broken.lnk"), buildLnk(game).file.left(100));
    // Shortcuts come in the order they were made: Out first, Game a minute later.
    setWrittenAt(c + QStringLiteral("/users/Public/Desktop/Out.lnk"), 1000);
    setWrittenAt(menu + QStringLiteral("/Game.lnk"), 1060);

    const QList<PrefixProgram> programs = findPrefixPrograms(prefix);
    QStringList names;
    for (const PrefixProgram& program : programs)
        names << program.name;
    EXPECT_EQ(names, (QStringList { QStringLiteral("Out"), QStringLiteral("Game"), QStringLiteral("Tool") }));
    ASSERT_EQ(programs.size(), 3);
    EXPECT_TRUE(programs.at(0).outside);
    EXPECT_EQ(programs.at(0).path, QStringLiteral("/bin/sh.exe"));
    const PrefixProgram& found = programs.at(1);
    EXPECT_FALSE(found.outside);
    EXPECT_TRUE(found.fromShortcut);
    EXPECT_EQ(found.path, c + QStringLiteral("/Program Files/Game/Game.exe"));
    EXPECT_EQ(found.workingDirectory, c + QStringLiteral("/Program Files/Game"));
    EXPECT_EQ(found.arguments, (QStringList { QStringLiteral("-windowed"), QStringLiteral("a b") }));
    EXPECT_EQ(programs.at(2).path, c + QStringLiteral("/Program Files/Tool \"q\"/Tool.exe"));
    EXPECT_EQ(programs.at(2).windowsPath, QStringLiteral("C:\\Program Files\\Tool \"q\"\\Tool.exe"));
    EXPECT_EQ(programNamed(programs, QStringLiteral("game"))->path, found.path);

    // After an install, only what is new counts among the executables.
    const QSet<QString> before = executablesIn(prefix);
    TestTree::writeFile(c + QStringLiteral("/Games/New/New.exe"), "MZ");
    QStringList fresh;
    for (const PrefixProgram& program : findPrefixPrograms(prefix, before))
        fresh << program.name;
    EXPECT_EQ(fresh, (QStringList { QStringLiteral("Out"), QStringLiteral("Game"), QStringLiteral("New") }));
}

// A program writes where it starts. A shortcut's working folder is used only inside the prefix's
// drive_c; one that leads out (the user's Desktop through Z:, "..", a link) is set aside, said
// so, and the program starts in its own folder.
TEST(PrefixPrograms, AShortcutStartsItsProgramOnlyInsideDriveC)
{
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefix");
    const QString c = prefix + QStringLiteral("/drive_c");
    const QString gameFolder = c + QStringLiteral("/Program Files/Game");
    TestTree::writeFile(gameFolder + QStringLiteral("/Game.exe"), "MZ");
    TestTree::makeDir(c + QStringLiteral("/Saves"));
    TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    ::mkdir(QFile::encodeName(prefix + QStringLiteral("/dosdevices")).constData(), 0755);
    ASSERT_EQ(::symlink("/", QFile::encodeName(prefix + QStringLiteral("/dosdevices/z:")).constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tree.home()).constData(),
                  QFile::encodeName(c + QStringLiteral("/OutLink")).constData()),
        0);
    QString desktop = tree.home() + QStringLiteral("/Desktop");
    const QString zDesktop = QStringLiteral("Z:") + desktop.replace(QLatin1Char('/'), QLatin1Char('\\'));

    const struct {
        const char* what;
        QString folder; // the shortcut's working folder
        QString startsIn; // where the program starts
    } cases[] = {
        { "in drive_c", QStringLiteral("C:\\Saves"), c + QStringLiteral("/Saves") },
        { "the Desktop through Z:", zDesktop, gameFolder },
        { "above drive_c", QStringLiteral("C:\\..\\..\\.."), gameFolder },
        { "a link in drive_c that leads out", QStringLiteral("C:\\OutLink\\Desktop"), gameFolder },
        { "none", QString(), gameFolder },
    };
    const QString menu = c + QStringLiteral("/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs");
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        LnkParts game { QStringLiteral("C:\\Program Files\\Game\\Game.exe") };
        game.workingDirectory = each.folder;
        TestTree::writeFile(menu + QStringLiteral("/Game.lnk"), buildLnk(game).file);
        const QList<PrefixProgram> programs = findPrefixPrograms(prefix);
        ASSERT_FALSE(programs.isEmpty());
        EXPECT_EQ(programs.first().workingDirectory, each.startsIn);
        EXPECT_EQ(programs.first().workingDirectorySetAside, each.startsIn == gameFolder ? each.folder : QString());
    }
}
