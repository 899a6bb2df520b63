// Prefixes made from a template, with Debian's real Wine. Making a template takes Wine half a
// minute or more, so every test of this file shares one, kept in the build tree between runs
// (each test runs in a process of its own) and made by whichever test comes first; the lock of
// the templates folder keeps two from making it at once.

#include "wine/prefixtemplate.h"

#include "../../bench/common/loopbtrfs.h"
#include "base/diskusage.h"
#include "base/filelock.h"
#include "base/fsname.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const QString kCache = QStringLiteral(TOLVAN_TEMPLATE_CACHE);

const char* const kProgram = R"prog(
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain()
{
    const wchar_t* profile = _wgetenv(L"USERPROFILE");
    std::wprintf(L"hello from %ls\n", profile ? profile : L"(none)");
    std::fflush(stdout);
    return 0;
}
)prog";

// A Wine of its own for a test: a script that runs the real one, with a wine.inf beside it whose
// time the test may change (a Wine updated in place).
QString writeWineWithInf(const QString& folder)
{
    const QString wine = writeWineWrapper(folder + QStringLiteral("/bin/wine"));
    const QString inf = folder + QStringLiteral("/share/wine/wine.inf");
    QDir().mkpath(QFileInfo(inf).path());
    QFile::remove(inf);
    QFile::copy(QStringLiteral("/usr/share/wine/wine.inf"), inf);
    // Wine's own time, as an unchanged copy of the Wine would have it.
    struct stat real { };
    ::stat("/usr/share/wine/wine.inf", &real);
    const timespec times[2] = { { 0, UTIME_OMIT }, real.st_mtim };
    ::utimensat(AT_FDCWD, encodeFsName(inf).constData(), times, 0);
    return wine;
}

Paths sharedPaths()
{
    return Paths { kCache + QStringLiteral("/home"), QStringLiteral("/") };
}

QString sharedWine()
{
    QDir().mkpath(kCache);
    const Result<FileLock> lock = FileLock::waitFor(kCache + QStringLiteral("/.lock"));
    const QString wine = kCache + QStringLiteral("/wine/bin/wine");
    if (!QFileInfo(wine).isExecutable())
        writeWineWithInf(kCache + QStringLiteral("/wine"));
    return wine;
}

QString sharedTemplate()
{
    const Result<QString> made = ensureTemplate(sharedPaths(), wineBuildOf(sharedWine()));
    return made ? *made : QString();
}

bool realPartsMissing(std::string* why)
{
    if (realWine().isEmpty())
        *why = "wine64 is not installed";
    else if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        *why = "MinGW is not installed";
    return !why->empty();
}

void endWine(const QString& prefix)
{
    runProgram(QStringLiteral("/usr/lib/wine/wineserver"), { QStringLiteral("-k") }, nullptr, 60000,
        { QStringLiteral("WINEPREFIX=") + prefix });
}

QString runIn(const QString& wine, const QString& prefix, const QStringList& arguments, const QStringList& extra = {})
{
    QString output;
    runProgram(wine, arguments, &output, 300000,
        QStringList {
            QStringLiteral("WINEPREFIX=") + prefix, QStringLiteral("WINEARCH=win64"), QStringLiteral("WINEDEBUG=-all") }
            + extra);
    endWine(prefix);
    return output;
}

// Every entry below folder, by its relative path: a file by its size, a link by where it leads.
QMap<QString, QString> entriesBelow(const QString& folder)
{
    QMap<QString, QString> entries;
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        const QString relative = info.filePath().mid(folder.size() + 1);
        if (info.isSymLink())
            entries.insert(relative, QStringLiteral("-> ") + info.symLinkTarget());
        else if (info.isDir())
            entries.insert(relative, QStringLiteral("folder"));
        else
            entries.insert(relative, QString::number(info.size()));
    }
    return entries;
}

// The keys a registry file holds, without the times Wine writes after them.
QSet<QString> registryKeys(const QString& file)
{
    QSet<QString> keys;
    for (const QByteArray& line : TestTree::readFile(file).split('\n')) {
        if (line.startsWith('[')) {
            const qsizetype end = line.lastIndexOf(']');
            keys.insert(QString::fromUtf8(line.left(end + 1)).toLower());
        }
    }
    return keys;
}

QString firstDifference(const QMap<QString, QString>& a, const QMap<QString, QString>& b)
{
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        if (!b.contains(it.key()))
            return QStringLiteral("only in the first: ") + it.key();
        if (b.value(it.key()) != it.value())
            return it.key() + QStringLiteral(": ") + it.value() + QStringLiteral(" against ") + b.value(it.key());
    }
    for (auto it = b.cbegin(); it != b.cend(); ++it) {
        if (!a.contains(it.key()))
            return QStringLiteral("only in the second: ") + it.key();
    }
    return {};
}

QStringList madeNames(const QString& templates)
{
    return QDir(templates).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(TemplatePrefix, IsWhatWineMakesWithOurSetUpAndRunsAProgram)
{
    std::string why;
    if (realPartsMissing(&why))
        GTEST_SKIP() << why;
    const QString made = sharedTemplate();
    ASSERT_FALSE(made.isEmpty());

    TestTree tree;
    const QString fromTemplate = tree.base() + QStringLiteral("/prefixes/App");
    const Result<bool> copied = makePrefixFromTemplate(sharedPaths(), sharedWine(), fromTemplate);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();
    EXPECT_TRUE(*copied);
    EXPECT_EQ(QDir(tree.base() + QStringLiteral("/prefixes"))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("App") })
        << "the staging folder is gone";

    // What Wine makes on its own, in the same way a first start of a packed app would.
    const QString byWine = tree.base() + QStringLiteral("/wineboot");
    runIn(realWine(), byWine, { QStringLiteral("wineboot"), QStringLiteral("-i") });
    ASSERT_TRUE(isMadePrefix(byWine));

    EXPECT_EQ(firstDifference(entriesBelow(fromTemplate + QStringLiteral("/drive_c/windows")),
                  entriesBelow(byWine + QStringLiteral("/drive_c/windows"))),
        QString());
    for (const char* registry : { "/system.reg", "/user.reg", "/userdef.reg" }) {
        const QSet<QString> ours = registryKeys(fromTemplate + QLatin1String(registry));
        QSet<QString> wines = registryKeys(byWine + QLatin1String(registry));
        // What Wine's menu builder records of the menu entries and file associations it made in
        // the user's desktop, when it got to run before the server ended: ours never runs.
        wines.remove(QStringLiteral("[software\\\\wine\\\\fileopenassociations]"));
        wines.remove(QStringLiteral("[software\\\\wine\\\\menufiles]"));
        EXPECT_FALSE(ours.isEmpty()) << registry;
        EXPECT_EQ(QSet<QString>(ours).subtract(wines), QSet<QString>()) << registry;
        EXPECT_EQ(QSet<QString>(wines).subtract(ours), QSet<QString>()) << registry;
    }

    // Our set-up: the menu builder off in the prefix's own registry, a Desktop of its own.
    const QByteArray user = TestTree::readFile(fromTemplate + QStringLiteral("/user.reg"));
    EXPECT_TRUE(user.contains("[Software\\\\Wine\\\\DllOverrides]"));
    EXPECT_TRUE(user.contains("\"winemenubuilder.exe\"=\"d\""));
    const QString desktop
        = fromTemplate + QStringLiteral("/drive_c/users/") + wineUserName() + QStringLiteral("/Desktop");
    EXPECT_TRUE(QFileInfo(desktop).isDir() && !QFileInfo(desktop).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(fromTemplate + QStringLiteral("/.tolvan-template")));

    QString buildError;
    const QString exe
        = buildWindowsProgram(QString::fromUtf8(kProgram), tree.base() + QStringLiteral("/src/hello.exe"), &buildError);
    ASSERT_FALSE(exe.isEmpty()) << buildError.toStdString();
    EXPECT_TRUE(
        runIn(realWine(), fromTemplate, { exe }).contains(QStringLiteral("hello from C:\\users\\") + wineUserName()));
    // A second start is not a first: the prefix stays as it is.
    const Result<bool> again = makePrefixFromTemplate(sharedPaths(), sharedWine(), fromTemplate);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

// A newer Wine finds a prefix older than its wine.inf and updates it, as it does one it made
// itself: the prefix made to look older (its .update-timestamp, which Wine compares with wine.inf's
// time), and a program Wine puts in place on an update taken away.
TEST(TemplatePrefix, WineUpdatesAPrefixFromTheTemplateThatItFindsOlder)
{
    std::string why;
    if (realPartsMissing(&why))
        GTEST_SKIP() << why;
    const QString made = sharedTemplate();
    ASSERT_FALSE(made.isEmpty());
    TestTree tree;
    const QString prefix = tree.base() + QStringLiteral("/prefixes/App");
    const Result<bool> copied = makePrefixFromTemplate(sharedPaths(), sharedWine(), prefix);
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();

    const QString stamp = prefix + QStringLiteral("/.update-timestamp");
    bool number = false;
    const qint64 current = TestTree::readFile(stamp).trimmed().toLongLong(&number);
    ASSERT_TRUE(number) << "Wine's time stamp: " << TestTree::readFile(stamp).toStdString();
    struct stat inf { };
    ASSERT_EQ(::stat("/usr/share/wine/wine.inf", &inf), 0);
    EXPECT_EQ(current, qint64(inf.st_mtim.tv_sec)) << "the template is as up to date as the Wine";

    TestTree::writeFile(stamp, QByteArray::number(current - 86400) + '\n');
    const QString notepad = prefix + QStringLiteral("/drive_c/windows/system32/notepad.exe");
    ASSERT_TRUE(QFileInfo(notepad).isFile());
    ASSERT_TRUE(QFile::remove(notepad));

    QString buildError;
    const QString exe
        = buildWindowsProgram(QString::fromUtf8(kProgram), tree.base() + QStringLiteral("/src/hello.exe"), &buildError);
    ASSERT_FALSE(exe.isEmpty()) << buildError.toStdString();
    const QString said = runIn(realWine(), prefix, { exe });
    EXPECT_TRUE(said.contains(QStringLiteral("hello from C:\\users\\") + wineUserName())) << said.toStdString();
    EXPECT_EQ(TestTree::readFile(stamp).trimmed().toLongLong(), current) << "Wine did not update the prefix";
    EXPECT_TRUE(QFileInfo(notepad).isFile()) << "the update did not put Wine's programs back";
    // Still the app's own: its profile, its Desktop, the menu builder off.
    const QString desktop = prefix + QStringLiteral("/drive_c/users/") + wineUserName() + QStringLiteral("/Desktop");
    EXPECT_TRUE(QFileInfo(desktop).isDir() && !QFileInfo(desktop).isSymLink());
    EXPECT_TRUE(TestTree::readFile(prefix + QStringLiteral("/user.reg")).contains("\"winemenubuilder.exe\"=\"d\""));
}

TEST(TemplatePrefix, AKilledMakingIsNeverUsedAndAChangedWineMakesANewTemplate)
{
    std::string why;
    if (realPartsMissing(&why))
        GTEST_SKIP() << why;
    TestTree tree;
    const Paths paths = tree.paths();
    const QString templates = templatesDir(paths);
    const QString wine = writeWineWithInf(tree.base() + QStringLiteral("/wine"));
    const WineBuild before = wineBuildOf(wine);
    ASSERT_FALSE(before.version.isEmpty());
    ASSERT_NE(before.wineInfTime, 0);

    // The template of the Wine before its update (a stand-in: only its name and record count).
    const QString old = templates + QLatin1Char('/') + before.key();
    TestTree::writeFile(old + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
    TestTree::writeFile(old + QStringLiteral("/.tolvan-template"),
        "wine=" + QUrl::toPercentEncoding(wine) + "\nhome=/nowhere\nuser=someone\n");
    ASSERT_EQ(*ensureTemplate(paths, before), old) << "a finished template is used as it is";

    // The Wine is updated in place: its wine.inf is newer.
    const timespec now[2] = { { 0, UTIME_OMIT }, { 0, UTIME_NOW } };
    ASSERT_EQ(
        ::utimensat(AT_FDCWD,
            encodeFsName(wine.section(QLatin1Char('/'), 0, -3) + QStringLiteral("/share/wine/wine.inf")).constData(),
            now, 0),
        0);
    const WineBuild after = wineBuildOf(wine);
    ASSERT_NE(after.key(), before.key());

    // A first start that is killed while Wine makes the template.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)ensureTemplate(paths, after);
        ::_exit(0);
    }
    QString staging;
    for (int i = 0; i < 600 && staging.isEmpty(); ++i) {
        for (const QString& name : madeNames(templates)) {
            if (name.startsWith(QStringLiteral(".making-")))
                staging = templates + QLatin1Char('/') + name;
        }
        QThread::msleep(50);
    }
    ASSERT_FALSE(staging.isEmpty());
    QThread::sleep(4);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(QFileInfo::exists(templates + QLatin1Char('/') + after.key()));

    // The next start sweeps what the killed one left, makes the new template whole, and drops
    // the one of the Wine before its update.
    int told = 0;
    const QString prefix = paths.prefixesDir() + QStringLiteral("/App");
    const Result<bool> made = makePrefixFromTemplate(paths, wine, prefix, [&] { ++told; });
    ASSERT_TRUE(made) << made.error().reason.toStdString();
    EXPECT_TRUE(*made);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(madeNames(templates), QStringList { after.key() });
    EXPECT_TRUE(isMadePrefix(prefix));
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c/windows/system32/kernel32.dll")).isFile());
    endWine(staging);
}

TEST(TemplatePrefix, ARenamedHomeAndAnotherUserNameStillGetAWorkingProfile)
{
    std::string why;
    if (realPartsMissing(&why))
        GTEST_SKIP() << why;
    const QString made = sharedTemplate();
    ASSERT_FALSE(made.isEmpty());
    TestTree tree;
    // The template as the user's account was before: copied under the same Wine's key.
    const Paths paths = tree.paths();
    QDir().mkpath(templatesDir(paths));
    ASSERT_EQ(runProgram(QStringLiteral("cp"),
                  { QStringLiteral("-a"), QStringLiteral("--reflink=auto"), made,
                      templatesDir(paths) + QLatin1Char('/') + QFileInfo(made).fileName() }),
        0);
    const QString oldHome = withoutTrailingSlash(qEnvironmentVariable("HOME"));
    const QString oldUser = wineUserName();
    const QString home = TestTree::makeDir(tree.base() + QStringLiteral("/renamed home ünï"));
    const QString user = oldUser + QStringLiteral("-renamed");
    qputenv("HOME", encodeFsName(home));
    qputenv("USER", encodeFsName(user));

    const QString prefix = paths.prefixesDir() + QStringLiteral("/App");
    const Result<bool> copied = makePrefixFromTemplate(paths, sharedWine(), prefix);
    qputenv("HOME", encodeFsName(oldHome));
    qputenv("USER", encodeFsName(oldUser));
    ASSERT_TRUE(copied) << copied.error().reason.toStdString();

    const QString profiles = prefix + QStringLiteral("/drive_c/users/");
    EXPECT_FALSE(QFileInfo::exists(profiles + oldUser));
    ASSERT_TRUE(QFileInfo(profiles + user).isDir());
    int links = 0;
    for (const QFileInfo& entry :
        QDir(profiles + user).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.isSymLink())
            continue;
        ++links;
        EXPECT_TRUE(entry.symLinkTarget() == home || entry.symLinkTarget().startsWith(home + QLatin1Char('/')))
            << entry.fileName().toStdString() << " -> " << entry.symLinkTarget().toStdString();
    }
    EXPECT_GT(links, 0);
    EXPECT_FALSE(TestTree::readFile(prefix + QStringLiteral("/user.reg"))
                     .contains(("\\\\users\\\\" + oldUser + "\\\\").toUtf8()));

    // Wine agrees: the profile is the new user's, and what a program saves in its documents lands
    // in the renamed home.
    const QStringList as { QStringLiteral("HOME=") + home, QStringLiteral("USER=") + user };
    const QString said = runIn(realWine(), prefix,
        { QStringLiteral("cmd"), QStringLiteral("/c"),
            QStringLiteral("echo %USERPROFILE%& echo saved> %USERPROFILE%\\Documents\\note.txt") },
        as);
    EXPECT_TRUE(said.contains(QStringLiteral("C:\\users\\") + user)) << said.toStdString();
    const QString documents = QFileInfo(profiles + user + QStringLiteral("/Documents")).symLinkTarget();
    EXPECT_EQ(TestTree::readFile(documents + QStringLiteral("/note.txt")).trimmed(), "saved") << said.toStdString();
}

TEST(TemplatePrefix, FourPrefixesOnBtrfsShareTheirBlocks)
{
    std::string why;
    if (realPartsMissing(&why))
        GTEST_SKIP() << why;
    if (QStandardPaths::findExecutable(QStringLiteral("btrfs"),
            { QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin") })
            .isEmpty())
        GTEST_SKIP() << "btrfs-progs is not installed";
    const QString made = sharedTemplate();
    ASSERT_FALSE(made.isEmpty());
    TestTree tree;
    bench::LoopBtrfs disk(tree.base());
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();

    const Paths paths { disk.dir() + QStringLiteral("/home"), QStringLiteral("/") };
    QDir().mkpath(templatesDir(paths));
    ASSERT_EQ(runProgram(QStringLiteral("cp"),
                  { QStringLiteral("-a"), made, templatesDir(paths) + QLatin1Char('/') + QFileInfo(made).fileName() }),
        0);
    QStringList prefixes;
    for (const char* name : { "One", "Two", "Three", "Four" }) {
        const QString prefix = paths.prefixesDir() + QLatin1Char('/') + QLatin1String(name);
        const Result<bool> copied = makePrefixFromTemplate(paths, sharedWine(), prefix);
        ASSERT_TRUE(copied) << copied.error().reason.toStdString();
        ASSERT_TRUE(*copied);
        prefixes << prefix;
    }
    QString report;
    ASSERT_EQ(runProgram(QStringLiteral("btrfs"),
                  QStringList { QStringLiteral("filesystem"), QStringLiteral("du"), QStringLiteral("-s"),
                      QStringLiteral("--raw") }
                      + prefixes,
                  &report),
        0)
        << report.toStdString();
    // "Total Exclusive Set-shared Filename", one line a prefix.
    qint64 total = 0;
    qint64 alone = 0;
    int lines = 0;
    for (const QString& line : report.split(QLatin1Char('\n'))) {
        const QStringList words = line.simplified().split(QLatin1Char(' '));
        if (words.size() < 4 || !prefixes.contains(words.mid(3).join(QLatin1Char(' '))))
            continue;
        ++lines;
        total += words.at(0).toLongLong();
        alone += words.at(1).toLongLong();
    }
    ASSERT_EQ(lines, 4) << report.toStdString();
    EXPECT_GT(total, 4LL * 300 * 1024 * 1024) << report.toStdString();
    EXPECT_LT(alone * 20, total) << "what four prefixes hold alone is a small part of them:\n" << report.toStdString();

    // What tolvanpack list --prefixes says agrees: each prefix holds little alone.
    for (const QString& prefix : std::as_const(prefixes)) {
        const DiskUsage usage = diskUsageOf(prefix);
        EXPECT_GT(usage.total, 300LL * 1024 * 1024);
        ASSERT_TRUE(usage.alone) << prefix.toStdString();
        EXPECT_LT(*usage.alone * 20, usage.total) << prefix.toStdString();
    }
}
