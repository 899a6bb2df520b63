// The packed app format as bytes: Info.plist, the marker and the launcher, checked byte for byte,
// then proven with the real readers: bash runs the launcher against a stub wine that records
// what it was given, and Python's plistlib reads Info.plist back.

#include "packer/bundleformat.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// A fixed identifier keeps the expected plist bytes constant; it appears after com.tolvan. in
// CFBundleIdentifier. newBundleUuid gives a different value on each of its two calls, so its
// output can only be checked by shape.
const QString kUuid = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");

// The third line of a launcher for mode 0 and below. It carries its own line feed, so a test can
// build a whole script as head, this line and tail.
const QByteArray kClassicLine = "export WINEESYNC=1 WINEMSYNC=1\n";
// The third line for mode 1 and above. The quotes around the override list are shell syntax: bash
// removes them, so the recorded environment is compared without them.
const QByteArray kMetalLine = "export WINEDEBUG=-all ROSETTA_ADVERTISE_AVX=1 D3DM_ENABLE_METALFX=1 "
                              "CX_FWD_COMPAT_GL_CTX=1 WINEMSYNC=1 "
                              "WINEDLLOVERRIDES=\"d3d11,d3d12,dxgi,atidxx64=n,b\"\n";

// Names a user can type that break naive quoting or XML, each kept whole as one name.
const char* const kHostileNames[] = {
    "My Game",
    " padded name ",
    "quote\"d",
    "dollar$HOME",
    "back`tick`",
    "back\\slash",
    "amp & <lt> >gt",
    "$(touch pwned)",
    "all \"$`\\ & < > together",
    "Grüße 日本",
    "-",
    "--",
};

// Names with the characters an XML reader may normalise: a raw carriage return (alone or before a
// line feed) is read back as a line feed; tab, line feed, NEL and LINE SEPARATOR are kept by XML
// 1.0 readers as they are.
const char* const kLineBreakNames[] = {
    "carriage\rreturn",
    "crlf\r\nline",
    "\rstarts and ends in cr\r",
    "line\nfeed and\ttab",
    "]]> and \xc2\x85 next line \xe2\x80\xa8 separator",
};

// Returns an object with the members keys and values, or an empty object when Python fails, with
// its output left in error. A successful read always has both members, so callers can take an
// empty result as failure.
QJsonObject readPlistWithPython(const QString& plistPath, QString* error)
{
    // The keys travel as a separate array because QJsonObject sorts its members, which would lose
    // the order they have in the file. json.dumps writes non-ASCII characters as escapes, so names
    // come through the pipe whatever encoding Python picks for its output.
    const QString script = QStringLiteral("import json, plistlib, sys\n"
                                          "with open(sys.argv[1], 'rb') as f:\n"
                                          "    d = plistlib.load(f)\n"
                                          "print(json.dumps({'keys': list(d.keys()), 'values': d}))\n");
    QString output;
    // With -c the script text comes as an argument of its own, and the plist path follows as
    // sys.argv[1]. No shell is named here, so the script needs no shell quoting.
    const int code = runProgram(QStringLiteral("python3"), { QStringLiteral("-c"), script, plistPath }, &output);
    if (code != 0) {
        *error = output;
        return {};
    }
    // Output that is not valid JSON gives a null document and so an empty object, which callers
    // treat as a failed read; error stays unset in that case.
    return QJsonDocument::fromJson(output.toUtf8()).object();
}

} // namespace

TEST(BundleFormat, MarkerIsExactlyTwoBytes)
{
    // The comparison covers the length too, so a trailing line feed would fail.
    EXPECT_EQ(markerContent(), QByteArrayLiteral("tp"));
}

TEST(BundleFormat, InfoPlistBytes)
{
    // The whole plist is one line with no line feed at the end, and the keys stand in alphabetical
    // order. Any change in spacing, order or header shows up here.
    const QByteArray expected
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
          "<string>launcher</string><key>CFBundleIdentifier</"
          "key><string>com.tolvan.01234567-89AB-CDEF-0123-456789ABCDEF"
          "</string><key>CFBundleName</key><string>My "
          "Game</string><key>LSMinimumSystemVersion</key><string>15.0</string>"
          "</dict></plist>";
    EXPECT_EQ(infoPlist(kUuid, QStringLiteral("My Game")), expected);
}

TEST(BundleFormat, InfoPlistEscapesOnlyTheThreeXmlCharactersAndCarriageReturns)
{
    // One name mixes characters that must change with ones that must not. Quotes, dollar, backtick
    // and backslash have no special meaning in element text, so they stay as typed, and é becomes
    // its two UTF-8 bytes.
    const QByteArray plist = infoPlist(kUuid, QString::fromUtf8(" a&b<c>d \"$`\\ é \r\n\t"));
    // The ending shows the rule for line breaks: carriage return, line feed, tab becomes &#13;
    // followed by a raw line feed and a raw tab.
    EXPECT_TRUE(plist.contains("<key>CFBundleName</key><string> a&amp;b&lt;c&gt;d \"$`\\ \xc3\xa9 &#13;\n\t</string>"))
        << plist.constData();
    // A raw carriage return would be read back as a line feed, so none may be left anywhere in the
    // file.
    EXPECT_FALSE(plist.contains('\r'));
    // With a plain name there is no line feed at all, so the one in the plist above came from the
    // name and not from the layout.
    EXPECT_FALSE(infoPlist(kUuid, QStringLiteral("x")).contains('\n'));
    // These three bytes are the UTF-8 byte order mark, which must not come before the XML
    // declaration.
    EXPECT_FALSE(plist.startsWith("\xEF\xBB\xBF"));
}

TEST(BundleFormat, NewUuidsAreCanonicalUpperCaseAndDiffer)
{
    // Groups of 8, 4, 4, 4 and 12 upper-case hex digits. The anchors also refuse surrounding
    // braces, which QUuid writes by default.
    const QRegularExpression canonical(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    const QString first = newBundleUuid();
    const QString second = newBundleUuid();
    EXPECT_TRUE(canonical.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(canonical.match(second).hasMatch()) << second.toStdString();
    // Catches a generator that returns a well-formed constant, which the pattern alone would
    // accept.
    EXPECT_NE(first, second);
}

TEST(BundleFormat, LauncherBytesForBothModes)
{
    const BundleLocation location = bundleLocation(QStringLiteral("/Users/ann"), QStringLiteral("My Game"));
    // The prefix path has to be quoted: Application Support holds a space, and without quotes bash
    // would split the assignment there.
    const QByteArray head = "#!/bin/bash\nexport WINEPREFIX=\"/Users/ann/Library/Application Support/TolvanPacker/"
                            "prefixes/My Game\" WINEARCH=win64\n";
    // The quoted $@ passes each argument the launcher was given on as one word, including empty
    // ones.
    const QByteArray tail = "\"/opt/homebrew/bin/wine64\" \"/Users/ann/Desktop/My Game.app/Contents/Resources/"
                            "Setup 1.exe\" \"$@\"\n";
    struct Case {
        int mode;
        QByteArray line;
    };
    // The numbers reach beyond the two modes on purpose. Anything up to 0 gets the classic line
    // and anything from 1 gets the Metal line, so -3 and 42 still produce a complete launcher.
    const Case cases[] = { { -3, kClassicLine }, { 0, kClassicLine }, { 1, kMetalLine }, { 2, kMetalLine },
        { 3, kMetalLine }, { 42, kMetalLine } };
    for (const Case& c : cases) {
        const QByteArray script = launcherScript(location.prefix, QStringLiteral("/opt/homebrew/bin/wine64"),
            location.executableCopy(QStringLiteral("Setup 1.exe")), static_cast<Mode>(c.mode));
        EXPECT_EQ(script, head + c.line + tail) << "mode " << c.mode;
        // The four line feeds end the shebang, the prefix export, the mode line and the Wine
        // command. A path or mode line that added a line would change the count.
        EXPECT_EQ(script.count('\n'), 4) << "mode " << c.mode;
    }
}

TEST(BundleFormat, LauncherBackslashesTheFourBashCharactersInEveryPath)
{
    // The name holds all four characters that stay special inside bash double quotes. Each gets
    // one backslash in front, so a"b$c`d\e is written as a\"b\$c\`d\\e.
    const QString name = QStringLiteral("a\"b$c`d\\e");
    const BundleLocation location = bundleLocation(QStringLiteral("/h"), name);
    // The Wine path and the executable name each bring a special character of their own, so
    // escaping only the app name would not pass.
    const QByteArray script = launcherScript(
        location.prefix, QStringLiteral("/w$/wine"), location.executableCopy(QStringLiteral("x`.exe")), Mode::Classic);
    const QByteArray expected = "#!/bin/bash\nexport WINEPREFIX=\"/h/Library/Application Support/TolvanPacker/prefixes/"
                                "a\\\"b\\$c\\`d\\\\e\" WINEARCH=win64\n"
        + kClassicLine
        + "\"/w\\$/wine\" \"/h/Desktop/a\\\"b\\$c\\`d\\\\e.app/Contents/Resources/x\\`.exe\" "
          "\"$@\"\n";
    EXPECT_EQ(script, expected);
}

TEST(BundleFormat, BundleLocationIsPlainConcatenation)
{
    // The spaces around the name survive in both paths. Nothing is trimmed or replaced at this
    // step; that is the work of bundleNameFor.
    const BundleLocation location = bundleLocation(QStringLiteral("/home/u"), QStringLiteral(" x "));
    EXPECT_EQ(location.root, QStringLiteral("/home/u/Desktop/ x .app"));
    EXPECT_EQ(location.prefix, QStringLiteral("/home/u/Library/Application Support/TolvanPacker/prefixes/ x "));
    EXPECT_EQ(location.executableCopy(QStringLiteral("G.exe")),
        QStringLiteral("/home/u/Desktop/ x .app/Contents/Resources/G.exe"));
}

// One row of the naming table: what the user typed, the file name of the program, and the name the
// bundle must get.
struct NameCase {
    QString appName;
    QString executable;
    QString bundleName;
};

// The typed name wins unless it is empty or only whitespace; then the executable name without its
// last extension is used. Either way, slashes, control characters other than those the table
// keeps, U+FFFE and lone surrogates turn into dashes, one for one.
TEST(BundleFormat, BundleNameRules)
{
    // The fallback goes through the same replacement: ..exe loses its extension, leaves a single
    // dot, and ends as a dash. A name of exactly one or two dots would mean a directory, so its
    // dots become dashes, while three dots or .Hidden stay. The slash in ./ becomes a dash, and
    // the result .- is no longer a dot name. An emoji is a valid surrogate pair and is kept; a
    // surrogate on its own is not.
    const NameCase cases[] = {
        { QString(), QStringLiteral("Game.exe"), QStringLiteral("Game") },
        { QStringLiteral("   "), QStringLiteral("Game.exe"), QStringLiteral("Game") },
        { QStringLiteral(" \n\t\r "), QStringLiteral("Game.exe"), QStringLiteral("Game") },
        { QString(QChar(0x3000)), QStringLiteral("Game.exe"), QStringLiteral("Game") },
        { QString(), QStringLiteral("My.Game.exe"), QStringLiteral("My.Game") },
        { QString(), QStringLiteral("setup"), QStringLiteral("setup") },
        { QString(), QStringLiteral("a/b.exe"), QStringLiteral("a-b") },
        { QString(), QStringLiteral("..exe"), QStringLiteral("-") },
        { QStringLiteral(" My Game "), QStringLiteral("Game.exe"), QStringLiteral(" My Game ") },
        { QStringLiteral("AC/DC"), QStringLiteral("Game.exe"), QStringLiteral("AC-DC") },
        { QStringLiteral("/"), QStringLiteral("Game.exe"), QStringLiteral("-") },
        { QStringLiteral("//x//"), QStringLiteral("Game.exe"), QStringLiteral("--x--") },
        { QStringLiteral("."), QStringLiteral("Game.exe"), QStringLiteral("-") },
        { QStringLiteral(".."), QStringLiteral("Game.exe"), QStringLiteral("--") },
        { QStringLiteral("..."), QStringLiteral("Game.exe"), QStringLiteral("...") },
        { QStringLiteral("./"), QStringLiteral("Game.exe"), QStringLiteral(".-") },
        { QStringLiteral(".Hidden"), QStringLiteral("Game.exe"), QStringLiteral(".Hidden") },
        { QStringLiteral("a") + QChar(0x01) + QStringLiteral("b") + QChar(0x1F), QStringLiteral("Game.exe"),
            QStringLiteral("a-b-") },
        { QStringLiteral("tab\tkept"), QStringLiteral("Game.exe"), QStringLiteral("tab\tkept") },
        { QStringLiteral("x") + QChar(0xFFFE), QStringLiteral("Game.exe"), QStringLiteral("x-") },
        { QStringLiteral("lone") + QChar(0xD800), QStringLiteral("Game.exe"), QStringLiteral("lone-") },
        { QString::fromUtf8("emoji \xF0\x9F\x8E\xAE"), QStringLiteral("Game.exe"),
            QString::fromUtf8("emoji \xF0\x9F\x8E\xAE") },
        { QStringLiteral("q\"$`\\&<"), QStringLiteral("Game.exe"), QStringLiteral("q\"$`\\&<") },
    };
    for (const NameCase& c : cases) {
        // The square brackets in the message make leading, trailing and whitespace-only names
        // visible.
        EXPECT_EQ(bundleNameFor(c.appName, c.executable), c.bundleName)
            << "appName [" << c.appName.toStdString() << "] exe [" << c.executable.toStdString() << "]";
    }
}

// Carries one hostile name as the parameter and holds no state. The tests below build their own
// TestTree, so no files pass from one name to the next.
class HostileName : public ::testing::TestWithParam<const char*> { };

// plistlib is strict: a name that slips an unescaped & or < into the XML makes it refuse the file.
TEST_P(HostileName, PlistReaderReadsTheNameBack)
{
    TestTree tree;
    const QString name = QString::fromUtf8(GetParam());
    const QString path = TestTree::writeFile(tree.base() + QStringLiteral("/Info.plist"), infoPlist(kUuid, name));
    QString error;
    const QJsonObject read = readPlistWithPython(path, &error);
    // Stops here on a refused file, so the log shows Python's message instead of a row of failed
    // comparisons against empty values.
    ASSERT_FALSE(read.isEmpty()) << error.toStdString();
    // An array comparison checks the order of the keys as well as their presence, and allows no
    // extra key.
    EXPECT_EQ(read.value(QStringLiteral("keys")).toArray(),
        (QJsonArray { QStringLiteral("CFBundleExecutable"), QStringLiteral("CFBundleIdentifier"),
            QStringLiteral("CFBundleName"), QStringLiteral("LSMinimumSystemVersion") }));
    const QJsonObject values = read.value(QStringLiteral("values")).toObject();
    EXPECT_EQ(values.value(QStringLiteral("CFBundleExecutable")).toString(), QStringLiteral("launcher"));
    EXPECT_EQ(values.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.tolvan.") + kUuid);
    EXPECT_EQ(values.value(QStringLiteral("CFBundleName")).toString(), name);
    EXPECT_EQ(values.value(QStringLiteral("LSMinimumSystemVersion")).toString(), QStringLiteral("15.0"));
}

TEST(BundleFormat, PlistReaderReadsNamesWithLineBreaksBackExactly)
{
    TestTree tree;
    // Each round overwrites the same Info.plist. For crlf\r\nline the file holds &#13; and then a
    // raw line feed, so both characters come back; a raw pair would be read as one line feed.
    for (const char* raw : kLineBreakNames) {
        const QString name = QString::fromUtf8(raw);
        const QString path = TestTree::writeFile(tree.base() + QStringLiteral("/Info.plist"), infoPlist(kUuid, name));
        QString error;
        const QJsonObject read = readPlistWithPython(path, &error);
        ASSERT_FALSE(read.isEmpty()) << error.toStdString();
        // Percent encoding keeps a failure message readable: a raw carriage return would move the
        // cursor and hide part of the line.
        EXPECT_EQ(
            read.value(QStringLiteral("values")).toObject().value(QStringLiteral("CFBundleName")).toString(), name)
            << QByteArray(raw).toPercentEncoding().constData();
    }
}

// The launcher run by a real bash: the stub wine must receive the executable copy and every
// argument unchanged, one word each, and the environment of the mode, whatever the name holds.
TEST_P(HostileName, BashRunsTheLauncherWithEveryValueIntact)
{
    TestTree tree;
    const QString name = QString::fromUtf8(GetParam());
    // The home folder holds the special characters too, so the directories in front of the name
    // are tested along with it.
    const QString home = tree.home() + QStringLiteral("/h $x `y` \"z\" \\w");
    const BundleLocation location = bundleLocation(home, name);
    // An unescaped $PATH or `d` here would expand before the command is looked up, and the stub
    // would not be found.
    const QString wine = writeRecordingWine(tree.base() + QStringLiteral("/wine $PATH `d`/wine"));
    const QString exeCopy = location.executableCopy(QStringLiteral("Set $up `1` \".exe"));
    // Each argument catches a different slip: the empty one vanishes if $@ is unquoted, the star
    // would match files, and the spaces in and around words would split or be lost.
    const QStringList arguments { QStringLiteral("one two"), QString(), QStringLiteral("$HOME"), QStringLiteral("`id`"),
        QStringLiteral("\"q\""), QStringLiteral("a\\b"), QStringLiteral("*"), QStringLiteral(" last ") };

    // One value on each side of the boundary, so both mode lines go through a real shell.
    for (const int mode : { 0, 1 }) {
        const QString launcher = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"),
            launcherScript(location.prefix, wine, exeCopy, static_cast<Mode>(mode)), 0755);
        QString output;
        // HOME is /nowhere, so a $HOME that bash expanded would show up as that path instead of
        // the literal text. The launcher is handed to bash by path, with the test's arguments
        // after it.
        ASSERT_EQ(runProgramWithEnvironment(QStringLiteral("/bin/bash"), QStringList { launcher } + arguments,
                      { QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=/nowhere") }, &output),
            0)
            << output.toStdString();

        // The executable copy comes first and the given arguments follow in order. Comparing whole
        // lists also catches a word that was split, dropped or added.
        EXPECT_EQ(recordedArguments(wine), QStringList { exeCopy } + arguments) << "mode " << mode;
        const QStringList env = recordedEnvironment(wine);
        EXPECT_TRUE(env.contains(QStringLiteral("WINEPREFIX=") + location.prefix)) << "mode " << mode;
        EXPECT_TRUE(env.contains(QStringLiteral("WINEARCH=win64")));
        // WINEMSYNC stands in both mode lines, so it is checked outside the lists that belong to
        // one mode.
        EXPECT_TRUE(env.contains(QStringLiteral("WINEMSYNC=1")));
        const QStringList classicOnly { QStringLiteral("WINEESYNC=1") };
        const QStringList metalOnly { QStringLiteral("WINEDEBUG=-all"), QStringLiteral("ROSETTA_ADVERTISE_AVX=1"),
            QStringLiteral("D3DM_ENABLE_METALFX=1"), QStringLiteral("CX_FWD_COMPAT_GL_CTX=1"),
            QStringLiteral("WINEDLLOVERRIDES=d3d11,d3d12,dxgi,atidxx64=n,b") };
        // Comparing against the mode checks both directions: in mode 0 these must be set, in mode
        // 1 they must be absent. The Metal list below works the other way round.
        for (const QString& variable : classicOnly)
            EXPECT_EQ(env.contains(variable), mode == 0) << variable.toStdString() << " mode " << mode;
        for (const QString& variable : metalOnly)
            EXPECT_EQ(env.contains(variable), mode == 1) << variable.toStdString() << " mode " << mode;
        // The name $(touch pwned) would create this file if bash ran it. The folder of the tree
        // and the current directory of the test are both checked, since touch would write to
        // wherever bash was running.
        EXPECT_FALSE(QFileInfo::exists(tree.base() + QStringLiteral("/pwned")));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("pwned")));
    }
}

// Both HostileName tests run once for each name. With no name generator given, GoogleTest numbers
// the cases, so the hostile text never becomes part of a test name.
INSTANTIATE_TEST_SUITE_P(Names, HostileName, ::testing::ValuesIn(kHostileNames));

TEST(BundleFormat, ShellcheckFindsNothingInTheLauncher)
{
    const QString shellcheck = QStandardPaths::findExecutable(QStringLiteral("shellcheck"));
    // The tool is optional on a developer's machine; a skip shows in the results, where a silent
    // return would count as a pass.
    if (shellcheck.isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestTree tree;
    for (const int mode : { 0, 1 }) {
        // The name again holds all four escaped characters and the home a space, so the checker
        // sees the quoting at its densest. It only reads the script, so no executable bit is set.
        const BundleLocation location = bundleLocation(QStringLiteral("/Users/a b"), QStringLiteral("q\"$`\\"));
        const QString path = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"),
            launcherScript(location.prefix, QStringLiteral("/usr/bin/wine"),
                location.executableCopy(QStringLiteral("G.exe")), static_cast<Mode>(mode)));
        QString output;
        // shellcheck ends with a nonzero code when it reports anything, so 0 means no findings;
        // its report goes into the failure message.
        EXPECT_EQ(runProgram(shellcheck, { path }, &output), 0) << "mode " << mode << "\n" << output.toStdString();
    }
}

// A program that needs its folder: the launcher changes into it and hands Wine the program, the
// fixed arguments and then its own, each one word, whatever the paths hold; the reader gives back
// exactly the values written, and a single-file launcher stays the four lines it always was.
TEST(FolderLauncher, RunsTheProgramFromItsFolderAndReadsBack)
{
    TestTree tree;
    // The folder must really exist, because the launcher changes into it before starting Wine.
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/Game $x `y` \"z\" \\w/bin dir"));
    // The stub writes its working directory and arguments next to itself, named after $0, so the
    // results land outside the folder under test. Arguments go one per line, which is exact here
    // because none of them holds a line feed.
    const QString stub = TestTree::writeFile(tree.base() + QStringLiteral("/stub wine"),
        "#!/bin/bash\npwd > \"$0.pwd\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n", 0755);
    // fixed is written into the launcher itself; given is passed on the command line when it runs.
    struct Case {
        const char* what;
        QStringList fixed;
        QStringList given;
    };
    const Case cases[] = {
        { "no arguments", {}, {} },
        { "fixed only", { QStringLiteral("-windowed"), QStringLiteral("two words") }, {} },
        { "fixed then given", { QStringLiteral("$HOME"), QStringLiteral("`id`"), QStringLiteral("a\\b\"c") },
            { QStringLiteral("*"), QStringLiteral(" last ") } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LauncherValues values;
        values.prefixPath = tree.base() + QStringLiteral("/pre$fix");
        values.winePath = stub;
        values.executableCopyPath = folder + QStringLiteral("/Game \"1\".exe");
        values.mode = Mode::Classic;
        values.workingDirectory = folder;
        values.arguments = c.fixed;
        const QByteArray script = launcherScript(values);
        // Writing and reading must be exact opposites: the parser has to undo the escaping and
        // find the folder and the fixed arguments again.
        EXPECT_EQ(parseLauncherScript(script), values);
        const QString launcher = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"), script, 0755);
        QString output;
        ASSERT_EQ(runProgram(QStringLiteral("/bin/bash"), QStringList { launcher } + c.given, &output), 0)
            << output.toStdString();
        // pwd prints raw bytes and a line feed, so the folder is compared in its file-system
        // encoding.
        EXPECT_EQ(TestTree::readFile(stub + QStringLiteral(".pwd")), QFile::encodeName(folder) + '\n');
        // For the last case this gives the executable, then $HOME, `id` and a\b"c as plain text,
        // then the star and the padded word from the command line.
        QStringList expected = QStringList { values.executableCopyPath } + c.fixed + c.given;
        EXPECT_EQ(QString::fromUtf8(TestTree::readFile(stub + QStringLiteral(".args"))),
            expected.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    }

    // A folder that is gone: the launcher says so and ends with 1, and Wine is never started.
    QFile::remove(stub + QStringLiteral(".args"));
    // The .args file of the loop was removed just before, since a leftover would look as if Wine
    // had started. The sixth value is the working directory, here a folder that does not exist.
    LauncherValues gone { tree.base() + QStringLiteral("/p"), stub, QStringLiteral("/nowhere/G.exe"), Mode::Classic, {},
        QStringLiteral("/nowhere"), {} };
    const QString launcher = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"), launcherScript(gone), 0755);
    // The launcher must stop at the failed change of folder; going on would start Wine from
    // whatever directory the caller was in.
    EXPECT_EQ(runProgram(QStringLiteral("/bin/bash"), { launcher }), 1);
    EXPECT_FALSE(QFileInfo::exists(stub + QStringLiteral(".args")));

    // Without a folder and arguments it is the single-file launcher, byte for byte.
    const LauncherValues single { QStringLiteral("/p"), QStringLiteral("/w"), QStringLiteral("/e.exe"), Mode::Dx12Metal,
        {}, {}, {} };
    // The overload with four parameters and the one taking LauncherValues must agree when there is
    // nothing extra to write.
    EXPECT_EQ(launcherScript(single),
        launcherScript(QStringLiteral("/p"), QStringLiteral("/w"), QStringLiteral("/e.exe"), Mode::Dx12Metal));
    EXPECT_EQ(parseLauncherScript(launcherScript(single)), single);
    // A hand-edited line is not ours.
    EXPECT_FALSE(parseLauncherScript(launcherScript(gone).replace("|| exit 1", "|| true")));

    // An app's settings come with a program in a folder too: the words the settings give come
    // after the shortcut's fixed ones and before the launcher's own, from the program's folder.
    LauncherValues withSettings;
    withSettings.prefixPath = tree.base() + QStringLiteral("/p");
    withSettings.winePath = stub;
    withSettings.executableCopyPath = folder + QStringLiteral("/Game \"1\".exe");
    withSettings.workingDirectory = folder;
    // Three sources supply words, and their order is part of the format: fixed ones, those from
    // the settings, then those given at run time.
    withSettings.arguments = { QStringLiteral("-fixed") };
    withSettings.settings.arguments = { QStringLiteral("from settings"), QStringLiteral("$x") };
    // The stub records no environment, so this value is checked through the read-back comparison
    // alone.
    withSettings.settings.dllOverrides = QStringLiteral("d3d9=n,b");
    const QByteArray script = launcherScript(withSettings);
    EXPECT_EQ(parseLauncherScript(script), withSettings);
    const QString both = TestTree::writeFile(tree.base() + QStringLiteral("/launcher"), script, 0755);
    // The one word given here must end up last, after -fixed and the two words from the settings.
    ASSERT_EQ(runProgram(QStringLiteral("/bin/bash"), { both, QStringLiteral("given") }), 0);
    EXPECT_EQ(TestTree::readFile(stub + QStringLiteral(".pwd")), QFile::encodeName(folder) + '\n');
    // Five lines are expected. The line with from settings shows that a word with a space stays
    // whole, and $x shows that settings are escaped like the other values.
    EXPECT_EQ(QString::fromUtf8(TestTree::readFile(stub + QStringLiteral(".args"))),
        QStringList({ withSettings.executableCopyPath, QStringLiteral("-fixed"), QStringLiteral("from settings"),
                        QStringLiteral("$x"), QStringLiteral("given") })
                .join(QLatin1Char('\n'))
            + QLatin1Char('\n'));
}
