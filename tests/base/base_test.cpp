// The small shared pieces: quoting for bash (proven by a real bash), the atomic write, the file
// copy and the root seam.

#include "base/atomicwrite.h"
#include "base/bashquote.h"
#include "base/filecopy.h"
#include "base/mode.h"
#include "base/paths.h"
#include "base/processrunner.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The umask can be read only by setting it, so 022 stands in for a moment and the old mask is put
// back at once. It belongs to the whole process, so a file made on another thread in between would
// get 022.
mode_t currentUmask()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// Looks at the path itself, without following a link. The mask 07777 keeps setuid, setgid and
// sticky next to the nine ordinary bits, so a test sees a special bit that should have been
// dropped. A path that cannot be read gives 0.
mode_t permissionsOf(const QString& path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A raw value and the text expected between double quotes; the surrounding quotes are not part of
// it, and whoever builds the command adds them.
struct QuoteCase {
    const char* value;
    const char* quoted;
};

// Shared by the text test and the bash test, so a new row is checked both ways. Backslash and
// quote are escaped separately: the two characters \" become the four characters \\\". Single
// quotes, globs, semicolons and line feeds stay as they are, since they mean nothing special
// inside double quotes in a script.
const QuoteCase kQuoteCases[] = {
    { "", "" },
    { "plain", "plain" },
    { "with space", "with space" },
    { "a\"b", "a\\\"b" },
    { "$HOME", "\\$HOME" },
    { "`id`", "\\`id\\`" },
    { "back\\slash", "back\\\\slash" },
    { "\\\"", "\\\\\\\"" },
    { "$(rm -rf x)", "\\$(rm -rf x)" },
    { "'single' & <lt> ; | * ? ~ ! #", "'single' & <lt> ; | * ? ~ ! #" },
    { "line\nfeed", "line\nfeed" },
    { "Grüße 日本", "Grüße 日本" },
    { " lead and trail ", " lead and trail " },
};

} // namespace

TEST(QuoteForBash, PrefixesExactlyTheFourSpecialCharacters)
{
    for (const QuoteCase& c : kQuoteCases) {
        EXPECT_EQ(quoteForBash(QString::fromUtf8(c.value)), QString::fromUtf8(c.quoted)) << c.value;
    }
}

// Comparing text proves nothing about bash: a real bash must read every quoted value back as
// the same single word.
TEST(QuoteForBash, BashReadsEveryValueBackLiterally)
{
    TestTree tree;
    QString script = QStringLiteral("set -u\n");
    // Values are parted by NUL rather than by a line feed, because one of them holds a line feed
    // and none can hold a NUL.
    for (const QuoteCase& c : kQuoteCases)
        script
            += QStringLiteral("printf '%s\\0' \"") + quoteForBash(QString::fromUtf8(c.value)) + QStringLiteral("\"\n");
    const QString scriptPath = TestTree::writeFile(tree.base() + QStringLiteral("/quote.sh"), script.toUtf8());

    QString output;
    // HOME is set on purpose: if the dollar sign were left bare, bash would print /nowhere in
    // place of $HOME and the comparison would fail.
    ASSERT_EQ(runProgramWithEnvironment(
                  QStringLiteral("/bin/bash"), { scriptPath }, { QStringLiteral("HOME=/nowhere") }, &output),
        0)
        << output.toStdString();
    const QStringList words = output.split(QChar(u'\0'));
    // The NUL after the last value leaves one empty piece at the end of the split, so 13 cases
    // give 14 words.
    ASSERT_EQ(words.size(), static_cast<qsizetype>(std::size(kQuoteCases)) + 1) << output.toStdString();
    for (size_t i = 0; i < std::size(kQuoteCases); ++i)
        EXPECT_EQ(words.at(static_cast<qsizetype>(i)), QString::fromUtf8(kQuoteCases[i].value));
}

// bash reads back what the quoted word stands for.
QString bashEcho(const QString& word)
{
    // The word goes into the command without further quoting. If bash split it in two, printf
    // would use %s again for the second part and join them without the space: an unquoted a b
    // would come back as ab, and so fail the comparison.
    QString output;
    runProgram(QStringLiteral("/bin/bash"), { QStringLiteral("-c"), QStringLiteral("printf %s ") + word }, &output);
    return output;
}

// A single-quoted word stands alone in a command: the download settings, the command line and
// prefix in a run's log header.
TEST(SingleQuotedForBash, BashReadsEveryValueBackAsOneLiteralWord)
{
    for (const QString& value : { QStringLiteral("https://h/a?x=1&y=2"), QStringLiteral("https://h/a;touch pwned"),
             QStringLiteral("https://h/a b"), QStringLiteral("https://h/it's"), QStringLiteral("https://h/$HOME`id`\\"),
             QStringLiteral("''"), QStringLiteral("a\nb\\'\"c\"") }) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(bashEcho(singleQuotedForBash(value)), value);
    }
    // The exact text matters too: logs and commands already written hold it.
    EXPECT_EQ(singleQuotedForBash(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    // A null string must still give a pair of quotes. With nothing there the word would vanish
    // from the command and the words after it would move up by one.
    EXPECT_EQ(singleQuotedForBash(QString()), QStringLiteral("''"));
}

TEST(ModeNames, EachPackingModeHasOneWordAndOneShownName)
{
    struct Case {
        Mode mode;
        const char* word;
        const char* shown;
    };
    const Case cases[] = {
        { Mode::Classic, "classic", "Classic" },
        { Mode::Dx12Metal, "dx12", "DX12 Metal" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(modeWord(c.mode), QLatin1String(c.word));
        EXPECT_EQ(modeShownName(c.mode), QLatin1String(c.shown));
        EXPECT_EQ(modeForWord(modeWord(c.mode)), c.mode);
    }
    for (const char* unknown : { "", "Classic", "DX12", "dx12 ", "steam", "library" })
        EXPECT_EQ(modeForWord(QString::fromLatin1(unknown)), std::nullopt) << unknown;
    EXPECT_EQ(modeWords(), (QStringList { QStringLiteral("classic"), QStringLiteral("dx12") }));
    EXPECT_EQ(modeWordChoices(), QStringLiteral("classic or dx12"));
}

// The umask of this process for one scope.
class ScopedUmask {
public:
    // Setting the mask returns the one before it, which is kept for the destructor. The mask is
    // process-wide, so whatever else creates files during the scope gets it too.
    explicit ScopedUmask(mode_t mask)
        : m_old(::umask(mask))
    {
    }
    ~ScopedUmask() { ::umask(m_old); }
    // A copy would put the old mask back a second time, at the end of some other scope.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

// The mode asked for, less the umask, as any new file gets: a user whose umask keeps others out
// does not find a launcher that others may read, nor one a group may rewrite.
TEST(WriteFileAtomically, WritesExactBytesWithTheGivenPermissionsLessTheUmask)
{
    TestTree tree;
    const QString path = tree.base() + QStringLiteral("/out/launcher");
    // The folder is made here because writeFileAtomically does not make it; a missing folder is a
    // failure, as a later test shows.
    QDir().mkpath(QFileInfo(path).path());
    // The bits made are the bits asked for with the umask's bits taken out: 0755 under 077 leaves
    // 0700, and 0644 under 027 leaves 0640. Under 002, 0644 stays whole, as it has no write bit
    // for others to lose. The cases write to the same path, so each later one also shows that the
    // replaced file's permissions do not carry over.
    const struct {
        mode_t umask;
        mode_t asked;
        mode_t made;
    } cases[]
        = { { 022, 0755, 0755 }, { 077, 0755, 0700 }, { 002, 0644, 0644 }, { 027, 0644, 0640 }, { 0, 0600, 0600 } };
    for (const auto& c : cases) {
        Result<> written;
        {
            // The mask covers the write alone; the result is declared outside so that it can be
            // checked once the old mask is back.
            const ScopedUmask mask(c.umask);
            written = writeFileAtomically(path, QByteArrayLiteral("#!/bin/bash\n"), c.asked);
        }
        ASSERT_TRUE(written) << written.error().reason.toStdString();
        EXPECT_EQ(TestTree::readFile(path), QByteArrayLiteral("#!/bin/bash\n"));
        EXPECT_EQ(permissionsOf(path), c.made) << std::oct << c.umask << " " << c.asked;
    }
}

TEST(WriteFileAtomically, ReplacesAnOlderFileAndLeavesNoTemporaryBehind)
{
    TestTree tree;
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/f"));
    // The old content is much longer than the new: 4096 bytes against two. Writing over the old
    // file without cutting it short would leave a tail of x behind.
    const QString path = TestTree::writeFile(folder + QStringLiteral("/Info.plist"), QByteArray(4096, 'x'));
    ASSERT_TRUE(writeFileAtomically(path, QByteArrayLiteral("tp")));
    EXPECT_EQ(TestTree::readFile(path), QByteArrayLiteral("tp"));
    // Hidden entries are listed too, since a temporary file left behind may well have a name that
    // starts with a dot.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("Info.plist") });
}

// The failure names the file it befell: "a file or folder is missing" alone sends the user
// guessing which.
TEST(WriteFileAtomically, FailsWithAReasonWhenTheFolderIsMissing)
{
    TestTree tree;
    const QString path = tree.base() + QStringLiteral("/missing/file");
    const Result<> written = writeFileAtomically(path, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(
        written.error(), (Failure { FailureKind::Missing, path + QStringLiteral(": a file or folder is missing") }));
}

TEST(CopyItem, CopiesBytesAndPermissionBitsOfAFile)
{
    TestTree tree;
    QByteArray content;
    // The bytes run through all 256 values, as 7 is odd, so zeros and high bytes are covered. The
    // length of 300000 is no multiple of 4096, so the last block is a partial one.
    for (int i = 0; i < 300000; ++i)
        content.append(static_cast<char>(i * 7));
    const QString source = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), content, 0750);
    const QString destination = tree.base() + QStringLiteral("/copy.exe");
    const Result<> copied = copyItem(source, destination);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();
    EXPECT_EQ(TestTree::readFile(destination), content);
    // The umask is asked for rather than assumed, as the test runs under whatever mask the user
    // has. With 022 the copy keeps 0750 whole; with 077 it would have 0700.
    EXPECT_EQ(permissionsOf(destination), mode_t { 0750 } & ~currentUmask());
}

TEST(CopyItem, CopiesAnEmptyFile)
{
    TestTree tree;
    const QString source = TestTree::writeFile(tree.base() + QStringLiteral("/empty.exe"));
    ASSERT_TRUE(copyItem(source, tree.base() + QStringLiteral("/copy.exe")));
    // The file's existence is checked on its own, because QFileInfo also gives a size of 0 for a
    // file that is not there.
    EXPECT_TRUE(QFileInfo(tree.base() + QStringLiteral("/copy.exe")).isFile());
    EXPECT_EQ(QFileInfo(tree.base() + QStringLiteral("/copy.exe")).size(), 0);
}

#ifdef __linux__
// A file may hold more than its size said when it was measured (it grew, or, as here, procfs
// makes it up as it is read and says it is empty): what the in-kernel copy leaves, the plain
// reads take, every byte of it.
TEST(CopyItem, CopiesWhatAFileHoldsBeyondItsMeasuredSize)
{
    TestTree tree;
    QFile self(QStringLiteral("/proc/self/cmdline"));
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    // The process reads its own command line, which stays the same between this read and the copy.
    // It holds at least the program's name and a NUL, so the copy cannot pass by being empty.
    const QByteArray content = self.readAll();
    ASSERT_GT(content.size(), 1);
    const QString destination = tree.base() + QStringLiteral("/copy");
    const Result<> copied = copyItem(QStringLiteral("/proc/self/cmdline"), destination);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();
    EXPECT_EQ(TestTree::readFile(destination), content);
}
#endif

TEST(CopyItem, CopiesAFolderWithLinksAsLinks)
{
    TestTree tree;
    const QString source = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    TestTree::writeFile(source + QStringLiteral("/bin/game.exe"), "MZ");
    // The link's text is relative, so it is read from the folder the link lies in. Copied
    // unchanged, it leads to the game.exe inside the copy and not back to the source, which is
    // what the last check shows.
    ASSERT_EQ(::symlink("bin/game.exe", QFile::encodeName(source + QStringLiteral("/start.exe")).constData()), 0);
    const QString destination = tree.base() + QStringLiteral("/copy");
    ASSERT_TRUE(copyItem(source, destination));
    EXPECT_EQ(TestTree::readFile(destination + QStringLiteral("/bin/game.exe")), QByteArrayLiteral("MZ"));
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/start.exe")).symLinkTarget(),
        destination + QStringLiteral("/bin/game.exe"));
}

// As cp makes copies: the source's bits less the umask, and never setuid, setgid or sticky (a
// setuid file of someone else's, copied by us, would run as us).
TEST(CopyItem, PermissionsAreTheSourcesLessTheUmaskAndNeverSpecial)
{
    TestTree tree;
    const QString source = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    // The special bits go first and the umask after: 04755 becomes 0755, and less 027 that is
    // 0750. In the same way 0444 becomes 0440, while 0600 has nothing to lose. A folder must stand
    // before what lies in it, as the entries are made in this order.
    const struct {
        const char* name;
        mode_t mode;
        mode_t copied; // under umask 027
    } cases[] = {
        { "setuid.exe", 04755, 0750 }, { "setgid.exe", 02775, 0750 }, { "open.dll", 0777, 0750 },
        { "readonly.dat", 0444, 0440 }, { "private.dat", 0600, 0600 }, { "sticky", 01777, 0750 },
        { "sub", 0777, 0750 }, // a folder
        { "sub/deeper", 02777, 0750 }, // a folder, setgid as shared folders are
    };
    for (const auto& c : cases) {
        const QString path = source + QLatin1Char('/') + QLatin1String(c.name);
        if (QByteArray(c.name).startsWith("sub"))
            TestTree::makeDir(path);
        else
            TestTree::writeFile(path, "MZ");
    }
    // Modes are set once everything exists, because creation passes through the umask and a write
    // can clear setuid. Going backwards reaches sub/deeper before sub, so a folder mode that shut
    // out its owner would not block the way to its children.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        ASSERT_EQ(
            ::chmod(QFile::encodeName(source + QLatin1Char('/') + QLatin1String(c->name)).constData(), c->mode), 0);
    // The top folder gets a special bit too, since its copy is made under the same rule as the
    // entries in it.
    ASSERT_EQ(::chmod(QFile::encodeName(source).constData(), 01777), 0);

    // Starts after the source tree is built, so that only the copies are made under it, and lasts
    // to the end of the test to cover the single file as well.
    const ScopedUmask mask(027);
    const QString destination = tree.base() + QStringLiteral("/copy");
    const Result<> copied = copyItem(source, destination);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();
    EXPECT_EQ(permissionsOf(destination), mode_t { 0750 });
    for (const auto& c : cases)
        EXPECT_EQ(permissionsOf(destination + QLatin1Char('/') + QLatin1String(c.name)), c.copied) << c.name;
    // A single file chosen on its own is copied alike.
    const QString single = tree.base() + QStringLiteral("/single.exe");
    ASSERT_TRUE(copyItem(source + QStringLiteral("/setuid.exe"), single));
    EXPECT_EQ(permissionsOf(single), mode_t { 0750 });
}

// A sparse file, as `truncate` makes it with a little data written into it, takes at the copy
// what it takes at the source (du judges), for a file alone and for one in a folder, and reads
// back the same.
TEST(CopyItem, KeepsTheHolesOfASparseFile)
{
    TestTree tree;
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    const QString sparse = folder + QStringLiteral("/disk.img");
    ASSERT_EQ(runProgram(QStringLiteral("truncate"), { QStringLiteral("-s"), QStringLiteral("2G"), sparse }), 0);
    {
        QFile file(sparse);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Three pieces of data with holes between: 3 MiB at the start, five bytes at 1 GiB and
        // five at the very end. The last piece ends exactly at 2 GiB, so the file does not grow.
        for (const qint64 at : { qint64 { 0 }, qint64 { 1 } << 30, (qint64 { 2 } << 30) - 5 }) {
            file.seek(at);
            file.write(at == 0 ? QByteArray(3 << 20, 'a') : QByteArray("data!"));
        }
    }
    // Gives the space taken on disk, not the length: du prints the number of KiB, a tab and the
    // path. If du fails the result is 0.
    const auto usedKiB = [](const QString& path) {
        QString output;
        runProgram(QStringLiteral("du"), { QStringLiteral("-k"), path }, &output);
        return output.section(QLatin1Char('\t'), 0, 0).toLongLong();
    };
    const qint64 sourceKiB = usedKiB(sparse);
    // The data takes a little over 3 MiB, so with holes the file stays well below 8 MiB; without
    // them it would take the full 2 GiB and the test could show nothing.
    ASSERT_LT(sourceKiB, 8 * 1024) << "the file system made no holes";

    const struct {
        const char* what;
        QString source;
        QString copiedFile;
    } cases[] = {
        { "a file", sparse, tree.base() + QStringLiteral("/disk-copy.img") },
        { "a file in a folder", folder, tree.base() + QStringLiteral("/folder-copy/disk.img") },
    };
    for (const auto& c : cases) {
        // For the folder case the destination is the folder, and the file to inspect lies inside
        // it; for the lone file both are the same path.
        const QString destination = c.source == folder ? tree.base() + QStringLiteral("/folder-copy") : c.copiedFile;
        const Result<> copied = copyItem(c.source, destination);
        ASSERT_TRUE(copied) << c.what << ": " << copied.error().reason.toStdString();
        EXPECT_EQ(QFileInfo(c.copiedFile).size(), qint64 { 2 } << 30) << c.what;
        // The 64 KiB allow for small differences in how the file system lays out the blocks. A
        // filled hole would go far beyond that.
        EXPECT_LE(usedKiB(c.copiedFile), sourceKiB + 64) << c.what;
        // The data where it was, and zeros between (reading all 2 GiB twice would take long).
        QFile original(sparse);
        QFile copy(c.copiedFile);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly)) << c.what;
        // Windows of 4 MiB around the edges: the first runs from data into the hole, the second
        // starts where the data ends, and the third lies within a hole. The fourth begins seven
        // zeros before the data at 1 GiB, and the last reads the final 1 MiB, which ends in data.
        for (const qint64 at : { qint64 { 0 }, qint64 { 3 } << 20, qint64 { 1 } << 29, (qint64 { 1 } << 30) - 7,
                 (qint64 { 2 } << 30) - (qint64 { 1 } << 20) }) {
            original.seek(at);
            copy.seek(at);
            EXPECT_EQ(copy.read(4 << 20), original.read(4 << 20)) << c.what << " at " << at;
        }
    }
}

// A failure on an entry inside a folder says which entry, from the folder's own name down, and
// leaves nothing at the destination.
TEST(CopyItem, AFailureInsideAFolderNamesTheEntry)
{
    TestTree tree;
    const QString source = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    TestTree::writeFile(source + QStringLiteral("/Game.exe"), "MZ");
    TestTree::writeFile(source + QStringLiteral("/bin/ok.dll"), "ok");
    // The pipe gets a folder of its own, so that each source has a single entry that can fail and
    // the reason is certain.
    const QString fifoFolder = TestTree::makeDir(tree.base() + QStringLiteral("/Piped"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoFolder + QStringLiteral("/level.pak")).constData(), 0644), 0);
    // Told to bring in what a link leads to, which is gone by the time of the copy.
    ASSERT_EQ(::symlink("../gone.dll", QFile::encodeName(source + QStringLiteral("/bin/foo.dll")).constData()), 0);

    const CopyControl plain;
    CopyControl followGone;
    // Keys are paths below the source folder, without its name. An empty value asks for the file
    // behind the link rather than for a link with new text.
    followGone.links.insert("bin/foo.dll", QByteArray());
    const struct {
        const char* what;
        QString source;
        // A reference, so the controls are declared before the table and must outlive it.
        const CopyControl& control;
        Failure failure;
    } cases[] = {
        { "a named pipe", fifoFolder, plain,
            Failure { FailureKind::Refused, QStringLiteral("Piped/level.pak is not a file or a folder") } },
        { "a link to a file that is gone", source, followGone,
            Failure { FailureKind::Missing, QStringLiteral("Game/bin/foo.dll: a file or folder is missing") } },
    };
    for (const auto& c : cases) {
        // Both cases use the same destination. That works because a failed copy leaves nothing
        // there; a leftover from the first would make the second fail for an existing destination
        // instead.
        const QString destination = tree.base() + QStringLiteral("/copy");
        const Result<> copied = copyItem(c.source, destination, c.control);
        ASSERT_FALSE(copied) << c.what;
        EXPECT_EQ(copied.error(), c.failure) << c.what;
        EXPECT_FALSE(QFileInfo::exists(destination)) << c.what;
    }
}

// Links a caller names are copied as told: as the file they lead to, or as a link with other
// text; every other link as it stands.
TEST(CopyItem, LinksAreCopiedAsTheCallerTells)
{
    TestTree tree;
    const QString source = TestTree::makeDir(tree.base() + QStringLiteral("/Game"));
    // Executable on purpose, to show that a link copied as a file takes the bits of the file it
    // leads to.
    TestTree::writeFile(tree.base() + QStringLiteral("/shared/foo.dll"), "shared dll", 0755);
    TestTree::writeFile(source + QStringLiteral("/bin/in.dll"), "in");
    // The text is stored as given and need not lead anywhere. A failed assertion leaves the lambda
    // alone, not the whole test.
    const auto link = [&](const char* text, const QString& at) {
        ASSERT_EQ(::symlink(text, QFile::encodeName(source + QLatin1Char('/') + at).constData()), 0);
    };
    // Read from Game/bin, two steps up lead to the tree's base, so this file lies outside the
    // folder being copied. The link as it stands would depend on where the copy is put.
    link("../../shared/foo.dll", QStringLiteral("bin/foo.dll"));
    link("/nowhere/in.dll", QStringLiteral("absolute.dll"));
    link("bin/in.dll", QStringLiteral("plain.dll"));
    CopyControl control;
    control.links.insert("bin/foo.dll", QByteArray());
    // A value that is not empty becomes the text of the new link. The old absolute text leads
    // nowhere; the new one is read from the copy's top folder and finds the copied in.dll.
    control.links.insert("absolute.dll", "bin/in.dll");
    const QString destination = tree.base() + QStringLiteral("/copy");
    const Result<> copied = copyItem(source, destination, control);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();
    EXPECT_FALSE(QFileInfo(destination + QStringLiteral("/bin/foo.dll")).isSymLink());
    EXPECT_EQ(TestTree::readFile(destination + QStringLiteral("/bin/foo.dll")), QByteArrayLiteral("shared dll"));
    EXPECT_EQ(permissionsOf(destination + QStringLiteral("/bin/foo.dll")), mode_t { 0755 } & ~currentUmask());
    EXPECT_EQ(QFile::symLinkTarget(destination + QStringLiteral("/absolute.dll")),
        destination + QStringLiteral("/bin/in.dll"));
    EXPECT_EQ(
        QFile::symLinkTarget(destination + QStringLiteral("/plain.dll")), destination + QStringLiteral("/bin/in.dll"));
}

TEST(CopyItem, FollowsALinkChosenAsTheExecutable)
{
    TestTree tree;
    const QString real = TestTree::writeFile(tree.base() + QStringLiteral("/real.exe"), "MZreal");
    const QString link = tree.base() + QStringLiteral("/link.exe");
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    // A link given as the source itself is followed without being told to, unlike a link found
    // inside a folder, which stays a link unless the caller names it.
    ASSERT_TRUE(copyItem(link, tree.base() + QStringLiteral("/copy.exe")));
    EXPECT_FALSE(QFileInfo(tree.base() + QStringLiteral("/copy.exe")).isSymLink());
    EXPECT_EQ(TestTree::readFile(tree.base() + QStringLiteral("/copy.exe")), QByteArrayLiteral("MZreal"));
}

TEST(CopyItem, RefusesAnExistingDestinationAndLeavesItAlone)
{
    TestTree tree;
    const QString source = TestTree::writeFile(tree.base() + QStringLiteral("/a"), "new");
    const QString destination = TestTree::writeFile(tree.base() + QStringLiteral("/b"), "old");
    EXPECT_FALSE(copyItem(source, destination));
    // The failure alone would not be enough: the old content shows that the destination was not
    // emptied or overwritten before the refusal.
    EXPECT_EQ(TestTree::readFile(destination), QByteArrayLiteral("old"));
}

TEST(CopyItem, AMissingSourceIsReportedAsGone)
{
    TestTree tree;
    const Result<> copied = copyItem(tree.base() + QStringLiteral("/nothing.exe"), tree.base() + QStringLiteral("/c"));
    ASSERT_FALSE(copied);
    // A missing source has its own wording, without an entry name; the general text about a
    // missing file or folder is for entries inside a folder.
    EXPECT_EQ(copied.error(), (Failure { FailureKind::Missing, QStringLiteral("the executable is gone") }));
    EXPECT_FALSE(QFileInfo::exists(tree.base() + QStringLiteral("/c")));
}

TEST(Paths, SystemPathsLieUnderTheRoot)
{
    // The root goes in front of an absolute path without doubling the slash. The root / leaves
    // /usr/bin/wine as it is, and /t/root with or without its last slash gives
    // /t/root/usr/bin/wine.
    EXPECT_EQ((Paths { QStringLiteral("/h"), QStringLiteral("/") }).system(QStringLiteral("/usr/bin/wine")),
        QStringLiteral("/usr/bin/wine"));
    EXPECT_EQ((Paths { QStringLiteral("/h"), QStringLiteral("/t/root") }).system(QStringLiteral("/usr/bin/wine")),
        QStringLiteral("/t/root/usr/bin/wine"));
    EXPECT_EQ(
        (Paths { QStringLiteral("/h"), QStringLiteral("/t/root/") }).system(QStringLiteral("/opt/homebrew/bin/wine")),
        QStringLiteral("/t/root/opt/homebrew/bin/wine"));
    const Paths paths { QStringLiteral("/home/u"), QStringLiteral("/") };
    EXPECT_EQ(paths.desktop(), QStringLiteral("/home/u/Desktop"));
    EXPECT_EQ(paths.supportDir(), QStringLiteral("/home/u/Library/Application Support/TolvanPacker"));
    EXPECT_EQ(paths.prefixesDir(), QStringLiteral("/home/u/Library/Application Support/TolvanPacker/prefixes"));
}

TEST(Paths, TrailingSlashesAreTrimmedButTheRootStays)
{
    // However many slashes end the path, they all go, except that a path of slashes alone keeps
    // one. An empty path stays empty and does not turn into the root.
    const std::pair<const char*, const char*> cases[] = {
        { "/home/u", "/home/u" },
        { "/home/u/", "/home/u" },
        { "/home/u///", "/home/u" },
        { "/", "/" },
        { "//", "/" },
        { "", "" },
        { "a/", "a" },
    };
    for (const auto& [path, trimmed] : cases)
        EXPECT_EQ(withoutTrailingSlash(QString::fromUtf8(path)), QString::fromUtf8(trimmed)) << path;
}

// A home that is unset or relative would scatter bundles relative to wherever the program was
// started; the user database's absolute home is taken instead.
TEST(Paths, HomeIsAlwaysAbsolute)
{
    // An unset variable and an empty one both read as an empty array, so whether HOME was set is
    // kept apart; the end of the test needs it to restore the right state.
    const QByteArray saved = qgetenv("HOME");
    const bool wasSet = qEnvironmentVariableIsSet("HOME");
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    // Copied out at once, as getpwuid returns a pointer to storage that a later lookup may
    // overwrite.
    const QString fromDatabase = withoutTrailingSlash(QFile::decodeName(user->pw_dir));

    struct Case {
        // No value means that HOME is unset, while an empty array means that it is set to nothing.
        // Both must lead to the user database.
        std::optional<QByteArray> home;
        QString expected;
    };
    const Case cases[] = {
        { QByteArray("/srv/ann/"), QStringLiteral("/srv/ann") },
        { QByteArray("/srv/a b"), QStringLiteral("/srv/a b") },
        { QByteArray("relative/home"), fromDatabase },
        { QByteArray("~"), fromDatabase },
        { QByteArray(""), fromDatabase },
        { std::nullopt, fromDatabase },
    };
    for (const Case& c : cases) {
        if (c.home)
            qputenv("HOME", *c.home);
        else
            qunsetenv("HOME");
        const Result<QString> home = currentUserHome();
        ASSERT_TRUE(home) << home.error().reason.toStdString();
        EXPECT_EQ(*home, c.expected) << (c.home ? c.home->constData() : "(unset)");
        EXPECT_TRUE(home->startsWith(QLatin1Char('/')));
        // The paths must rest on the same home as currentUserHome gives, and outside a test tree
        // the root is the real one.
        const Result<Paths> paths = Paths::forCurrentUser();
        ASSERT_TRUE(paths);
        EXPECT_EQ(paths->home, c.expected);
        EXPECT_EQ(paths->root, QStringLiteral("/"));
    }
    // The environment is shared by the whole process, so later tests would otherwise see the last
    // case, in which HOME is unset.
    if (wasSet)
        qputenv("HOME", saved);
    else
        qunsetenv("HOME");
}

TEST(BashRunner, RunsBashDashCAndReturnsTheExitStatus)
{
    TestTree tree;
    const QString marker = tree.base() + QStringLiteral("/ran");
    BashRunner runner;
    // The command writes $0 and $1 to the marker with a bar between them, then exits with 7, a
    // status that neither success nor a common failure would give by chance.
    const Result<int> status
        = runner.runBash(QStringLiteral("printf '%s' \"$0|$1\" > '") + marker + QStringLiteral("'; exit 7"));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 7);
    // With -c and nothing after the command, $0 is bash itself and there is no $1.
    EXPECT_EQ(TestTree::readFile(marker), QByteArrayLiteral("/bin/bash|"));
    // Here $$ is the bash that was started, so it ends by a signal and has no exit status of its
    // own. The runner reports that as a shell would, 128 plus the signal's number: SIGTERM is 15,
    // which gives 143.
    const Result<int> killed = runner.runBash(QStringLiteral("kill -TERM $$"));
    ASSERT_TRUE(killed);
    EXPECT_EQ(*killed, 128 + 15);
}
