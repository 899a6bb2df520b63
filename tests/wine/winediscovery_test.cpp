// Where Wine is found, as tables over temporary trees: the Highball engines first, in the order
// the file system lists them, then the fixed candidates in their order, each under the test root.

#include "wine/winediscovery.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// Paths here start with "~" or "/" and name nothing on disk until resolve() has placed them inside
// a test tree.
const QString kEngines = QStringLiteral("~/Library/Application Support/Highball/engines");
// Has to be defined before kFixedOrder, which is built from it: objects at this scope are
// initialized from top to bottom.
const QString kSupport = QStringLiteral("~/Library/Application Support/TolvanPacker");

// The fixed candidates, highest first; "~" is the home, "/" the test root.
const QStringList kFixedOrder {
    kSupport + QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine64"),
    kSupport + QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine"),
    kSupport + QStringLiteral("/Wine.app/Contents/Resources/wine/bin/wine64"),
    QStringLiteral("/Applications/Whisky.app/Contents/Resources/Libraries/Wine/bin/wine64"),
    QStringLiteral("/opt/homebrew/bin/wine64"),
    QStringLiteral("/opt/homebrew/bin/wine"),
    QStringLiteral("/usr/local/bin/wine64"),
    QStringLiteral("/usr/local/bin/wine"),
#ifndef __APPLE__
    QStringLiteral("/usr/bin/wine64"),
    QStringLiteral("/usr/bin/wine"),
    QStringLiteral("/usr/lib/wine/wine64"),
#endif
};

// Maps a table path into the tree, for creating files as well as for expected results, so both
// sides of a comparison are spelled alike.
QString resolve(const TestTree& tree, const QString& path)
{
    // mid(1) drops the tilde and keeps the slash: "~/Library" becomes the home followed by
    // "/Library".
    if (path.startsWith(QLatin1Char('~')))
        return tree.home() + path.mid(1);
    // No separator is added, so the path has to begin with its own slash.
    return tree.root() + path;
}

void makeFile(const TestTree& tree, const QString& path)
{
    // The trailing slash is only a marker and is cut off before resolving, so
    // "/opt/homebrew/bin/wine64/" makes a folder at exactly the path that a row expects as
    // "/opt/homebrew/bin/wine64".
    if (path.endsWith(QLatin1Char('/')))
        TestTree::makeDir(resolve(tree, path.chopped(1)));
    else
        TestTree::writeFile(resolve(tree, path), "#!/bin/sh\n", 0755);
}

struct DiscoveryCase {
    const char* what;
    QStringList present; // files; a trailing "/" makes a folder
    // Written in the same unresolved form as present; the test resolves it against the row's own
    // tree.
    QString expected; // empty: nothing found
};

// The entries of a folder in the order the file system lists them.
QStringList listingOrder(const QString& folder)
{
    QStringList names;
    // Read with readdir because QDir sorts by name and leaves out hidden entries by default,
    // either of which would hide the order wanted here. A folder that can't be opened gives an
    // empty list.
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Copied at once, since the next readdir may overwrite the entry.
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << QFile::decodeName(name);
        }
        ::closedir(dir);
    }
    return names;
}

} // namespace

TEST(WineDiscovery, Table)
{
    // Serves as both the file to create and the expected result in the rows where an engine must
    // win.
    const QString engineWine = kEngines + QStringLiteral("/wine-9/engine/bin/wine");
    const DiscoveryCase cases[] = {
        { "nothing installed", {}, {} },
        { "empty engines folder", { kEngines + QStringLiteral("/"), QStringLiteral("/usr/local/bin/wine") },
            QStringLiteral("/usr/local/bin/wine") },
        { "a plain file among the engines",
            { kEngines + QStringLiteral("/.DS_Store"), QStringLiteral("/opt/homebrew/bin/wine64") },
            QStringLiteral("/opt/homebrew/bin/wine64") },
        { "an engine without engine/bin/wine",
            { kEngines + QStringLiteral("/broken/engine/bin/wine64"), QStringLiteral("/usr/bin/wine") },
            QStringLiteral("/usr/bin/wine") },
        { "engine beats Homebrew", { engineWine, QStringLiteral("/opt/homebrew/bin/wine64") }, engineWine },
        { "engine beats the unpacked runtime", { engineWine, kFixedOrder.at(0) }, engineWine },
        { "Wine Stable.app with only bin/wine", { kFixedOrder.at(1) }, kFixedOrder.at(1) },
        { "Wine Stable.app wine beats Wine.app wine64", { kFixedOrder.at(1), kFixedOrder.at(2) }, kFixedOrder.at(1) },
        { "Wine.app has no bin/wine candidate",
            { kSupport + QStringLiteral("/Wine.app/Contents/Resources/wine/bin/wine") }, {} },
        { "Homebrew wine64 beats /usr/local/bin/wine",
            { QStringLiteral("/opt/homebrew/bin/wine64"), QStringLiteral("/usr/local/bin/wine") },
            QStringLiteral("/opt/homebrew/bin/wine64") },
        { "a folder named wine64 counts", { QStringLiteral("/opt/homebrew/bin/wine64/") },
            QStringLiteral("/opt/homebrew/bin/wine64") },
        { "an engines path that is a file",
            { QStringLiteral("~/Library/Application Support/Highball/engines"),
                QStringLiteral("/usr/lib/wine/wine64") },
            QStringLiteral("/usr/lib/wine/wine64") },
#ifndef __APPLE__
        { "/usr/local/bin/wine beats the distribution's",
            { QStringLiteral("/usr/local/bin/wine"), QStringLiteral("/usr/bin/wine64") },
            QStringLiteral("/usr/local/bin/wine") },
        { "distribution wine64 before wine",
            { QStringLiteral("/usr/bin/wine"), QStringLiteral("/usr/bin/wine64"),
                QStringLiteral("/usr/lib/wine/wine64") },
            QStringLiteral("/usr/bin/wine64") },
        { "Debian's loader last", { QStringLiteral("/usr/lib/wine/wine64") }, QStringLiteral("/usr/lib/wine/wine64") },
#endif
    };
    for (const DiscoveryCase& c : cases) {
        // A new tree for each row, so files left by one row can't satisfy the next.
        TestTree tree;
        for (const QString& path : c.present)
            makeFile(tree, path);
        const std::optional<QString> found = findWine(tree.paths());
        if (c.expected.isEmpty())
            EXPECT_FALSE(found.has_value()) << c.what << ": " << found.value_or(QString()).toStdString();
        else
            EXPECT_EQ(found.value_or(QStringLiteral("<none>")), resolve(tree, c.expected)) << c.what;
    }
}

// Every fixed candidate present, then taken away from the top one at a time: each time the next
// one down must win, which pins the whole order.
TEST(WineDiscovery, FixedCandidatesAreTriedInOrder)
{
    TestTree tree;
    for (const QString& path : kFixedOrder)
        makeFile(tree, path);
    // In round i the candidates before i are already gone. With i = 2 both Wine Stable.app files
    // have been removed, so the wine64 in Wine.app must win.
    for (qsizetype i = 0; i < kFixedOrder.size(); ++i) {
        EXPECT_EQ(findWine(tree.paths()).value_or(QStringLiteral("<none>")), resolve(tree, kFixedOrder.at(i)));
        // Fatal, because a candidate that stayed behind would keep winning and make every later
        // round fail misleadingly.
        ASSERT_TRUE(QFile::remove(resolve(tree, kFixedOrder.at(i))));
    }
    // The emptied folders are still there, and they must not count as a find.
    EXPECT_FALSE(findWine(tree.paths()).has_value());
}

// No files are created, so the list must not depend on what exists. Comparing whole lists also
// catches an extra candidate, which the removal test could miss because it never creates that
// file.
TEST(WineDiscovery, FixedCandidatesAreBuiltUnderHomeAndRoot)
{
    TestTree tree;
    QStringList expected;
    for (const QString& path : kFixedOrder)
        expected << resolve(tree, path);
    EXPECT_EQ(fixedWineCandidates(tree.paths()), expected);
}

TEST(WineDiscovery, TheFirstEngineListedWinsWithoutSorting)
{
    TestTree tree;
    // Enough engines that a sorted order and the listing order are unlikely to agree.
    const QStringList names { QStringLiteral("zeta"), QStringLiteral("alpha"), QStringLiteral("Wine 10"),
        QStringLiteral("wine-9.0"), QStringLiteral("mid"), QStringLiteral(".hidden") };
    for (const QString& name : names)
        makeFile(tree, kEngines + QLatin1Char('/') + name + QStringLiteral("/engine/bin/wine"));
    // Read after the last engine is made, since adding an entry can change the listing order;
    // nothing touches the folder between this and the search.
    const QStringList order = listingOrder(resolve(tree, kEngines));
    // Guards order.first() against an empty list and confirms that the listing includes ".hidden",
    // which may come first and must then win.
    ASSERT_EQ(order.size(), names.size());
    EXPECT_EQ(findWine(tree.paths()).value_or(QString()),
        resolve(tree, kEngines) + QLatin1Char('/') + order.first() + QStringLiteral("/engine/bin/wine"));
}

TEST(WineDiscovery, LinksAreFollowedForTheTestButNotResolvedInTheResult)
{
    TestTree tree;
    const QString real = TestTree::writeFile(tree.base() + QStringLiteral("/elsewhere/engine/bin/wine"), "", 0755);
    // The link needs its parent folder to exist already.
    TestTree::makeDir(resolve(tree, kEngines));
    ASSERT_EQ(::symlink(QFile::encodeName(tree.base() + QStringLiteral("/elsewhere")).constData(),
                  QFile::encodeName(resolve(tree, kEngines) + QStringLiteral("/linked")).constData()),
        0);
    // The expected path goes through "linked", not "elsewhere", so a search that returned the
    // canonical path would fail.
    EXPECT_EQ(findWine(tree.paths()).value_or(QString()),
        resolve(tree, kEngines) + QStringLiteral("/linked/engine/bin/wine"));

    // A dangling link is nothing, and the search goes on.
    ASSERT_TRUE(QFile::remove(real));
    // Only the file was removed: "linked" still leads to an existing folder, but engine/bin/wine
    // under it is gone, so the search must fall through to the fixed candidates.
    makeFile(tree, QStringLiteral("/usr/local/bin/wine64"));
    EXPECT_EQ(findWine(tree.paths()).value_or(QString()), resolve(tree, QStringLiteral("/usr/local/bin/wine64")));
}

// Three searches of one tree with the same paths: a remembered miss would break the second, a
// remembered hit the third.
TEST(WineDiscovery, NothingIsCached)
{
    TestTree tree;
    EXPECT_FALSE(findWine(tree.paths()).has_value());
    makeFile(tree, QStringLiteral("/opt/homebrew/bin/wine"));
    EXPECT_EQ(findWine(tree.paths()).value_or(QString()), resolve(tree, QStringLiteral("/opt/homebrew/bin/wine")));
    ASSERT_TRUE(QFile::remove(resolve(tree, QStringLiteral("/opt/homebrew/bin/wine"))));
    EXPECT_FALSE(findWine(tree.paths()).has_value());
}
