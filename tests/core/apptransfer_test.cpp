// An app taken along in one file and back: the manifest's rules on their own, a round trip
// between two homes, files an adversary made, a cut file and a stopped transfer.

#include "core/apptransfer.h"
#include "core/transfermanifest.h"

#include "base/fsname.h"
#include "packer/bundleformat.h"
#include "packer/bundlereader.h"
#include "packer/packoperation.h"

#include "support/packbundle.h"
#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The name comes from the password database for the effective user id, and is empty when the id
// has no entry. The fixture names the folder below drive_c/users after it, and the tests build
// their expected paths from the same call, so they hold on whatever account runs them.
QString thisUser()
{
    const passwd* user = ::getpwuid(::geteuid());
    return user ? QString::fromUtf8(user->pw_name) : QString();
}

// An app as it is after some use: packed with a stub Wine, its prefix holding a registry that
// names the home and the user, the user's folders as links into the home, caches, a temp file
// and the drives Wine makes.
struct UsedApp {
    // Path of the app as writeBundle returned it, which is what an ExportRequest takes.
    QString bundle;
    // Path of the Wine prefix that bundleLocation gives for the app's name. The tests add files
    // here after packing to stand for use.
    QString prefix;
};

// Packs the app first, then lays files into the prefix that belongs to its name, so what an export
// meets is a bundle plus things that packing did not put there. Several tests rely on single files
// made here, so a change to one of them can move an expectation far below.
UsedApp makeUsedApp(const TestTree& tree, const QString& name = QStringLiteral("Game"))
{
    const QString wine = writeRecordingWine(tree.root() + QStringLiteral("/wine"));
    const QString exe = TestTree::writeFile(tree.base() + QStringLiteral("/in/Game.exe"), "MZ program");
    PackRequest request { tree.home(), exe, name, wine, Mode::Classic };
    const Result<QString> placed = writeBundle(request);
    // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns something.
    EXPECT_TRUE(placed.has_value()) << (placed ? "" : placed.error().reason.toStdString());
    const QString prefix = bundleLocation(tree.home(), name).prefix;
    const QString user = thisUser();
    const QString home = tree.home();
    // The home as a registry file spells it, with backslashes doubled: /tmp/t/home becomes
    // Z:\\tmp\\t\\home. mid(1) drops the leading slash, since the separator after the drive is
    // already there.
    const QByteArray homeWin = QByteArray("Z:\\\\") + home.mid(1).toUtf8().replace('/', "\\\\");
    // Holds the home in both spellings, Windows and Unix, so the round trip can tell whether each
    // was rewritten. The #arch line agrees with the win64 that the round trip expects in the
    // manifest.
    TestTree::writeFile(prefix + QStringLiteral("/system.reg"),
        "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n[Software\\\\Game]\n"
        "\"InstallDir\"=\""
            + homeWin + "\\\\Games\\\\Game\"\n\"Unix\"=\"" + home.toUtf8() + "/Games\"\n");
    TestTree::writeFile(prefix + QStringLiteral("/user.reg"),
        "WINE REGISTRY Version 2\n\n[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders]\n"
        "\"Personal\"=\"C:\\\\users\\\\"
            + user.toUtf8() + "\\\\Documents\"\n\"Home\"=\"" + homeWin + "\"\n");
    // The folder is named after the real account because an export given no user name has to find
    // it without help; the round trip passes a name of its own only when importing and exporting
    // again.
    const QString users = prefix + QStringLiteral("/drive_c/users/") + user;
    TestTree::writeFile(users + QStringLiteral("/AppData/Roaming/Game/settings.ini"), "volume=7\n");
    TestTree::writeFile(users + QStringLiteral("/AppData/Local/Temp/scratch.tmp"), "temporary");
    TestTree::writeFile(users + QStringLiteral("/AppData/Local/Game/shadercache/a.bin"), "cache");
    TestTree::writeFile(prefix + QStringLiteral("/drive_c/windows/temp/x.tmp"), "temporary");
    // Large enough to dominate the byte count: the round trip asserts a progress total above
    // 300000, which the small files beside it would not reach. The repeated letter compresses to
    // very little, so that total can only be of uncompressed bytes.
    TestTree::writeFile(prefix + QStringLiteral("/drive_c/windows/system32/kernel32.dll"), QByteArray(300000, 'k'));
    TestTree::writeFile(prefix + QStringLiteral("/drive_c/Game/save/slot1.sav"), "saved game");
    // The target is made before the link so that the link leads to a real folder. The folder that
    // holds the link is there already, from the AppData files written above.
    TestTree::makeDir(home + QStringLiteral("/Documents"));
    QFile::link(home + QStringLiteral("/Documents"), users + QStringLiteral("/Documents"));
    // A real folder and not a link, unlike Documents, so its contents belong to the prefix and
    // must travel. The round trip looks for own.sav in the archive's listing.
    TestTree::makeDir(users + QStringLiteral("/Saved Games"));
    TestTree::writeFile(users + QStringLiteral("/Saved Games/own.sav"), "mine");
    TestTree::makeDir(prefix + QStringLiteral("/dosdevices"));
    // Relative to dosdevices, so it leads to this prefix's own drive_c. The drives are not
    // exported; the round trip checks that the imported prefix has a c: of its own leading to the
    // new drive_c.
    QFile::link(QStringLiteral("../drive_c"), prefix + QStringLiteral("/dosdevices/c:"));
    QFile::link(QStringLiteral("/"), prefix + QStringLiteral("/dosdevices/z:"));
    // A link the prefix may not carry: out of the app.
    QFile::link(QStringLiteral("/etc"), prefix + QStringLiteral("/drive_c/etc-link"));
    return UsedApp { *placed, prefix };
}

// One more app for a program installed in app's prefix, sharing it.
PackRequest installedProgramRequestFor(const TestTree& tree, const UsedApp& app, const QString& program)
{
    // The Wine path is read back from the first app's launcher, so both apps run with the same
    // Wine. If the launcher cannot be read the path is empty.
    const BundleInfo info = readBundle(app.bundle);
    PackRequest request { tree.home(), program, QStringLiteral("Game - tool"),
        info.values ? info.values->winePath : QString(), Mode::Classic };
    // Naming the existing prefix here is what makes the two apps share one. The program stays
    // where it is inside the prefix, and its own folder becomes the working directory, which the
    // import must later move to the new prefix too.
    request.installed = PackRequest::Installed { app.prefix, program, QFileInfo(program).path(), {} };
    return request;
}

QStringList entriesUnder(const QString& folder)
{
    // One level deep. Hidden is needed because staging folders begin with a dot, and System lets
    // links that lead nowhere be listed as well. Sorting by name allows a comparison with a fixed
    // list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Lists folders as well as files, so an empty folder left behind shows up in a before and after
// comparison. It compares names alone: a file whose contents changed goes unnoticed.
QStringList filesUnder(const QString& folder)
{
    QStringList files;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    // The extra one removes the slash after the folder: below /t/home, the path /t/home/a/b
    // becomes a/b. The folder must therefore be given without a trailing slash.
    while (it.hasNext())
        files << it.next().mid(folder.size() + 1);
    // QDirIterator promises no order, so two listings of the same tree are comparable only once
    // sorted.
    files.sort();
    return files;
}

// Every regular file under folder whose bytes hold needle (links not followed).
QStringList filesNaming(const QString& folder, const QByteArray& needle)
{
    QStringList naming;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // QDir::Files lets a link to a file through, since the filter looks at what the link leads
        // to. Without this skip a file outside the folder could be read and counted. Linked
        // folders are not entered, as the iterator is not told to follow them.
        if (QFileInfo(path).isSymLink())
            continue;
        if (TestTree::readFile(path).contains(needle))
            naming << path;
    }
    return naming;
}

// What must be left after an import that did not happen: no staging folder, no prefix, no app.
void expectNothingImported(const TestTree& tree, const QString& name)
{
    // Looks at the whole prefixes folder and not at one name, since a staging folder has a name
    // the caller cannot know. It fits only a home with no prefix from before. A prefixes folder
    // that does not exist gives an empty list and passes.
    const Paths paths = tree.paths();
    EXPECT_FALSE(QFileInfo::exists(bundleLocation(tree.home(), name).root));
    const QStringList prefixes
        = QDir(paths.prefixesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(prefixes.isEmpty()) << prefixes.join(QLatin1Char(' ')).toStdString();
}

} // namespace

TEST(TransferManifest, EntryPathsOutsideTheAppAndItsPrefixAreRefused)
{
    // The paths are compared by whole components: apps/Game.apps/x and prefixes/x begin with the
    // letters of an allowed root and are still refused. Empty components, "." and ".." are refused
    // wherever they stand, so prefix/ with its trailing slash fails while prefix passes.
    const QStringList bundles { QStringLiteral("apps/Game.app") };
    const struct {
        const char* path;
        bool allowed;
    } cases[] = {
        { "prefix", true },
        { "prefix/drive_c/a b/ü.txt", true },
        { "apps/Game.app/Contents/MacOS/launcher", true },
        { "apps/Game.app", true },
        { "apps/Other.app/x", false },
        { "apps/Game.apps/x", false },
        { "prefixes/x", false },
        { "/prefix/x", false },
        { "prefix/../x", false },
        { "prefix/drive_c/..", false },
        { "prefix//x", false },
        { "prefix/./x", false },
        { "prefix/", false },
        { "", false },
        { "manifest.json", false },
    };
    // fromUtf8 matters for the row with ü, whose bytes in the source are UTF-8. The path is
    // streamed so that a failure names its row.
    for (const auto& c : cases)
        EXPECT_EQ(checkEntryPath(QString::fromUtf8(c.path), bundles).has_value(), c.allowed) << c.path;
}

TEST(TransferManifest, OnlyTheUsersFoldersMayLinkAndOnlyIntoTheHome)
{
    const QString user = QStringLiteral("alice");
    const QString home = QStringLiteral("/home/alice");
    // Both ends of a link are judged. The link itself must lie below the folder of the given user,
    // so users/alice as a whole and users/bob/Documents fail. The target must be absolute and be
    // the home or lie below it, component by component: /home/alice passes, /home/alicex/Documents
    // does not, and neither does a target with "..", "." or an empty component.
    const struct {
        const char* path;
        const char* target;
        bool allowed;
    } cases[] = {
        { "prefix/drive_c/users/alice/Documents", "/home/alice/Documents", true },
        { "prefix/drive_c/users/alice/Desktop", "/home/alice", true },
        { "prefix/drive_c/users/alice/AppData/Roaming/Microsoft/Windows/Templates", "/home/alice/Templates", true },
        { "prefix/drive_c/users/alice/Documents", "/home/alicex/Documents", false },
        { "prefix/drive_c/users/alice/Documents", "/home/alice/../bob", false },
        { "prefix/drive_c/users/alice/Documents", "/home/alice/./x", false },
        { "prefix/drive_c/users/alice/Documents", "/home/alice//x", false },
        { "prefix/drive_c/users/alice/Documents", "Documents", false },
        { "prefix/drive_c/users/alice/Documents", "/etc", false },
        { "prefix/drive_c/users/bob/Documents", "/home/alice/Documents", false },
        { "prefix/drive_c/users/alice", "/home/alice", false },
        { "prefix/drive_c/evil", "/home/alice/Documents", false },
        { "apps/Game.app/x", "/home/alice/Documents", false },
        { "prefix/dosdevices/z:", "/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowedLink(QString::fromUtf8(c.path), QString::fromUtf8(c.target), user, home), c.allowed)
            << c.path << " -> " << c.target;
}

TEST(TransferManifest, CachesDrivesAndOnRequestTheUsersOwnFilesStayOut)
{
    // Paths are relative to the prefix, without the leading prefix/ of manifest entries.
    // windows/temp and windows/Temp are both left out, as letter case does not count on a Windows
    // drive. The rows that appear with false and true show what the option changes:
    // Documents/letter.txt drops out, while the settings below AppData stay. Saved Games stays
    // even with the option on.
    const struct {
        const char* relative;
        bool withoutUserData;
        bool leftOut;
    } cases[] = {
        { "dosdevices", false, true },
        { "dosdevices/c:", false, true },
        { "dosdevicesx", false, false },
        { "drive_c/windows/temp", false, true },
        { "drive_c/windows/Temp/a.tmp", false, true },
        { "drive_c/windows/system32/kernel32.dll", false, false },
        { "drive_c/users/alice/AppData/Local/Temp/x", false, true },
        { "drive_c/users/alice/AppData/Local/Game/shadercache/a", false, true },
        { "drive_c/Game/game.dxvk-cache", false, true },
        { "drive_c/users/alice/AppData/Roaming/Game/settings.ini", false, false },
        { "drive_c/users/alice/AppData/Roaming/Game/settings.ini", true, false },
        { "drive_c/users/alice/Documents/letter.txt", false, false },
        { "drive_c/users/alice/Documents/letter.txt", true, true },
        { "drive_c/users/alice/Pictures", true, true },
        { "drive_c/users/alice/Saved Games/x", true, false },
        { "system.reg", true, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(leftOutOfExport(QString::fromUtf8(c.relative), c.withoutUserData), c.leftOut) << c.relative;
}

TEST(TransferManifest, RegistryRewriteReplacesWholePathsInEveryFormWineWrites)
{
    // The old name al is also the beginning of alice, so lines B and F must come back unchanged: a
    // match has to end at a separator or at the end of the string. Lines A, C and G spell the same
    // home with doubled backslashes, slashes and single backslashes.
    const QByteArray text = "\"A\"=\"Z:\\\\home\\\\al\\\\Games\"\n"
                            "\"B\"=\"Z:\\\\home\\\\alice\\\\Games\"\n"
                            "[Software\\\\x] \"C\"=\"/home/al/Games\"\n"
                            "\"D\"=\"/home/al\"\n"
                            "\"E\"=\"C:\\\\users\\\\al\\\\Documents\"\n"
                            "\"F\"=\"C:\\\\users\\\\alice\\\\Documents\"\n"
                            "\"G\"=\"\\home\\al\\x\"\n";
    // The new home ends in "bo b" while the new user is bob, so the result shows which replacement
    // was applied. Line E gets the user's name, A, C, D and G the home's.
    const QByteArray expected = "\"A\"=\"Z:\\\\home\\\\bo b\\\\Games\"\n"
                                "\"B\"=\"Z:\\\\home\\\\alice\\\\Games\"\n"
                                "[Software\\\\x] \"C\"=\"/home/bo b/Games\"\n"
                                "\"D\"=\"/home/bo b\"\n"
                                "\"E\"=\"C:\\\\users\\\\bob\\\\Documents\"\n"
                                "\"F\"=\"C:\\\\users\\\\alice\\\\Documents\"\n"
                                "\"G\"=\"\\home\\bo b\\x\"\n";
    EXPECT_EQ(rewriteRegistry(text, { { QStringLiteral("/home/al"), QStringLiteral("/home/bo b") } },
                  QStringLiteral("al"), QStringLiteral("bob")),
        expected);
}

// A string value stored as hexadecimal UTF-16, broken over lines after every `perLine` bytes
// (0: one line) the way a registry file continues a value.
static QByteArray hexValue(const char* type, const QString& value, int perLine = 0)
{
    // Two bytes for each UTF-16 unit, in the host's byte order; on a little-endian machine "/"
    // becomes 2f,00, as the registry stores it. The string's end mark is not added here, so
    // callers who want one put it into the value.
    const QByteArray bytes(reinterpret_cast<const char*>(value.utf16()), value.size() * 2);
    QByteArray out = QByteArray("\"P\"=") + type + ':';
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Without the cast a byte such as e9 could be negative as a char and print as a long run
        // of f digits. The padding keeps each byte at two digits, so 0 becomes 00.
        out += QByteArray::number(static_cast<unsigned char>(bytes.at(i)), 16).rightJustified(2, '0');
        // Commas stand between bytes and none follows the last. A line break goes after a comma,
        // so it never splits a byte's two digits, though it can split a character: with 6 bytes to
        // a line, each line holds three units.
        if (i + 1 < bytes.size()) {
            out += ',';
            if (perLine > 0 && (i + 1) % perLine == 0)
                out += "\\\n  ";
        }
    }
    return out;
}

// The string a hexadecimal value holds, whatever its line breaks.
static QString hexValueText(const QByteArray& line)
{
    // Starts after the first colon, the one that closes the type, so the value's own name must
    // hold none.
    QByteArray hex = line.mid(line.indexOf(':') + 1);
    // Continuations go before the split at commas; otherwise a backslash, a line break and spaces
    // would stick to the first byte of the next line and toUInt would yield 0 for it.
    hex.replace("\\\n", "").replace(' ', "");
    QByteArray bytes;
    for (const QByteArray& part : hex.split(','))
        bytes += static_cast<char>(part.toUInt(nullptr, 16));
    // The length is given explicitly, half the byte count, so NUL characters inside the value
    // survive. The hex(7) case depends on that.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

TEST(TransferManifest, RegistryRewriteReadsAndWritesWineEscapesOfNamesBeyondAscii)
{
    // Wine writes each UTF-16 unit beyond ASCII as \x and hexadecimal digits, four of them when a
    // hexadecimal digit follows.
    struct Case {
        const char* oldHome;
        const char* newHome;
        QByteArray text;
        QByteArray expected;
    };
    // Each text is compared byte for byte. In the row for éa the letter a is itself a hexadecimal
    // digit, so é must be written \x00e9; as \xe9a it would read as another character. The emoji
    // takes two units, d83d and de00, each with its own escape. A last row gives an unchanged
    // hexadecimal value in lines of 8 bytes and expects the same breaks back, so a value without a
    // match is not laid out anew.
    const Case cases[] = {
        { "/home/josé", "/home/bo", "\"A\"=\"Z:\\\\home\\\\jos\\xe9\\\\Games\"\n",
            "\"A\"=\"Z:\\\\home\\\\bo\\\\Games\"\n" },
        { "/home/josé", "/home/bo", "\"A\"=\"/home/jos\\xe9\"\n", "\"A\"=\"/home/bo\"\n" },
        { "/home/éa", "/home/bo", "\"A\"=\"/home/\\x00e9a/x\"\n", "\"A\"=\"/home/bo/x\"\n" },
        { "/home/josé", "/home/bo", "[Software\\\\Z:\\\\home\\\\jos\\xe9\\\\x] 1\n",
            "[Software\\\\Z:\\\\home\\\\bo\\\\x] 1\n" },
        // The new home is written as Wine writes it.
        { "/home/al", "/home/jösé", "\"A\"=\"Z:\\\\home\\\\al\\\\x\"\n",
            "\"A\"=\"Z:\\\\home\\\\j\\xf6s\\xe9\\\\x\"\n" },
        { "/home/al", "/home/éa", "\"A\"=\"/home/al\"\n", "\"A\"=\"/home/\\x00e9a\"\n" },
        { "/home/al", "/home/a😀", "\"A\"=\"/home/al\"\n", "\"A\"=\"/home/a\\xd83d\\xde00\"\n" },
        { "/home/a😀", "/home/al", "\"A\"=\"/home/a\\xd83d\\xde00\"\n", "\"A\"=\"/home/al\"\n" },
        { "/home/a\"b", "/home/c\"d", "\"A\"=\"/home/a\\\"b\"\n", "\"A\"=\"/home/c\\\"d\"\n" },
        // A name that goes on past the old home, with a letter beyond ASCII, is another user's.
        { "/home/jose", "/home/bo", "\"A\"=\"/home/jose\\xe9\"\n", "\"A\"=\"/home/jose\\xe9\"\n" },
        { "/home/jose", "/home/bo", "\"A\"=\"/home/jose\\x00e9a\"\n", "\"A\"=\"/home/jose\\x00e9a\"\n" },
        { "/home/jos\xc3\xa9", "/home/bo", "\"A\"=\"/home/jos\\xe9\\xe8\"\n", "\"A\"=\"/home/jos\\xe9\\xe8\"\n" },
        // A string with variables written as text.
        { "/home/josé", "/home/bo", "\"A\"=str(2):\"%X%;Z:\\\\home\\\\jos\\xe9\\\\b\"\n",
            "\"A\"=str(2):\"%X%;Z:\\\\home\\\\bo\\\\b\"\n" },
        // Binary data is never touched.
        { "/home/al", "/home/bo", hexValue("hex", QStringLiteral("/home/al")) + '\n',
            hexValue("hex", QStringLiteral("/home/al")) + '\n' },
        // Not a whole path in hexadecimal either: the same bytes back.
        { "/home/al", "/home/bo", hexValue("hex(2)", QStringLiteral("/home/alice/x"), 8) + "\n\"B\"=dword:1\n",
            hexValue("hex(2)", QStringLiteral("/home/alice/x"), 8) + "\n\"B\"=dword:1\n" },
    };
    for (const Case& c : cases) {
        // The user's names are empty here, so only the pair of homes is replaced and each row
        // tests the escapes alone.
        EXPECT_EQ(rewriteRegistry(c.text, { { QString::fromUtf8(c.oldHome), QString::fromUtf8(c.newHome) } }, {}, {}),
            c.expected)
            << c.oldHome << " -> " << c.newHome << " in " << c.text.constData();
    }
}

TEST(TransferManifest, RegistryRewriteChangesPathsStoredAsHexadecimalStrings)
{
    struct Case {
        const char* type;
        QString before;
        QString after;
        int perLine;
    };
    // One NUL character, held as a string so that it can be joined on. A plain string value ends
    // with one; the hex(7) list ends each string with one and the list with another.
    const QString nul(QChar(0));
    // The NUL bounds a path too: in the hex(7) row Z:\home\josé is replaced, while Z:\home\joséx
    // after it stays. The second row has the user's folder and the home in one value, separated by
    // a semicolon. Lines of 10 or 6 bytes cut through the middle of paths, so the rewrite has to
    // join lines before it can match.
    const Case cases[] = {
        { "hex(2)", QStringLiteral("%SystemRoot%;Z:\\home\\jos\u00e9\\bin") + nul,
            QStringLiteral("%SystemRoot%;Z:\\home\\b\u00f6\\bin") + nul, 0 },
        { "hex(2)", QStringLiteral("C:\\users\\al\\AppData;/home/jos\u00e9/x") + nul,
            QStringLiteral("C:\\users\\bob\\AppData;/home/b\u00f6/x") + nul, 10 },
        { "hex(7)", QStringLiteral("Z:\\home\\jos\u00e9") + nul + QStringLiteral("Z:\\home\\jos\u00e9x") + nul + nul,
            QStringLiteral("Z:\\home\\b\u00f6") + nul + QStringLiteral("Z:\\home\\jos\u00e9x") + nul + nul, 6 },
        { "hex(1)", QStringLiteral("Z:\\home\\jos\u00e9\\a\\b") + nul, QStringLiteral("Z:\\home\\b\u00f6\\a\\b") + nul,
            0 },
    };
    for (const Case& c : cases) {
        const QByteArray text = "[Software\\\\T] 1\n" + hexValue(c.type, c.before, c.perLine) + "\n\"Next\"=\"1\"\n";
        const QByteArray out
            = rewriteRegistry(text, { { QStringLiteral("/home/jos\u00e9"), QStringLiteral("/home/b\u00f6") } },
                QStringLiteral("al"), QStringLiteral("bob"));
        // The two assertions fix the text before and after the value, which the offsets below
        // depend on; they stop the test before a wrong slice is taken.
        ASSERT_TRUE(out.startsWith("[Software\\\\T] 1\n\"P\"=" + QByteArray(c.type) + ':')) << out.constData();
        ASSERT_TRUE(out.endsWith("\n\"Next\"=\"1\"\n")) << out.constData();
        // 16 is the length of the first line with its line break, and 12 that of the tail: the
        // line break before "Next", the ten characters of that entry and its own line break. What
        // remains starts at "P" and ends with the last byte.
        const QByteArray value = out.mid(16, out.size() - 16 - 12);
        EXPECT_EQ(hexValueText(value), c.after) << c.type;
        // Laid out as Wine lays it out: no line past 80 characters, each one after the first
        // continuing the one before.
        const QList<QByteArray> lines = value.split('\n');
        // The first row comes in as one long line. Its result has 28 units with the NUL, so 56
        // bytes, or 167 characters with commas and 178 with the 11 before them; it must be broken
        // to stay within 80. The backslash at the end of a line counts towards the limit.
        for (qsizetype i = 0; i < lines.size(); ++i) {
            EXPECT_LE(lines.at(i).size(), 80);
            if (i + 1 < lines.size()) {
                EXPECT_TRUE(lines.at(i).endsWith('\\'));
            }
            if (i > 0) {
                EXPECT_TRUE(lines.at(i).startsWith("  "));
            }
        }
    }
}

TEST(TransferManifest, ReadsBackWhatItWritesAndRefusesANewerFormat)
{
    // One entry of each type, file, folder and link, so every shape an entry can take in this test
    // goes through JSON. Folders stand before what they hold.
    TransferManifest manifest;
    manifest.user = QStringLiteral("alice");
    manifest.home = QStringLiteral("/home/alice");
    manifest.prefixName = QStringLiteral("Game");
    manifest.prefixPath = QStringLiteral("/home/alice/p/Game");
    manifest.architecture = QStringLiteral("win64");
    TransferApp app;
    app.name = QStringLiteral("Game");
    app.program = QStringLiteral("Contents/Resources/Game.exe");
    // A space inside an argument, quotes, a percent sign and an equals sign: the arguments must
    // come back as the same list, not joined and split again.
    app.settings.arguments = { QStringLiteral("-a b"), QStringLiteral("%x=\"y\"") };
    app.settings.environment = { { QStringLiteral("DXVK_HUD"), QStringLiteral("1") } };
    app.settings.dllOverrides = QStringLiteral("d3d9=n,b");
    manifest.apps << app;
    manifest.entries = {
        { QStringLiteral("apps/Game.app"), TransferEntry::Type::Folder, 0755, 0, {}, {} },
        { QStringLiteral("prefix"), TransferEntry::Type::Folder, 0755, 0, {}, {} },
        { QStringLiteral("prefix/a"), TransferEntry::Type::File, 0644, 5,
            QByteArray("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"), {} },
        { QStringLiteral("prefix/drive_c"), TransferEntry::Type::Folder, 0755, 0, {}, {} },
        { QStringLiteral("prefix/drive_c/users"), TransferEntry::Type::Folder, 0755, 0, {}, {} },
        { QStringLiteral("prefix/drive_c/users/alice"), TransferEntry::Type::Folder, 0755, 0, {}, {} },
        { QStringLiteral("prefix/drive_c/users/alice/Music"), TransferEntry::Type::Link, 0777, 0, {},
            QStringLiteral("/home/alice/Music") },
    };
    const QByteArray json = manifestJson(manifest);
    const Result<TransferManifest> read = parseManifest(json);
    ASSERT_TRUE(read.has_value()) << read.error().reason.toStdString();
    EXPECT_EQ(read->apps, manifest.apps);
    EXPECT_EQ(read->entries, manifest.entries);
    // Writing the parsed manifest again and comparing the bytes covers the fields that the two
    // checks above leave out, such as the user, the home and the prefix.
    EXPECT_EQ(manifestJson(*read), json);

    // Only the format number differs from the manifest that was accepted a moment ago, so the
    // refusal can have no other cause.
    QJsonObject newer = QJsonDocument::fromJson(json).object();
    newer.insert(QStringLiteral("format"), kTransferFormat + 1);
    const Result<TransferManifest> refused = parseManifest(QJsonDocument(newer).toJson());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().reason.contains(QStringLiteral("newer TolvanPacker")))
        << refused.error().reason.toStdString();
}

// Export in one home, import in another: the app, its settings and its prefix arrive, made the
// new home's, with nothing that names the old home; exporting it again lists the same items.
TEST(AppTransfer, RoundTripBetweenTwoHomes)
{
    TestTree from;
    const UsedApp app = makeUsedApp(from);
    // Settings travel in the launcher.
    {
        const QString launcherPath = app.bundle + QStringLiteral("/Contents/MacOS/launcher");
        // The launcher is the place where settings are kept, so it is parsed, changed and written
        // whole, as an edit of the app would do. One argument holds a space, to show that the list
        // is kept as it is, and the variable's value lies in the old home, to show that paths in
        // settings are rewritten too.
        std::optional<LauncherValues> values = parseLauncherScript(TestTree::readFile(launcherPath));
        ASSERT_TRUE(values);
        values->settings.arguments = { QStringLiteral("--level"), QStringLiteral("3 4") };
        values->settings.environment = { { QStringLiteral("SAVE_DIR"), from.home() + QStringLiteral("/Games") } };
        // The mode is given because the launcher has to stay executable, and the permissions are
        // part of what the two manifests are compared by at the end.
        TestTree::writeFile(launcherPath, launcherScript(*values), 0755);
    }
    const QString file = from.base() + QStringLiteral("/out/Game.tolvanapp");
    QDir().mkpath(QFileInfo(file).path());
    // Starts at -1 while the total starts at 0, so if progress is never reported the comparison
    // after the export fails instead of finding two equal zeros.
    qint64 lastDone = -1;
    qint64 lastTotal = 0;
    TransferControl control;
    control.progress = [&](qint64 done, qint64 total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
    };
    const Result<Exported> exported = exportApp(from.paths(), ExportRequest { app.bundle, file, false }, control);
    ASSERT_TRUE(exported.has_value()) << exported.error().reason.toStdString();
    // The last report must reach the total, and the total must be the manifest's sum of bytes, not
    // the size of the compressed file.
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(lastTotal, exported->manifest.totalBytes());
    EXPECT_GT(lastTotal, 300000);
    // The comparison is with the whole list: only the link out of the app is reported. Caches,
    // temp files and drives are dropped without being named here, and the path is relative to the
    // prefix.
    EXPECT_EQ(exported->leftOut, QStringList { QStringLiteral("drive_c/etc-link") });
    // Readable by tar itself, manifest first.
    QString listing;
    // Asks the system's tar and not the project's own reader, so a mistake shared by writer and
    // reader would show. The test therefore needs a tar that knows --zstd.
    ASSERT_EQ(runProgram(QStringLiteral("tar"), { QStringLiteral("--zstd"), QStringLiteral("-tf"), file }, &listing), 0)
        << listing.toStdString();
    EXPECT_TRUE(listing.startsWith(QStringLiteral("manifest.json\n"))) << listing.left(200).toStdString();
    EXPECT_FALSE(listing.contains(QStringLiteral("dosdevices")));
    EXPECT_FALSE(listing.contains(QStringLiteral("scratch.tmp")));
    EXPECT_FALSE(listing.contains(QStringLiteral("shadercache")));
    EXPECT_FALSE(listing.contains(QStringLiteral("windows/temp")));
    EXPECT_TRUE(listing.contains(QStringLiteral("Saved Games/own.sav")));
    EXPECT_EQ(exported->manifest.architecture, QStringLiteral("win64"));

    TestTree to;
    writeRecordingWine(to.root() + QStringLiteral("/wine"));
    // The empty name keeps the name from the manifest. The user's name is given, so one machine
    // can act as another account and the renaming of the user's folder is seen even though the
    // same person runs both sides.
    const Result<Imported> imported
        = importApp(to.paths(), ImportRequest { file, {}, false, QStringLiteral("newuser") });
    ASSERT_TRUE(imported.has_value()) << imported.error().reason.toStdString();
    const QString bundle = bundleLocation(to.home(), QStringLiteral("Game")).root;
    const QString prefix = bundleLocation(to.home(), QStringLiteral("Game")).prefix;
    EXPECT_EQ(imported->bundles, QStringList { bundle });
    EXPECT_EQ(imported->prefix, prefix);

    const BundleInfo info = readBundle(bundle);
    ASSERT_TRUE(info.values);
    EXPECT_EQ(info.values->prefixPath, prefix);
    EXPECT_EQ(info.values->executableCopyPath, bundle + QStringLiteral("/Contents/Resources/Game.exe"));
    EXPECT_EQ(info.values->mode, Mode::Classic);
    EXPECT_EQ(info.values->settings.arguments, (QStringList { QStringLiteral("--level"), QStringLiteral("3 4") }));
    // Asserted first, because first() on an empty list is undefined.
    ASSERT_EQ(info.values->settings.environment.size(), 1);
    EXPECT_EQ(info.values->settings.environment.first().value, to.home() + QStringLiteral("/Games"));
    // The exporting machine's Wine is the test's stub in the other tree, which still exists, so
    // it is kept; a Wine that is gone would have been replaced.
    const QString users = prefix + QStringLiteral("/drive_c/users/");
    EXPECT_EQ(TestTree::readFile(users + QStringLiteral("newuser/AppData/Roaming/Game/settings.ini")), "volume=7\n");
    // The user's folder has to be renamed and not copied: the old name must be gone.
    EXPECT_FALSE(QFileInfo::exists(users + thisUser()));
    EXPECT_EQ(QFileInfo(users + QStringLiteral("newuser/Documents")).symLinkTarget(),
        to.home() + QStringLiteral("/Documents"));
    // symLinkTarget gives an absolute path even for a relative link, so this holds for either way
    // of writing the drive.
    EXPECT_EQ(
        QFileInfo(prefix + QStringLiteral("/dosdevices/c:")).symLinkTarget(), prefix + QStringLiteral("/drive_c"));
    EXPECT_FALSE(QFileInfo::exists(prefix + QStringLiteral("/drive_c/etc-link")));
    EXPECT_TRUE(
        TestTree::readFile(prefix + QStringLiteral("/user.reg")).contains("C:\\\\users\\\\newuser\\\\Documents"));
    EXPECT_TRUE(TestTree::readFile(prefix + QStringLiteral("/system.reg")).contains(to.home().toUtf8() + "/Games"));
    EXPECT_EQ(filesNaming(prefix, from.home().toUtf8()), QStringList());
    EXPECT_EQ(filesNaming(bundle, from.home().toUtf8()), QStringList());
    // The home with doubled backslashes and without a drive, /t/home as t\\home, so a leftover is
    // found whatever letter stands before it. The search for the Unix spelling above would miss
    // it.
    const QByteArray oldHomeWin = from.home().mid(1).toUtf8().replace('/', "\\\\");
    EXPECT_EQ(filesNaming(prefix, oldHomeWin), QStringList());
    // The icon stored as a pack stores it.
    EXPECT_TRUE(QFileInfo::exists(to.paths().supportDir() + QStringLiteral("/icons/Game.png")));
    // Nothing left beside the prefix.
    EXPECT_EQ(QDir(to.paths().prefixesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Game") });

    // Again, from the new home: the same items with the same contents, but for what names the
    // home (the launcher and the registry files) and the user's folder.
    const QString again = to.base() + QStringLiteral("/Game.tolvanapp");
    // The user's name is given again, since the folder in this prefix is called newuser and not
    // after the account that runs the test.
    const Result<Exported> second
        = exportApp(to.paths(), ExportRequest { bundle, again, false, QStringLiteral("newuser") });
    ASSERT_TRUE(second.has_value()) << second.error().reason.toStdString();
    // Reduces a manifest to lines that do not depend on the home: path, type, permissions and,
    // where the contents should be equal, size and checksum. The order of the entries is compared
    // as well.
    auto comparable = [](const TransferManifest& manifest) {
        QStringList items;
        // Taken by value, because the path is changed below and the manifest must stay as it is.
        for (TransferEntry entry : manifest.entries) {
            // /users/alice/AppData and /users/newuser/AppData both become /users/USER/AppData;
            // without this every path below the user's folder would differ.
            entry.path.replace(QStringLiteral("/users/") + manifest.user, QStringLiteral("/users/USER"));
            const bool namesHome = entry.path.endsWith(QStringLiteral(".reg"))
                || entry.path.endsWith(QStringLiteral("/launcher")) || entry.type == TransferEntry::Type::Link;
            items << entry.path + QLatin1Char(' ') + QString::number(int(entry.type)) + QLatin1Char(' ')
                    + QString::number(entry.permissions) + QLatin1Char(' ')
                    + (namesHome ? QString() : QString::number(entry.size) + QString::fromLatin1(entry.sha256));
        }
        return items;
    };
    EXPECT_EQ(comparable(second->manifest), comparable(exported->manifest));
    // The entries do not show settings or programs, so these are compared on their own. The
    // environment is left out, as its value names the home and rightly differs.
    EXPECT_EQ(second->manifest.apps.first().settings.arguments, exported->manifest.apps.first().settings.arguments);
    EXPECT_EQ(second->manifest.apps.first().program, exported->manifest.apps.first().program);
}

// A name in use is never replaced: the import is refused and leaves nothing; under another name
// it arrives beside the first.
TEST(AppTransfer, NameInUseIsRefusedAndAnotherNameIsTaken)
{
    TestTree tree;
    const UsedApp app = makeUsedApp(tree);
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    ASSERT_TRUE(exportApp(tree.paths(), ExportRequest { app.bundle, file, false }).has_value());
    // Taken after the export and before the first import, so a difference can only come from the
    // refused import.
    const QStringList before = filesUnder(tree.home());

    // No name is given, so the import wants the manifest's own, Game, which the app just exported
    // still holds in this home.
    const Result<Imported> clash = importApp(tree.paths(), ImportRequest { file, {}, false });
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error().kind, FailureKind::Refused);
    // The message must name the option that gets the user out of this, not merely say that the
    // name is taken.
    EXPECT_TRUE(clash.error().reason.contains(QStringLiteral("--name"))) << clash.error().reason.toStdString();
    EXPECT_EQ(filesUnder(tree.home()), before);

    // A name with what bash, XML and printf make something of.
    const QString name = QStringLiteral("Spiel \"ü\" 100% $HOME `x` & <b>");
    // The same file again, this time with a name: the earlier refusal was about the name and not
    // about the file.
    const Result<Imported> renamed = importApp(tree.paths(), ImportRequest { file, name, false });
    ASSERT_TRUE(renamed.has_value()) << renamed.error().reason.toStdString();
    const BundleLocation copy = bundleLocation(tree.home(), name);
    const BundleInfo info = readBundle(copy.root);
    // The name is part of both paths, so reading them back unchanged shows that quotes, $HOME and
    // backticks were written into the launcher as plain text and not left for the shell to expand.
    ASSERT_TRUE(info.values);
    EXPECT_EQ(info.values->prefixPath, copy.prefix);
    EXPECT_EQ(info.values->executableCopyPath, copy.root + QStringLiteral("/Contents/Resources/Game.exe"));
    EXPECT_TRUE(
        TestTree::readFile(copy.root + QStringLiteral("/Contents/Info.plist")).contains(escapeXml(name).toUtf8()));
    QString output;
    // bash -n parses the script without running it, so a quote from the name that ended a string
    // too early shows as a syntax error, and no Wine is started.
    EXPECT_EQ(runProgram(QStringLiteral("bash"),
                  { QStringLiteral("-n"), copy.root + QStringLiteral("/Contents/MacOS/launcher") }, &output),
        0)
        << output.toStdString();
    EXPECT_TRUE(QFileInfo(copy.prefix + QStringLiteral("/drive_c/Game/save/slot1.sav")).isFile());
    // The first app is as it was.
    EXPECT_EQ(readBundle(app.bundle).values->prefixPath, app.prefix);
}

// Files an adversary made: each is refused whole, nothing is written outside, nothing is left.
TEST(AppTransfer, HostileFilesAreRefusedWholeAndLeaveNothing)
{
    TestTree tree;
    const QString cases = tree.base() + QStringLiteral("/cases");
    const QString outside = tree.base() + QStringLiteral("/outside");
    QDir().mkpath(outside);
    QString output;
    // The script writes one archive for each case into the first folder. The second folder is told
    // to it so that entries can aim there; it exists and is empty, which makes a write into it
    // visible.
    ASSERT_EQ(
        runProgram(QStringLiteral("python3"), { QStringLiteral(TOLVAN_HOSTILE_SCRIPT), cases, outside }, &output), 0)
        << output.toStdString();
    const Paths here = tree.paths();

    // Each row ties a case to the kind of failure and to a piece of its message. A file refused
    // for some other reason thus fails the test, where a bare check for failure would pass. Two
    // kinds stand out: too little room is DiskFull, and an archive that ends early is Io.
    const struct {
        const char* name;
        FailureKind kind;
        const char* says;
    } table[] = {
        { "dotdot", FailureKind::Refused, "climbs out" },
        { "dotdot-listed", FailureKind::Refused, "climbs out" },
        { "absolute", FailureKind::Refused, "absolute path" },
        { "link-then-write", FailureKind::Refused, "does not list" },
        { "allowed-link-then-write", FailureKind::Refused, "does not list" },
        { "link-out", FailureKind::Refused, "leads out" },
        { "link-climbs-out-of-home", FailureKind::Refused, "leads out" },
        { "hardlink", FailureKind::Refused, "hard link" },
        { "device", FailureKind::Refused, "device" },
        { "fifo", FailureKind::Refused, "named pipe" },
        { "lying-size", FailureKind::Refused, "more than its manifest" },
        { "lying-checksum", FailureKind::Refused, "checksum" },
        { "lying-checksum-first", FailureKind::Refused, "checksum differs from its manifest's: prefix/drive_c/b0.bin" },
        { "bomb", FailureKind::Refused, "more than its manifest" },
        { "more-than-the-disk", FailureKind::DiskFull, "free" },
        { "sizes-past-a-number", FailureKind::Refused, "more bytes than any disk holds" },
        { "second-manifest", FailureKind::Refused, "second manifest" },
        { "unlisted", FailureKind::Refused, "does not list" },
        { "twice", FailureKind::Refused, "twice" },
        { "missing-items", FailureKind::Io, "cut short" },
        { "newer-format", FailureKind::Refused, "newer TolvanPacker" },
        { "manifest-not-first", FailureKind::Refused, "not the manifest" },
        { "other-architecture", FailureKind::Refused, "arm64" },
        { "app-name-path", FailureKind::Refused, "cannot be placed" },
    };
    for (const auto& c : table) {
        // The table shares one loop body, so this puts the case's name into each failure reported
        // from it, those inside expectNothingImported included.
        SCOPED_TRACE(c.name);
        const Result<Imported> imported = importApp(here,
            ImportRequest {
                cases + QLatin1Char('/') + QLatin1String(c.name) + QStringLiteral(".tolvanapp"), {}, false });
        ASSERT_FALSE(imported.has_value());
        EXPECT_EQ(imported.error().kind, c.kind);
        EXPECT_TRUE(imported.error().reason.contains(QLatin1String(c.says))) << imported.error().reason.toStdString();
        // Checked after each case and in the same home, so a leftover is charged to the file that
        // caused it and cannot hide behind a later one.
        expectNothingImported(tree, QStringLiteral("Game"));
        EXPECT_TRUE(QDir(outside).isEmpty());
        // Two places an entry that climbs with ".." could reach from the staging folder: the
        // test's base folder and the prefixes folder itself.
        EXPECT_FALSE(QFileInfo::exists(tree.base() + QStringLiteral("/escaped.txt")));
        EXPECT_FALSE(QFileInfo::exists(here.prefixesDir() + QStringLiteral("/escaped.txt")));
    }
    // The valid file of the same make is imported: the refusals are for their one fault.
    const Result<Imported> valid
        = importApp(here, ImportRequest { cases + QStringLiteral("/valid.tolvanapp"), {}, false });
    // Its launcher is no launcher of ours, which the import says once everything is extracted.
    ASSERT_FALSE(valid.has_value());
    // Getting as far as the launcher means that the paths, sizes and checksums were accepted, so
    // the check below also covers the removal of a tree that was extracted in full.
    EXPECT_TRUE(valid.error().reason.contains(QStringLiteral("launcher"))) << valid.error().reason.toStdString();
    expectNothingImported(tree, QStringLiteral("Game"));
}

// A file cut anywhere is a one-sentence failure, and nothing is left; a stopped import and a
// stopped export leave nothing either.
TEST(AppTransfer, CutFileAndStopsLeaveNothing)
{
    TestTree tree;
    const UsedApp app = makeUsedApp(tree);
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    ASSERT_TRUE(exportApp(tree.paths(), ExportRequest { app.bundle, file, false }).has_value());
    const QByteArray whole = TestTree::readFile(file);

    TestTree other;
    // Three places to cut: within the first 10 bytes, inside the data, and 40 bytes before the
    // end, where nearly everything has been read and a missing end would be easiest to overlook.
    // The first value is cast because a braced list needs one type.
    for (const qsizetype keep : { qsizetype(10), whole.size() / 3, whole.size() - 40 }) {
        SCOPED_TRACE(keep);
        const QString cut = other.base() + QStringLiteral("/cut.tolvanapp");
        TestTree::writeFile(cut, whole.left(keep));
        const Result<Imported> imported = importApp(other.paths(), ImportRequest { cut, {}, false });
        ASSERT_FALSE(imported.has_value());
        // The reason is shown as one sentence, so raw output of several lines from a library or
        // tool must not end up in it.
        EXPECT_FALSE(imported.error().reason.contains(QLatin1Char('\n')));
        expectNothingImported(other, QStringLiteral("Game"));
    }

    // The control keeps only a pointer to this flag, so the flag has to outlive both the import
    // and the export below.
    std::atomic<bool> stop { false };
    TransferControl control;
    control.cancelled = &stop;
    // Stops only once bytes have been counted; a first report of 0 does not trigger it. The import
    // is thus interrupted with part of the app on disk, which is the state worth cleaning up.
    control.progress = [&](qint64 done, qint64) {
        if (done > 0)
            stop = true;
    };
    const Result<Imported> stopped = importApp(other.paths(), ImportRequest { file, {}, false }, control);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error().kind, FailureKind::Interrupted);
    expectNothingImported(other, QStringLiteral("Game"));

    // The flag is still set from the import. Left so, the export could stop before writing
    // anything, and the empty folder would prove nothing. The same control is used again, so its
    // progress function sets the flag anew.
    stop = false;
    const QString out = other.base() + QStringLiteral("/exports");
    QDir().mkpath(out);
    const Result<Exported> stoppedExport
        = exportApp(tree.paths(), ExportRequest { app.bundle, out + QStringLiteral("/x.tolvanapp"), false }, control);
    ASSERT_FALSE(stoppedExport.has_value());
    EXPECT_EQ(stoppedExport.error().kind, FailureKind::Interrupted);
    // Hidden entries are listed too, so a part-written file under a dotted temporary name would
    // also be found.
    EXPECT_TRUE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// --without-user-data: the user's own folders stay home, the app's settings go, and the
// manifest says so.
TEST(AppTransfer, WithoutUserDataLeavesTheUsersOwnFilesOut)
{
    TestTree tree;
    const UsedApp app = makeUsedApp(tree);
    // Music is a real folder with a file in it, while the fixture's Documents is a link, so both
    // forms of a user's folder are covered.
    TestTree::writeFile(
        app.prefix + QStringLiteral("/drive_c/users/") + thisUser() + QStringLiteral("/Music/song.mp3"), "la");
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    const Result<Exported> exported = exportApp(tree.paths(), ExportRequest { app.bundle, file, true });
    ASSERT_TRUE(exported.has_value()) << exported.error().reason.toStdString();
    EXPECT_TRUE(exported->manifest.withoutUserData);
    QStringList paths;
    for (const TransferEntry& entry : exported->manifest.entries)
        paths << entry.path;
    const QString users = QStringLiteral("prefix/drive_c/users/") + thisUser();
    EXPECT_FALSE(paths.contains(users + QStringLiteral("/Music/song.mp3")));
    // The link itself is left out, not just what it leads to; otherwise the manifest would still
    // hold an entry for the user's folder.
    EXPECT_FALSE(paths.contains(users + QStringLiteral("/Documents")));
    EXPECT_TRUE(paths.contains(users + QStringLiteral("/AppData/Roaming/Game/settings.ini")));
}

// Apps that share a prefix travel together.
TEST(AppTransfer, AppsSharingAPrefixGoTogether)
{
    TestTree tree;
    const UsedApp app = makeUsedApp(tree);
    // The tool lies inside the first app's prefix and not in a bundle, which is what
    // programInPrefix records in the manifest below.
    const QString tool = TestTree::writeFile(app.prefix + QStringLiteral("/drive_c/Game/tool.exe"), "MZ tool");
    PackRequest request = installedProgramRequestFor(tree, app, tool);
    ASSERT_TRUE(writeBundle(request).has_value());
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    // Only the first app is named in the request. The second has to be found through the prefix
    // that both launchers point to.
    const Result<Exported> exported = exportApp(tree.paths(), ExportRequest { app.bundle, file, false });
    ASSERT_TRUE(exported.has_value()) << exported.error().reason.toStdString();
    // Asserted because the two checks that follow take the second element.
    ASSERT_EQ(exported->manifest.apps.size(), 2);
    EXPECT_EQ(exported->manifest.apps.at(1).name, QStringLiteral("Game - tool"));
    EXPECT_TRUE(exported->manifest.apps.at(1).programInPrefix);

    TestTree to;
    // The new name replaces the first app's name inside the second one's too: Game becomes Play,
    // and "Game - tool" becomes "Play - tool".
    const Result<Imported> imported = importApp(to.paths(), ImportRequest { file, QStringLiteral("Play"), false });
    ASSERT_TRUE(imported.has_value()) << imported.error().reason.toStdString();
    const BundleLocation play = bundleLocation(to.home(), QStringLiteral("Play"));
    const BundleInfo toolApp = readBundle(bundleLocation(to.home(), QStringLiteral("Play - tool")).root);
    ASSERT_TRUE(toolApp.values);
    // The tool gets no prefix of its own; it must point to the one imported for Play, and its
    // program and working directory move along with it.
    EXPECT_EQ(toolApp.values->prefixPath, play.prefix);
    EXPECT_EQ(toolApp.values->executableCopyPath, play.prefix + QStringLiteral("/drive_c/Game/tool.exe"));
    EXPECT_EQ(toolApp.values->workingDirectory, play.prefix + QStringLiteral("/drive_c/Game"));
}

// An import killed half-way leaves its staging folder; the next import removes it, and leaves
// alone a folder of that name that is not one of its own.
TEST(AppTransfer, NextImportSweepsWhatAKilledOneLeft)
{
    TestTree tree;
    const UsedApp app = makeUsedApp(tree);
    const QString file = tree.base() + QStringLiteral("/Game.tolvanapp");
    ASSERT_TRUE(exportApp(tree.paths(), ExportRequest { app.bundle, file, false }).has_value());
    TestTree other;
    const QString prefixes = other.paths().prefixesDir();
    // Both folders follow the same naming pattern, so the name cannot tell them apart. This one
    // holds the stamp file, the other does not, and that alone decides which is removed. The
    // half-written file shows that a folder with contents goes as well.
    const QString killed = TestTree::makeDir(prefixes + QStringLiteral("/.tolvan-import-Ab12Cd"));
    TestTree::writeFile(killed + QStringLiteral("/.tolvan-import-stamp"));
    TestTree::writeFile(killed + QStringLiteral("/prefix/drive_c/big.bin"), "half");
    const QString foreign = TestTree::makeDir(prefixes + QStringLiteral("/.tolvan-import-Xy34Zw"));
    TestTree::writeFile(foreign + QStringLiteral("/mine.txt"), "not yours");

    // The sweep is seen through an import that succeeds, so clearing the old folder must not
    // disturb the new one.
    ASSERT_TRUE(importApp(other.paths(), ImportRequest { file, {}, false }).has_value());
    EXPECT_FALSE(QFileInfo::exists(killed));
    EXPECT_EQ(TestTree::readFile(foreign + QStringLiteral("/mine.txt")), "not yours");
    // The exact list also shows that this import's own staging folder is gone: what is left is the
    // foreign folder and the finished prefix.
    EXPECT_EQ(
        entriesUnder(prefixes), (QStringList { QStringLiteral(".tolvan-import-Xy34Zw"), QStringLiteral("Game") }));
}
