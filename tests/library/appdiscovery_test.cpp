// The Library scan as a table over temporary Desktops: which entries count as packed apps.

#include "library/appdiscovery.h"
#include "packer/bundle.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

using Setup = std::function<void(const TestTree&, const QString& desktop)>;

struct ScanCase {
    const char* what;
    Setup setup;
    QStringList listed; // names on the Desktop
};

void link(const QString& target, const QString& at)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
}

QString marker(const QString& bundle)
{
    return bundle + QStringLiteral("/Contents/Resources/tolvan.marker");
}

QStringList names(const QList<QUrl>& apps, const QString& desktop)
{
    QStringList out;
    for (const QUrl& app : apps) {
        const QString path = app.toLocalFile();
        EXPECT_TRUE(path.startsWith(desktop + QLatin1Char('/'))) << path.toStdString();
        out << path.mid(desktop.size() + 1);
    }
    return out;
}

} // namespace

TEST(MyApps, Table)
{
    const ScanCase cases[] = {
        { "missing Desktop", [](const TestTree& t, const QString&) { QDir(t.home()).rmdir(QStringLiteral("Desktop")); },
            {} },
        { "empty Desktop", [](const TestTree&, const QString&) {}, {} },
        { "Desktop is a file",
            [](const TestTree&, const QString& d) {
                QDir(d).removeRecursively();
                TestTree::writeFile(d, "x");
            },
            {} },
        { "no .app entries",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(d + QStringLiteral("/notes.txt"));
                TestTree::writeFile(marker(d + QStringLiteral("/Game.exe")));
            },
            {} },
        { "marker",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/Game.app")), "tp");
            },
            { QStringLiteral("Game.app") } },
        { "only the launcher",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(d + QStringLiteral("/Game.app/Contents/MacOS/launcher"));
            },
            { QStringLiteral("Game.app") } },
        { "only launch",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(d + QStringLiteral("/Game.app/Contents/MacOS/launch"));
            },
            { QStringLiteral("Game.app") } },
        // Only a file of that name is the marker.
        { "marker is a folder",
            [](const TestTree&, const QString& d) { TestTree::makeDir(marker(d + QStringLiteral("/Game.app"))); }, {} },
        { "empty marker",
            [](const TestTree&, const QString& d) { TestTree::writeFile(marker(d + QStringLiteral("/Game.app"))); },
            { QStringLiteral("Game.app") } },
        { "a bundle of someone else",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(d + QStringLiteral("/Other.app/Contents/MacOS/Other"));
                TestTree::writeFile(d + QStringLiteral("/Other.app/Contents/Info.plist"));
            },
            {} },
        { "hidden bundle",
            [](const TestTree&, const QString& d) { TestTree::writeFile(marker(d + QStringLiteral("/.Game.app"))); },
            { QStringLiteral(".Game.app") } },
        { "upper-case extension",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/Game.APP")));
                TestTree::writeFile(marker(d + QStringLiteral("/Game.App")));
            },
            {} },
        { "a plain file named .app",
            [](const TestTree&, const QString& d) { TestTree::writeFile(d + QStringLiteral("/Game.app"), "tp"); }, {} },
        { "a bundle inside a folder",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/Games/Game.app")));
            },
            {} },
        { "a folder named like a bundle holding one",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/Games.app/Game.app")));
            },
            {} },
        { "a link to a packed app elsewhere",
            [](const TestTree& t, const QString& d) {
                TestTree::writeFile(marker(t.base() + QStringLiteral("/elsewhere/Game.app")));
                link(t.base() + QStringLiteral("/elsewhere/Game.app"), d + QStringLiteral("/Game.app"));
            },
            { QStringLiteral("Game.app") } },
        { "a dangling link",
            [](const TestTree& t, const QString& d) {
                link(t.base() + QStringLiteral("/gone.app"), d + QStringLiteral("/Gone.app"));
            },
            {} },
        { "a marker that is a dangling link",
            [](const TestTree& t, const QString& d) {
                TestTree::makeDir(d + QStringLiteral("/Game.app/Contents/Resources"));
                link(t.base() + QStringLiteral("/gone"), marker(d + QStringLiteral("/Game.app")));
            },
            {} },
        { "an adopted bundle elsewhere",
            [](const TestTree& t, const QString&) {
                TestTree::writeFile(marker(t.home() + QStringLiteral("/Apps/Tool.app")));
            },
            {} },
        { "names with spaces and quotes",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/ My \"Game\" $x .app")));
                TestTree::writeFile(marker(d + QStringLiteral("/a.b.app")));
            },
            { QStringLiteral(" My \"Game\" $x .app"), QStringLiteral("a.b.app") } },
        { "mixed",
            [](const TestTree&, const QString& d) {
                TestTree::writeFile(marker(d + QStringLiteral("/A.app")));
                TestTree::makeDir(d + QStringLiteral("/B.app/Contents/MacOS"));
                TestTree::writeFile(d + QStringLiteral("/C.app/Contents/MacOS/launcher"));
                TestTree::writeFile(d + QStringLiteral("/D.txt"));
            },
            { QStringLiteral("A.app"), QStringLiteral("C.app") } },
    };
    for (const ScanCase& c : cases) {
        TestTree tree;
        const QString desktop = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
        c.setup(tree, desktop);
        const QStringList found = names(myApps(tree.paths()), desktop);
        EXPECT_EQ(QSet<QString>(found.begin(), found.end()), QSet<QString>(c.listed.begin(), c.listed.end())) << c.what;
        EXPECT_EQ(found.size(), c.listed.size()) << c.what;
        // The listing and the bundle's own rule agree on every entry.
        for (const QString& entry :
            QDir(desktop).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            EXPECT_EQ(Bundle(desktop + QLatin1Char('/') + entry).isListed(), found.contains(entry))
                << c.what << " " << entry.toStdString();
    }
}

// Apps come in the order a file manager shows their names, whatever order the directory lists
// them in, and asking twice gives the same list.
TEST(MyApps, ListsAppsInNameOrder)
{
    struct OrderCase {
        const char* locale;
        QStringList expected; // bundle names without ".app", in the order they must come
    };
    const OrderCase cases[] = {
        { "en_US",
            { QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("Delta"), QStringLiteral("gamma") } },
        { "en_US",
            { QStringLiteral("game 1"), QStringLiteral("Game 2"), QStringLiteral("Game 10"),
                QStringLiteral("Game 100") } },
        { "en_US",
            { QStringLiteral("Eclair"), QStringLiteral("\u00c9clair"), QStringLiteral("\u00d6rn"),
                QStringLiteral("Zebra") } },
        // The user's language decides: Swedish puts \u00d6 after Z.
        { "sv_SE", { QStringLiteral("Eclair"), QStringLiteral("Zebra"), QStringLiteral("\u00d6rn") } },
        // The C locale still orders numbers as numbers, and ignores case.
        { "C", { QStringLiteral("a 9"), QStringLiteral("A 10"), QStringLiteral("b") } },
        // Names equal but for case keep one fixed order: by their bytes.
        { "en_US", { QStringLiteral("SAME"), QStringLiteral("Same"), QStringLiteral("same") } },
    };
    const QLocale before;
    for (const OrderCase& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        TestTree tree;
        const QString desktop = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
        // Made in reverse, then with noise, so that creation order is no help.
        for (qsizetype i = c.expected.size() - 1; i >= 0; --i) {
            TestTree::writeFile(marker(desktop + QLatin1Char('/') + c.expected.at(i) + QStringLiteral(".app")));
            TestTree::writeFile(desktop + QStringLiteral("/file %1.txt").arg(i));
        }
        QStringList expected;
        for (const QString& name : c.expected)
            expected << name + QStringLiteral(".app");
        EXPECT_EQ(names(myApps(tree.paths()), desktop), expected) << c.locale;
        EXPECT_EQ(myApps(tree.paths()), myApps(tree.paths())) << c.locale;
        QByteArrayList listed = listPackedApps(tree.paths()).apps;
        ASSERT_EQ(listed.size(), expected.size());
        for (qsizetype i = 0; i < listed.size(); ++i)
            EXPECT_TRUE(listed.at(i).endsWith(QFile::encodeName(expected.at(i)))) << c.locale << " " << i;
    }
    QLocale::setDefault(before);
}

TEST(MyApps, ReturnsFileUrlsOfTheEntriesThemselves)
{
    TestTree tree;
    const QString desktop = TestTree::makeDir(tree.home() + QStringLiteral("/Desktop"));
    TestTree::writeFile(marker(desktop + QStringLiteral("/Game #1 %20.app")));
    const QList<QUrl> apps = myApps(tree.paths());
    ASSERT_EQ(apps.size(), 1);
    EXPECT_TRUE(apps.first().isLocalFile());
    EXPECT_EQ(apps.first().toLocalFile(), desktop + QStringLiteral("/Game #1 %20.app"));
}
