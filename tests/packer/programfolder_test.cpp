// Programs that need their folder: which DLLs a real MinGW program imports from beside it, what a
// pack of it takes, which program a folder stands for, and the bundle a folder pack writes.

#include "icons/peicon.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"
#include "packer/programfolder.h"

#include "support/packbundle.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Searches the directories in PATH for the compiler by name, so a machine without MinGW skips a
// test or leaves out a block instead of failing.
bool haveCompiler(const char* compiler)
{
    return !QStandardPaths::findExecutable(QString::fromLatin1(compiler)).isEmpty();
}

} // namespace

// One built folder is changed step by step, so the order matters: the DLL is found first, then
// renamed, then removed and replaced by a directory of the same name.
TEST(ProgramFolder, ReadsTheMachineAndTheDllsBesideARealProgram)
{
    if (!haveCompiler("x86_64-w64-mingw32-g++"))
        GTEST_SKIP() << "MinGW is not installed";
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/Game");
    QString error;
    // The returned path is empty when the build fails, and the text in error then says why. The
    // assertion must come before the path is used.
    const QString game = buildProgramFolder(folder, &error);
    ASSERT_FALSE(game.isEmpty()) << error.toStdString();

    const std::optional<PeProgram> program = readPeProgram(game);
    ASSERT_TRUE(program);
    // The machine number and the PE32+ flag are separate facts in a PE header, so both are checked
    // here, and both again with opposite results for the 32-bit build below.
    EXPECT_EQ(program->machine, 0x8664);
    EXPECT_TRUE(program->isPe32Plus);
    EXPECT_FALSE(program->is32Bit());
    EXPECT_TRUE(program->imports.contains(QStringLiteral("helper.dll"))) << program->imports.join(' ').toStdString();
    // The import name of a system DLL may be spelled in different letter cases by different
    // toolchains, so this comparison ignores case, while helper.dll is compared exactly.
    EXPECT_TRUE(program->imports.contains(QStringLiteral("KERNEL32.dll"), Qt::CaseInsensitive));

    // Only what lies beside it counts (KERNEL32.dll is Wine's), in any letter case.
    EXPECT_EQ(dllsBeside(game), QStringList { QStringLiteral("helper.dll") });
    // The program still imports helper.dll after the rename, yet the expected answer is
    // HELPER.DLL: the list carries the spelling found on disk, which is the one needed to open the
    // file on a case-sensitive file system.
    ASSERT_TRUE(QFile::rename(folder + QStringLiteral("/helper.dll"), folder + QStringLiteral("/HELPER.DLL")));
    EXPECT_EQ(dllsBeside(game), QStringList { QStringLiteral("HELPER.DLL") });
    // A folder of that name is not a DLL.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/HELPER.DLL")));
    // The directory's name matches the import exactly, so its being a directory is the one thing
    // left that can keep it out of the list.
    QDir().mkpath(folder + QStringLiteral("/helper.dll"));
    EXPECT_TRUE(dllsBeside(game).isEmpty());
    // Nor does anything that is not a program read as one.
    EXPECT_TRUE(dllsBeside(folder + QStringLiteral("/data/greeting.txt")).isEmpty());
    // An unreadable program gives an empty optional here but an empty list from dllsBeside, so an
    // empty list alone does not tell a program with no DLLs beside it from a file that is no
    // program.
    EXPECT_FALSE(readPeProgram(folder + QStringLiteral("/data/greeting.txt")));

    // The 32-bit compiler is optional: without it this block is passed over and the test still
    // counts as passed on its 64-bit checks.
    if (haveCompiler("i686-w64-mingw32-g++")) {
        const QString game32 = buildProgramFolder(
            tree.base() + QStringLiteral("/Game32"), &error, QStringLiteral("i686-w64-mingw32-g++"));
        ASSERT_FALSE(game32.isEmpty()) << error.toStdString();
        const std::optional<PeProgram> program32 = readPeProgram(game32);
        ASSERT_TRUE(program32);
        EXPECT_EQ(program32->machine, 0x14c);
        EXPECT_TRUE(program32->is32Bit());
        EXPECT_FALSE(program32->isPe32Plus);
        EXPECT_EQ(dllsBeside(game32), QStringList { QStringLiteral("helper.dll") });
    }
}

// Two folders cover the choices: Game.exe is really compiled and imports a DLL beside it, while
// Tool.exe is plain text with no imports to read.
TEST(ProgramFolder, PlansWhatAPackTakes)
{
    if (!haveCompiler("x86_64-w64-mingw32-g++"))
        GTEST_SKIP() << "MinGW is not installed";
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/Game");
    QString error;
    const QString game = buildProgramFolder(folder, &error);
    ASSERT_FALSE(game.isEmpty()) << error.toStdString();
    // The sizes here are fixed by the text: 17 bytes for Tool.exe and 5 for readme.txt give the "2
    // files, 22 bytes" expected below.
    const QString alone = TestTree::writeFile(tree.base() + QStringLiteral("/Tool/Tool.exe"), "MZ not a real one");
    TestTree::writeFile(tree.base() + QStringLiteral("/Tool/readme.txt"), "12345");
    // The size of a compiled program depends on the toolchain, so the expected descriptions of
    // Game are made from this measurement instead of a fixed number.
    const FolderSize size = measureFolderSize(folder);
    EXPECT_EQ(size.files, 3); // Game.exe, helper.dll, data/greeting.txt

    // With a folder, item is the folder and program the path of the .exe relative to it. For a
    // program alone, item is the .exe itself and program stays empty.
    struct Case {
        const char* what;
        QString chosen;
        PackScope scope;
        bool withFolder;
        QString item;
        QString program;
        QString description;
    };
    // Auto takes the folder when a needed DLL lies beside the program and otherwise leaves it. An
    // explicit scope overrides that for a chosen .exe, but choosing a folder wins even over
    // ExeOnly, as the last row shows.
    const Case cases[] = {
        { "needs its DLL", game, PackScope::Auto, true, folder, QStringLiteral("Game.exe"),
            QStringLiteral("Game.exe with its folder: 3 files, ") + readableSize(size.bytes) },
        { "asked alone", game, PackScope::ExeOnly, false, game, QString(),
            QStringLiteral("Game.exe alone (helper.dll will be missing)") },
        { "needs nothing beside it", alone, PackScope::Auto, false, alone, QString(),
            QStringLiteral("Tool.exe alone") },
        { "asked with its folder", alone, PackScope::WithFolder, true, tree.base() + QStringLiteral("/Tool"),
            QStringLiteral("Tool.exe"), QStringLiteral("Tool.exe with its folder: 2 files, 22 bytes") },
        { "a folder", folder, PackScope::ExeOnly, true, folder, QStringLiteral("Game.exe"),
            QStringLiteral("Game.exe with its folder: 3 files, ") + readableSize(size.bytes) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PackPlan plan = planPack(c.chosen, c.scope);
        // This holds for the ExeOnly row too: leaving helper.dll behind is told in the description
        // and does not count as a problem.
        EXPECT_FALSE(plan.problem);
        EXPECT_EQ(plan.withFolder, c.withFolder);
        EXPECT_EQ(plan.item, c.item);
        EXPECT_EQ(plan.program, c.program);
        EXPECT_EQ(plan.description(), c.description);
        // Tool.exe is too short to hold a PE header, so this also checks that a program whose
        // machine cannot be read is not taken for a 32-bit one.
        EXPECT_FALSE(plan.is32Bit);
    }
}

// Helpers are known by their whole names, never by a part: "Crashday" holds "crash" and
// "Dispatcher" holds "patcher", and both are programs.
TEST(ProgramFolder, HelpersAreKnownByWholeNames)
{
    struct Case {
        const char* file;
        bool helper;
    };
    // Letter case, digits and architecture suffixes do not hide a helper, and "Uninstall Game.exe"
    // may carry the program's name after the word. "GameSetupEditor.exe" has "Setup" in the middle
    // of a longer name and stays a program, as does "Helper Tool.exe", whose first word marks
    // nothing.
    const Case cases[] = {
        { "unins000.exe", true },
        { "Uninstall.exe", true },
        { "Uninstall Game.exe", true },
        { "uninst.exe", true },
        { "setup.exe", true },
        { "Setup64.exe", true },
        { "vc_redist.x64.exe", true },
        { "vcredist_x86.exe", true },
        { "DXSETUP.exe", true },
        { "UnityCrashHandler64.exe", true },
        { "CrashReporter.exe", true },
        { "crashpad_handler.exe", true },
        { "Updater.exe", true },
        { "Crashday.exe", false },
        { "Dispatcher.exe", false },
        { "Game.exe", false },
        { "GameSetupEditor.exe", false },
        { "ReportViewer.exe", false },
        { "Helper Tool.exe", false },
        { "2048.exe", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHelperProgram(QString::fromUtf8(c.file)), c.helper) << c.file;
}

// Helpers give way to a real program but still count when nothing else is there, and any remaining
// doubt is refused rather than guessed at.
TEST(ProgramFolder, AFolderStandsForItsOneProgram)
{
    struct Case {
        const char* what;
        QStringList programs;
        QString chosen; // empty: refused
    };
    // In the row with five programs, four are helpers, so Game.exe is left and chosen;
    // redist/vcredist_x64.exe shows that a helper is known by its file name even with a directory
    // before it. A single helper is accepted, but two helpers are as undecided as two programs.
    const Case cases[] = {
        { "none", {}, {} },
        { "one", { QStringLiteral("bin/Tool.exe") }, QStringLiteral("bin/Tool.exe") },
        { "one helper only", { QStringLiteral("unins000.exe") }, QStringLiteral("unins000.exe") },
        { "one beside its helpers",
            { QStringLiteral("Game.exe"), QStringLiteral("unins000.exe"), QStringLiteral("UnityCrashHandler64.exe"),
                QStringLiteral("redist/vcredist_x64.exe"), QStringLiteral("Updater.exe") },
            QStringLiteral("Game.exe") },
        { "two", { QStringLiteral("Game.exe"), QStringLiteral("Editor.exe") }, {} },
        { "two helpers", { QStringLiteral("setup.exe"), QStringLiteral("uninstall.exe") }, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<QString> only = onlyProgramOf(c.programs);
        if (c.chosen.isEmpty()) {
            ASSERT_FALSE(only);
            EXPECT_EQ(only.error().kind, FailureKind::Refused);
            // The refusal must name every candidate so that the user can pick one. For the row
            // without programs this loop does nothing, and its text is checked after the table.
            for (const QString& program : c.programs)
                EXPECT_TRUE(only.error().reason.contains(program)) << only.error().reason.toStdString();
        } else {
            ASSERT_TRUE(only);
            EXPECT_EQ(*only, c.chosen);
        }
    }
    // The first row has already shown that an empty list is refused, so the error can be read here
    // without another check.
    EXPECT_EQ(onlyProgramOf(QStringList {}).error().reason,
        QStringLiteral("the chosen folder holds no Windows program (.exe)"));

    // Found shallow first, by name, in any letter case, links not followed.
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/Folder");
    TestTree::writeFile(folder + QStringLiteral("/b/Deep.EXE"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/Zed.exe"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/alpha.exe"), "MZ");
    TestTree::writeFile(folder + QStringLiteral("/notes.txt"), "x");
    TestTree::writeFile(tree.base() + QStringLiteral("/outside/Other.exe"), "MZ");
    // The link leads to a directory that does hold an .exe, so following it would add a fourth
    // entry to the list expected below.
    ASSERT_EQ(::symlink(QFile::encodeName(tree.base() + QStringLiteral("/outside")).constData(),
                  QFile::encodeName(folder + QStringLiteral("/link-out")).constData()),
        0);
    // alpha comes before Zed because case is ignored; in byte order "Z" would sort before "a".
    // Deep.EXE comes last because it lies one level down, although "b" sorts before "Zed".
    EXPECT_EQ(programsInFolder(folder),
        (QStringList { QStringLiteral("alpha.exe"), QStringLiteral("Zed.exe"), QStringLiteral("b/Deep.EXE") }));
}

// In a folder too big to look through, a program where programs usually lie is still found, and
// a search that finds none says it gave up rather than that there is none.
TEST(ProgramFolder, TheSearchLooksWhereProgramsLieFirstAndSaysWhenItGaveUp)
{
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/Game");
    // Three times as many files as the limit of 100 used below. Content sorts before Game, so a
    // plain walk in name order, by depth or by level, would spend the limit on these chunks before
    // reaching Win64/Game.exe.
    for (int i = 0; i < 300; ++i)
        TestTree::writeFile(folder + QStringLiteral("/Content/Paks/chunk%1.pak").arg(i), "x");
    TestTree::writeFile(folder + QStringLiteral("/Game/Binaries/Win64/Game.exe"), "MZ");
    const FolderPrograms found = findPrograms(folder, 100);
    // The flag stays false even though a program was found, since part of the folder was not
    // looked at. The single find is still accepted by onlyProgramOf below.
    EXPECT_FALSE(found.complete);
    EXPECT_EQ(found.programs, QStringList { QStringLiteral("Game/Binaries/Win64/Game.exe") });
    EXPECT_EQ(onlyProgramOf(found), QStringLiteral("Game/Binaries/Win64/Game.exe"));

    const QString junk = tree.base() + QStringLiteral("/Junk");
    for (int i = 0; i < 300; ++i)
        TestTree::writeFile(junk + QStringLiteral("/data/file%1.bin").arg(i), "x");
    // This program lies in no usual place and sorts after the 300 files in data, so a search
    // limited to 100 entries ends before it.
    TestTree::writeFile(junk + QStringLiteral("/zz/late/Late.exe"), "MZ");
    const Result<QString> gaveUp = onlyProgramOf(findPrograms(junk, 100));
    ASSERT_FALSE(gaveUp);
    // The whole failure is compared because its text must give the limit that was really used and
    // tell the user what to do next.
    EXPECT_EQ(gaveUp.error(),
        (Failure { FailureKind::Refused,
            QStringLiteral("the search for a Windows program (.exe) in the chosen folder gave up after 100 entries; "
                           "choose the program itself") }));
    // With room to look, it is found.
    EXPECT_EQ(onlyProgramOf(findPrograms(junk)), QStringLiteral("zz/late/Late.exe"));
}

// A folder that can never be packed (it is, holds or lies inside the Desktop or the support
// folder) is refused by the plan before any walk: the programs it holds are not even looked for.
TEST(ProgramFolder, APlanRefusesAFolderThatHoldsTheDesktopWithoutLookingInside)
{
    TestTree tree;
    // Both places hold a program, so the empty program list checked below cannot come from there
    // being nothing to find.
    TestTree::writeFile(tree.home() + QStringLiteral("/Games/Game.exe"), "MZ");
    TestTree::writeFile(tree.home() + QStringLiteral("/Desktop/Stuff/Tool.exe"), "MZ");
    const struct {
        const char* what;
        QString chosen;
        QString reason;
    } cases[] = {
        { "the home folder", tree.home(), QStringLiteral("the chosen folder holds the Desktop") },
        { "the Desktop", tree.home() + QStringLiteral("/Desktop"), QStringLiteral("the chosen folder is the Desktop") },
        { "a folder on the Desktop", tree.home() + QStringLiteral("/Desktop/Stuff"),
            QStringLiteral("the chosen folder lies inside the Desktop") },
    };
    for (const auto& c : cases) {
        // The paths passed last tell the plan where this tree's Desktop lies. The call after the
        // loop leaves them out, and the same home folder is then not refused.
        const PackPlan plan = planPack(c.chosen, PackScope::Auto, {}, true, tree.paths());
        ASSERT_TRUE(plan.refused) << c.what;
        EXPECT_EQ(*plan.refused, (Failure { FailureKind::Refused, c.reason })) << c.what;
        // An empty list and a count of zero files together show that neither the search for
        // programs nor the measuring of the folder took place.
        EXPECT_TRUE(plan.programs.isEmpty()) << c.what;
        EXPECT_EQ(plan.size.files, 0) << c.what;
    }
    // Without the user's places the plan knows nothing of that, as before.
    EXPECT_FALSE(planPack(tree.home(), PackScope::Auto).refused);
}

TEST(ProgramFolder, ANamedProgramMustLieInsideTheFolder)
{
    TestTree tree;
    const QString folder = tree.base() + QStringLiteral("/Folder");
    TestTree::writeFile(folder + QStringLiteral("/bin/Game.exe"), "MZ");
    TestTree::writeFile(tree.base() + QStringLiteral("/Outside.exe"), "MZ");
    // A relative link target is resolved from the directory holding the link, so Link.exe points
    // to the program outside the folder and "up" to the folder's parent, while Start.exe and
    // "current" stay inside.
    ASSERT_EQ(::symlink("../Outside.exe", QFile::encodeName(folder + QStringLiteral("/Link.exe")).constData()), 0);
    ASSERT_EQ(::symlink("..", QFile::encodeName(folder + QStringLiteral("/up")).constData()), 0);
    ASSERT_EQ(::symlink("bin/Game.exe", QFile::encodeName(folder + QStringLiteral("/Start.exe")).constData()), 0);
    ASSERT_EQ(::symlink("bin", QFile::encodeName(folder + QStringLiteral("/current")).constData()), 0);
    // A link inside is followed to the program where it lies.
    for (const QString& good :
        { QStringLiteral("bin/Game.exe"), QStringLiteral("Start.exe"), QStringLiteral("current/Game.exe") })
        EXPECT_EQ(programInFolder(folder, good), folder + QStringLiteral("/bin/Game.exe")) << good.toStdString();
    // Two of these, "bin//Game.exe" and "./bin/Game.exe", do lead to the program inside but are
    // refused for their spelling. The rest climb out, are absolute, pass through a link leading
    // out, name a directory or a missing file, or are empty.
    for (const QString& bad : { QStringLiteral("../Outside.exe"), QStringLiteral("/etc/passwd"),
             QStringLiteral("bin//Game.exe"), QStringLiteral("./bin/Game.exe"), QStringLiteral("Link.exe"),
             QStringLiteral("up/Outside.exe"), QStringLiteral("bin"), QStringLiteral("nosuch.exe"), QString() }) {
        const Result<QString> inside = programInFolder(folder, bad);
        ASSERT_FALSE(inside) << bad.toStdString();
        EXPECT_EQ(inside.error().kind, FailureKind::Refused);
    }
}

// A folder pack copies the folder whole and starts the program from its own folder inside the
// bundle; a folder with several programs and none named, or none at all, writes nothing.
TEST(ProgramFolder, AFolderPackStartsItsProgramInsideTheBundle)
{
    TestTree tree;
    // The space and the quotes in the name have to survive being written into the launcher script
    // and parsed back, which the path checks below depend on.
    const QString folder = tree.base() + QStringLiteral("/My \"Tools\"");
    TestTree::writeFile(folder + QStringLiteral("/bin/Editor.exe"), "MZ editor");
    TestTree::writeFile(folder + QStringLiteral("/Game.exe"), "MZ game");
    TestTree::writeFile(folder + QStringLiteral("/bin/data.txt"), "data");
    const QString wine = QStringLiteral("/usr/bin/wine64");

    // No program is named here, and neither Editor.exe nor Game.exe counts as a helper, so the
    // request cannot be decided.
    PackRequest several { tree.home(), folder, QStringLiteral("Tools"), wine, Mode::Classic };
    const Result<QString> refused = writeBundle(several);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, FailureKind::Refused);
    EXPECT_TRUE(refused.error().reason.contains(QStringLiteral("bin/Editor.exe")));
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/Tools.app")));

    // A copy of the refused request with one field changed, which shows that naming the program is
    // enough to make it succeed.
    PackRequest request = several;
    request.program = QStringLiteral("bin/Editor.exe");
    const Result<QString> placed = writeBundle(request);
    ASSERT_TRUE(placed) << placed.error().reason.toStdString();
    // The copy keeps the folder's own name, while the bundle is named after the request's "Tools".
    const QString copy = *placed + QStringLiteral("/Contents/Resources/My \"Tools\"");
    EXPECT_EQ(TestTree::readFile(copy + QStringLiteral("/bin/data.txt")), QByteArray("data"));
    // Game.exe is not the program being started, so finding it in the copy shows that the whole
    // folder was taken and not just bin.
    EXPECT_EQ(TestTree::readFile(copy + QStringLiteral("/Game.exe")), QByteArray("MZ game"));
    const std::optional<LauncherValues> launcher
        = parseLauncherScript(TestTree::readFile(*placed + QStringLiteral("/Contents/MacOS/launcher")));
    ASSERT_TRUE(launcher);
    // The working directory is bin, where Editor.exe lies, and not the top of the copied folder,
    // so a program opening data.txt by a relative path finds it.
    EXPECT_EQ(launcher->workingDirectory, copy + QStringLiteral("/bin"));
    EXPECT_EQ(launcher->executableCopyPath, copy + QStringLiteral("/bin/Editor.exe"));
    EXPECT_EQ(launcher->mode, Mode::Classic);

    const QString empty = TestTree::makeDir(tree.base() + QStringLiteral("/Empty"));
    // The folder holds a file but no program, so the refusal comes from the missing .exe and not
    // from the folder being empty.
    TestTree::writeFile(empty + QStringLiteral("/readme.txt"), "no program here");
    const Result<QString> none
        = writeBundle(PackRequest { tree.home(), empty, QStringLiteral("Empty"), wine, Mode::Classic });
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().reason, QStringLiteral("the chosen folder holds no Windows program (.exe)"));
    EXPECT_FALSE(QFileInfo::exists(tree.home() + QStringLiteral("/Desktop/Empty.app")));
}
