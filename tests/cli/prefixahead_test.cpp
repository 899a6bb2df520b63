// tolvanpack pack makes the new app's prefix from its Wine's template where that is cheap, or in
// any case with --prepare-prefix, through the built tolvanpack and a stand-in Wine that makes a
// tiny prefix at once.

#include "base/fsname.h"

#include "support/realparts.h"
#include "support/smallprogram.h"
#include "support/testtree.h"

#include "clirun.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// The Wine tolvanpack finds first: an engine in the home. Its wineboot makes a prefix in small
// (or nothing, when broken) and counts itself in <wine>.boots.
QString writeEngineWine(const TestTree& tree, bool broken)
{
    const QString folder = tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/test/engine");
    const QByteArray boot = broken ? "  exit 0\n"
                                   : "  p=\"$WINEPREFIX/drive_c/users/${USER:-$(id -un)}\"\n"
                                     "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\" \"$p\"\n"
                                     "  echo reg > \"$WINEPREFIX/system.reg\"; : > \"$WINEPREFIX/user.reg\"\n";
    const QString wine = TestTree::writeFile(folder + QStringLiteral("/bin/wine"),
        "#!/bin/bash\n"
        "case \"$1\" in\n"
        "--version) echo 'wine-9.9 (stub)' ;;\n"
        "wineboot)\n"
        "  echo boot >> \"$0.boots\"\n"
            + boot + "  ;;\nesac\nexit 0\n",
        0755);
    TestTree::writeFile(folder + QStringLiteral("/bin/wineserver"), "#!/bin/sh\nexit 0\n", 0755);
    TestTree::writeFile(folder + QStringLiteral("/share/wine/wine.inf"), "[Version]\n");
    return wine;
}

CliRun tolvanpack(const TestTree& tree, const QStringList& arguments)
{
    QByteArrayList raw;
    for (const QString& argument : arguments)
        raw.append(encodeFsName(argument));
    return runTolvanpack(TOLVANPACK_PATH, raw, tree.home(), tree.base(), 120000);
}

QString prefixOf(const TestTree& tree, const QString& app)
{
    return tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/") + app;
}

bool isEmptyFolder(const QString& folder)
{
    return QFileInfo(folder).isDir()
        && QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

int bootsOf(const QString& wine)
{
    return int(TestTree::readFile(wine + QStringLiteral(".boots")).count("boot"));
}

} // namespace

TEST(PackPrefixAhead, MadeWhereCheapOrAskedFor)
{
    TestTree tree;
    const QString wine = writeEngineWine(tree, false);
    const QString game = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), smallWindowsProgram());

    // No template yet: making one is not cheap, so the first start will.
    const CliRun plain = tolvanpack(tree, { QStringLiteral("pack"), game, QStringLiteral("--no-menu-entry") });
    ASSERT_EQ(plain.code, 0) << plain.err.toStdString();
    EXPECT_EQ(plain.out.trimmed(), QStringLiteral("Packed Game.app on Desktop!"));
    EXPECT_TRUE(isEmptyFolder(prefixOf(tree, QStringLiteral("Game"))));
    EXPECT_EQ(bootsOf(wine), 0);

    // Asked for: the template is made first, and the prefix copied from it.
    const CliRun asked = tolvanpack(
        tree, { QStringLiteral("pack"), game, QStringLiteral("--no-menu-entry"), QStringLiteral("--prepare-prefix") });
    ASSERT_EQ(asked.code, 0) << asked.err.toStdString();
    EXPECT_EQ(asked.out.trimmed().split(QLatin1Char('\n')),
        (QStringList { QStringLiteral("Packed Game.app on Desktop!"), QStringLiteral("Preparing Windows (once)\u2026"),
            QStringLiteral("Prepared Windows for Game") }));
    EXPECT_TRUE(QFileInfo(prefixOf(tree, QStringLiteral("Game")) + QStringLiteral("/system.reg")).isFile());
    EXPECT_EQ(bootsOf(wine), 1);

    // With a template: a clone is cheap, a plain copy is not.
    const bool clones = runProgram(QStringLiteral("cp"),
                            { QStringLiteral("--reflink=always"), game, tree.base() + QStringLiteral("/clone") })
        == 0;
    const CliRun other = tolvanpack(tree,
        { QStringLiteral("pack"), game, QStringLiteral("--name"), QStringLiteral("Other"),
            QStringLiteral("--no-menu-entry") });
    ASSERT_EQ(other.code, 0) << other.err.toStdString();
    EXPECT_EQ(other.out.trimmed(), QStringLiteral("Packed Other.app on Desktop!"));
    EXPECT_EQ(QFileInfo(prefixOf(tree, QStringLiteral("Other")) + QStringLiteral("/system.reg")).isFile(), clones);
    EXPECT_EQ(bootsOf(wine), 1);
}

TEST(PackPrefixAhead, AWineThatCannotMakeATemplateFailsOnlyWhatWasAskedFor)
{
    TestTree tree;
    const QString wine = writeEngineWine(tree, true);
    const QString game = TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), smallWindowsProgram());
    const CliRun asked = tolvanpack(
        tree, { QStringLiteral("pack"), game, QStringLiteral("--no-menu-entry"), QStringLiteral("--prepare-prefix") });
    EXPECT_EQ(asked.code, 1);
    EXPECT_TRUE(
        asked.err.contains(QStringLiteral("Could not prepare Windows for new apps: Wine did not make a prefix")))
        << asked.err.toStdString();
    EXPECT_TRUE(asked.err.contains(QStringLiteral("first starts will be slower"))) << asked.err.toStdString();
    // The pack itself is done; the app's first start makes its prefix.
    EXPECT_TRUE(asked.out.startsWith(QStringLiteral("Packed Game.app on Desktop!"))) << asked.out.toStdString();
    EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/Desktop/Game.app")).isDir());
    EXPECT_TRUE(isEmptyFolder(prefixOf(tree, QStringLiteral("Game"))));
    EXPECT_EQ(bootsOf(wine), 1);
}
