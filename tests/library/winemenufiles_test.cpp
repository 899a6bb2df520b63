// The menu files Wine's menu builder made for a prefix: found by the exact prefix their Exec line
// names, with the .menu files that list them and the icons only they use; nothing of another
// prefix, even one whose path starts the same.

#include "library/winemenufiles.h"

#include "support/testtree.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

QByteArray desktopEntry(const QString& prefix, const char* icon)
{
    return "[Desktop Entry]\nName=Game\nExec=env WINEPREFIX=\"" + prefix.toUtf8()
        + "\" wine C:\\\\\\\\users\\\\\\\\me\\\\\\\\Game.lnk\nType=Application\nIcon=" + icon + "\n";
}

QByteArray menuFile(const char* id)
{
    return QByteArray("<!DOCTYPE Menu>\n<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>wine-wine</Name>\n"
                      "    <Include>\n      <Filename>")
        + id + "</Filename>\n    </Include>\n  </Menu>\n</Menu>\n";
}

} // namespace

TEST(WineMenuFiles, ThoseOfExactlyThePrefix)
{
    TestTree tree;
    Paths paths;
    paths.home = tree.home();
    paths.root = tree.base();
    const QString prefixes = paths.prefixesDir();
    const QString game = prefixes + QStringLiteral("/Game");
    const QString game2 = prefixes + QStringLiteral("/Game 2");
    const QString apps = tree.home() + QStringLiteral("/.local/share/applications/wine/Programs/Game");
    const QString menus = tree.home() + QStringLiteral("/.config/menus/applications-merged");
    const QString icons = tree.home() + QStringLiteral("/.local/share/icons/hicolor");

    const QString ours = TestTree::writeFile(apps + QStringLiteral("/Game.desktop"), desktopEntry(game, "1A2B_game.0"));
    const QString oursToo
        = TestTree::writeFile(apps + QStringLiteral("/Uninstall Game.desktop"), desktopEntry(game, "shared.0"));
    TestTree::writeFile(apps + QStringLiteral("/Other.desktop"), desktopEntry(game2, "shared.0"));
    const QString menu = TestTree::writeFile(
        menus + QStringLiteral("/wine-Programs-Game-Game.menu"), menuFile("wine-Programs-Game-Game.desktop"));
    TestTree::writeFile(
        menus + QStringLiteral("/wine-Programs-Game-Other.menu"), menuFile("wine-Programs-Game-Other.desktop"));
    const QString icon = TestTree::writeFile(icons + QStringLiteral("/48x48/apps/1A2B_game.0.png"), "png");
    const QString smallIcon = TestTree::writeFile(icons + QStringLiteral("/32x32/apps/1A2B_game.0.png"), "png");
    TestTree::writeFile(icons + QStringLiteral("/48x48/apps/shared.0.png"), "png");

    QStringList found = wineMenuFilesOf(paths, game);
    found.sort();
    QStringList expected { ours, oursToo, menu, icon, smallIcon };
    expected.sort();
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(wineMenuFilesOf(paths, prefixes + QStringLiteral("/Gam")).isEmpty());
    EXPECT_TRUE(wineMenuFilesOf(paths, prefixes + QStringLiteral("/Nothing")).isEmpty());
}
