// tolvanpack export and import against the built binary: the lines and exit statuses a user and
// a script see, a signal half-way, and an app taken from one account to another and run there
// under real Wine.

#include "base/fsname.h"
#include "packer/bundleformat.h"
#include "packer/packoperation.h"

#include "support/packbundle.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

CliRun tolvanpack(const TestTree& tree, const QStringList& arguments, const QString& home = {},
    const QString& signalWhenExists = {}, int signalNumber = 0)
{
    // Arguments go over as file-name bytes, so a path or an app name reaches the binary in the
    // same encoding that the file system helpers use.
    QByteArrayList raw;
    for (const QString& argument : arguments)
        raw.append(encodeFsName(argument));
    // An empty home falls back to the tree's own, which is what most callers here want. The run
    // gets tree.base() as its folder, and a limit of 120000 ms, enough for the 96 MiB import
    // further down.
    return runTolvanpack(
        TOLVANPACK_PATH, raw, home.isEmpty() ? tree.home() : home, tree.base(), 120000, signalWhenExists, signalNumber);
}

// Makes the app in this process with writeBundle instead of the binary's pack command, so a
// failure in the tests that use it points at export or import. The content of extra becomes a file
// inside the prefix, and its size sets how much there is to transfer.
QString packApp(const TestTree& tree, const QByteArray& extra = {})
{
    const QString wine = writeRecordingWine(tree.root() + QStringLiteral("/wine"));
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/in/Game.exe"), "MZ program");
    const Result<QString> placed
        = writeBundle(PackRequest { tree.home(), exe, QStringLiteral("Game"), wine, Mode::Dx12Metal });
    // A failed expectation does not end this helper: it goes on writing the prefix files and
    // returns an empty string, while the test is already marked as failed.
    EXPECT_TRUE(placed.has_value());
    const QString prefix = bundleLocation(tree.home(), QStringLiteral("Game")).prefix;
    // Written after writeBundle, at the place bundleLocation names, so that the export has a
    // registry file and a drive_c to carry besides the bundle.
    TestTree::writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n\n#arch=win64\n");
    TestTree::writeFile(prefix + QStringLiteral("/drive_c/Game/data.bin"), extra);
    return placed.value_or(QString());
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and System are asked for so that a leftover with a dot name, a dangling link or a
    // pipe is seen too. A folder that does not exist gives an empty list, so an isEmpty check
    // holds whether the folder was emptied or was not made at all.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

int run(const QStringList& command, QString* output = nullptr, int timeoutMs = 300000)
{
    // The first item is the program and the rest its arguments, so the list must not be empty. The
    // result is compared with 0 for success; the default limit is five minutes because a first
    // start of Wine can be slow.
    return runProgram(command.first(), command.mid(1), output, timeoutMs);
}

} // namespace

TEST(TransferCommands, ExportImportClashAndRename)
{
    TestTree tree;
    packApp(tree);
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    const CliRun exported
        = tolvanpack(tree, { QStringLiteral("export"), QStringLiteral("Game"), QStringLiteral("-o"), file });
    // The file is the input of every import below, so the test ends here if the export failed.
    ASSERT_EQ(exported.code, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.out, QStringLiteral("Exported Game to ") + file + QLatin1Char('\n'));

    // A second tree has a home of its own and so plays the other user; only the exported file
    // passes between the two.
    TestTree other;
    const CliRun imported = tolvanpack(other, { QStringLiteral("import"), file });
    ASSERT_EQ(imported.code, 0) << imported.err.toStdString();
    // Only the start is compared, up to the first line break, so the bundle's path must stand
    // alone on the first line while more lines may follow it.
    EXPECT_TRUE(imported.out.startsWith(
        QStringLiteral("Imported ") + bundleLocation(other.home(), QStringLiteral("Game")).root + QLatin1Char('\n')))
        << imported.out.toStdString();

    // The same name again: refused with what to do, exit 2, nothing changed.
    const CliRun clash = tolvanpack(other, { QStringLiteral("import"), file });
    EXPECT_EQ(clash.code, 2);
    // One line break in all of stderr means that the refusal is exactly one line.
    EXPECT_EQ(clash.err.count(QLatin1Char('\n')), 1) << clash.err.toStdString();
    EXPECT_TRUE(clash.err.contains(QStringLiteral("--name"))) << clash.err.toStdString();
    // The exact list, hidden entries included, shows that the refused import left neither a second
    // prefix nor a half-extracted one beside the first.
    EXPECT_EQ(entriesOf(other.paths().prefixesDir()), QStringList { QStringLiteral("Game") });

    const CliRun renamed = tolvanpack(
        other, { QStringLiteral("import"), file, QStringLiteral("--name"), QStringLiteral("Zweites Spiel") });
    // The same file goes in under a name with a space, which the export below then has to carry
    // into its default file name.
    ASSERT_EQ(renamed.code, 0) << renamed.err.toStdString();
    EXPECT_TRUE(QFileInfo(bundleLocation(other.home(), QStringLiteral("Zweites Spiel")).root).isDir());

    // The default file name is the app's, in the working folder.
    const CliRun plain = tolvanpack(other, { QStringLiteral("export"), QStringLiteral("Zweites Spiel") });
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    EXPECT_TRUE(QFileInfo(other.base() + QStringLiteral("/Zweites Spiel.tolvanapp")).isFile());

    // An app that is not there.
    const CliRun missing = tolvanpack(other, { QStringLiteral("export"), QStringLiteral("Nothing") });
    // A name that leads to no app gives 2, as the clash does, while a file that cannot be read
    // through gives 1 in the next test.
    EXPECT_EQ(missing.code, 2);
}

TEST(TransferCommands, CutFileIsOneLineExitOneAndLeavesNothing)
{
    TestTree tree;
    // Two MiB of content put a good amount of data behind the start of the file, to be lost in the
    // cut.
    packApp(tree, QByteArray(2 * 1024 * 1024, 'x'));
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    ASSERT_EQ(
        tolvanpack(tree, { QStringLiteral("export"), QStringLiteral("Game"), QStringLiteral("-o"), file }).code, 0);
    const QByteArray whole = TestTree::readFile(file);
    // The first half keeps the real beginning of the file, so the import can start on it and meets
    // the end too early, instead of refusing it at once as a foreign file.
    const QString cut
        = TestTree::writeFile(tree.base() + QStringLiteral("/cut.tolvanapp"), whole.left(whole.size() / 2));

    TestTree other;
    const CliRun imported = tolvanpack(other, { QStringLiteral("import"), cut });
    EXPECT_EQ(imported.code, 1);
    EXPECT_EQ(imported.err.count(QLatin1Char('\n')), 1) << imported.err.toStdString();
    EXPECT_TRUE(imported.err.startsWith(QStringLiteral("tolvanpack: cannot import "))) << imported.err.toStdString();
    // Prefix and bundle live in different folders, so both are checked: an import that cleaned up
    // only one of them would still leave half an app.
    EXPECT_TRUE(entriesOf(other.paths().prefixesDir()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bundleLocation(other.home(), QStringLiteral("Game")).root));
}

// Ctrl-C while an import extracts: exit 130, and neither the prefixes folder nor the Desktop
// holds anything of it.
TEST(TransferCommands, InterruptedImportLeavesNothing)
{
    TestTree tree;
    QByteArray noise(96 * 1024 * 1024, Qt::Uninitialized);
    // Varied bytes, unlike the repeated x above, give little to squeeze out and keep the
    // extraction busy long enough to be interrupted. Index 1 gives 2654435761 >> 13 = 324027,
    // whose low byte is 187; index 2 gives 119. The index is 64 bits wide here, so the largest
    // product, about 2.7e17, does not overflow.
    for (qsizetype i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    packApp(tree, noise);
    // Gives the 96 MiB back before the export and import run; the content is on disk by now.
    noise.clear();
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    ASSERT_EQ(
        tolvanpack(tree, { QStringLiteral("export"), QStringLiteral("Game"), QStringLiteral("-o"), file }).code, 0);

    TestTree other;
    // The prefixes folder is the path to wait for: a fresh home does not have it, so its
    // appearance tells that the import has begun to write.
    const CliRun imported
        = tolvanpack(other, { QStringLiteral("import"), file }, {}, other.paths().prefixesDir(), SIGINT);
    // On a fast machine the import can finish before the signal arrives. Exit 0 then says nothing
    // about interruption, so the test is skipped instead of failed.
    if (imported.code == 0)
        GTEST_SKIP() << "the import ended before the signal came";
    // The shell's convention for a run ended by a signal: SIGINT is 2, so 128 + 2 = 130.
    EXPECT_EQ(imported.code, 128 + SIGINT) << imported.err.toStdString();
    EXPECT_TRUE(entriesOf(other.paths().prefixesDir()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(bundleLocation(other.home(), QStringLiteral("Game")).root));
}

// An app packed, run and exported by one account, imported by another and run there under real
// Wine: it starts with its arguments and variables, in the new account's prefix, and no file of
// the imported prefix or bundle names the old home.
TEST(TransferCommands, AnotherAccountRunsTheImportedAppUnderRealWine)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making accounts needs root";
    if (realWine().isEmpty())
        GTEST_SKIP() << "Wine is not installed";
    TestTree tree;
    QString error;
    const QString shared = tree.base() + QStringLiteral("/shared");
    QDir().mkpath(shared);
    // The program prints what it was given, one labelled line each: its arguments, TRAVEL_CHECK
    // and WINEPREFIX. The checks below look for these lines in the launcher's output. An empty
    // result means that it could not be built.
    const QString exe = buildWindowsProgram(QStringLiteral(R"src(
#include <cstdio>
#include <cstdlib>
#include <cwchar>
int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg: %ls\n", argv[i]);
    const char* v = std::getenv("TRAVEL_CHECK");
    std::printf("var: %s\n", v ? v : "(none)");
    const char* p = std::getenv("WINEPREFIX");
    std::printf("prefix: %s\n", p ? p : "(none)");
    return 0;
})src"),
        shared + QStringLiteral("/Echo.exe"), &error);
    if (exe.isEmpty())
        GTEST_SKIP() << "MinGW could not build the program: " << error.toStdString();
    // Every account reads the test's folders on the way to the program and the file.
    // (Only the test's own: /tmp above them is open to all already, with its sticky bit.)
    const QString above = QFileInfo(tree.base()).path();
    // Climbs from the shared folder to tree.base() and stops at the folder above it. The length
    // check ends the loop even if the climb should not meet that exact path. Each folder needs the
    // search bit, or the new accounts could not reach the program through it.
    for (QString folder = shared; folder != above && folder.size() > above.size(); folder = QFileInfo(folder).path())
        QFile::setPermissions(folder, QFile::permissions(folder) | QFile::ExeOther | QFile::ReadOther);
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ReadOther);

    // The process id in the names keeps two runs at the same time from making the same account or
    // the same file in /tmp.
    const QString suffix = QString::number(::getpid());
    const QString from = QStringLiteral("tpfrom") + suffix;
    const QString to = QStringLiteral("tpto") + suffix;
    // Its destructor removes the accounts however the test ends, because a failed ASSERT and a
    // skip both return from the test body. Processes are killed first, since userdel refuses an
    // account that still runs some; -r takes the home folder along.
    struct Accounts {
        QStringList names;
        ~Accounts()
        {
            for (const QString& name : names) {
                runProgram(QStringLiteral("pkill"), { QStringLiteral("-KILL"), QStringLiteral("-u"), name });
                runProgram(QStringLiteral("userdel"), { QStringLiteral("-r"), name });
            }
        }
    } accounts;
    for (const QString& name : { from, to }) {
        QString out;
        if (run({ QStringLiteral("useradd"), QStringLiteral("-m"), name }, &out) != 0)
            GTEST_SKIP() << "useradd failed: " << out.toStdString();
        // Entered only after useradd succeeded, so the cleanup does not delete an account that
        // existed before. If the second useradd fails, the first account is still removed.
        accounts.names << name;
    }
    const QString fromHome = QStringLiteral("/home/") + from;
    const QString toHome = QStringLiteral("/home/") + to;
    // Runs a command as the given user with an emptied environment, so HOME and the other
    // variables listed here are the only ones it gets. A WINEPREFIX of the caller does not come
    // through, and the prefix line printed by the program is the launcher's doing.
    auto as = [&](const QString& user, const QString& home, const QStringList& command, QString* out) {
        return run(QStringList { QStringLiteral("runuser"), QStringLiteral("-u"), user, QStringLiteral("--"),
                       QStringLiteral("env"), QStringLiteral("-i"), QStringLiteral("HOME=") + home,
                       QStringLiteral("USER=") + user, QStringLiteral("PATH=/usr/bin:/bin"),
                       QStringLiteral("WINEDEBUG=-all"), QStringLiteral("LANG=C.UTF-8") }
                + command,
            out);
    };
    const QString tp = QStringLiteral(TOLVANPACK_PATH);
    QString out;
    ASSERT_EQ(as(from, fromHome,
                  { tp, QStringLiteral("pack"), exe, QStringLiteral("--name"), QStringLiteral("Echo"),
                      QStringLiteral("--mode"), QStringLiteral("classic"), QStringLiteral("--no-menu-entry") },
                  &out),
        0)
        << out.toStdString();
    // The variable's value holds the old home's path on purpose: the import has to turn
    // /home/tpfrom.../x into /home/tpto.../x, which is checked after the second run.
    ASSERT_EQ(as(from, fromHome,
                  { tp, QStringLiteral("settings"), QStringLiteral("Echo"), QStringLiteral("--arg"),
                      QStringLiteral("two words"), QStringLiteral("--env"),
                      QStringLiteral("TRAVEL_CHECK=") + fromHome + QStringLiteral("/x") },
                  &out),
        0)
        << out.toStdString();
    const QString fromLauncher = fromHome + QStringLiteral("/Desktop/Echo.app/Contents/MacOS/launcher");
    ASSERT_EQ(as(from, fromHome, { fromLauncher }, &out), 0) << out.toStdString();
    // Shows that the saved argument works before the export, so that a later failure is one of the
    // transfer.
    ASSERT_TRUE(out.contains(QStringLiteral("arg: two words"))) << out.toStdString();
    as(from, fromHome, { QStringLiteral("/usr/lib/wine/wineserver"), QStringLiteral("-w") }, nullptr);

    // The exporting account writes this file itself, and the loop above gave others only read and
    // search rights on the test's folders, so it goes to /tmp.
    const QString file = QStringLiteral("/tmp/Echo-") + suffix + QStringLiteral(".tolvanapp");
    ASSERT_EQ(
        as(from, fromHome, { tp, QStringLiteral("export"), QStringLiteral("Echo"), QStringLiteral("-o"), file }, &out),
        0)
        << out.toStdString();
    ASSERT_EQ(as(to, toHome, { tp, QStringLiteral("import"), file, QStringLiteral("--no-menu-entry") }, &out), 0)
        << out.toStdString();
    QFile::remove(file);

    const QString toLauncher = toHome + QStringLiteral("/Desktop/Echo.app/Contents/MacOS/launcher");
    ASSERT_EQ(as(to, toHome, { toLauncher, QStringLiteral("more") }, &out), 0) << out.toStdString();
    // A Windows console ends its lines with a carriage return.
    out.remove(QLatin1Char('\r'));
    // The saved argument comes first and the one given to the launcher after it. The two lines are
    // matched as one string, so order and adjacency count.
    EXPECT_TRUE(out.contains(QStringLiteral("arg: two words\narg: more\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("var: ") + toHome + QStringLiteral("/x"))) << out.toStdString();
    // The variable was set by the launcher, so this proves that the imported launcher points at
    // the new account's prefix.
    EXPECT_TRUE(out.contains(toHome + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Echo")))
        << out.toStdString();
    as(to, toHome, { QStringLiteral("/usr/lib/wine/wineserver"), QStringLiteral("-w") }, nullptr);

    QString naming;
    // Fixed-string search that prints only the names of matching files; the status is left unread
    // because grep gives 1 when nothing matches, the wanted result. With -r, links met on the way
    // are not followed, so Wine's drive link to the root folder does not draw the whole disk in.
    run({ QStringLiteral("grep"), QStringLiteral("-rlF"), QStringLiteral("--no-messages"), fromHome,
            toHome + QStringLiteral("/Desktop/Echo.app"),
            toHome + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Echo") },
        &naming);
    EXPECT_EQ(naming, QString()) << naming.toStdString();
}
