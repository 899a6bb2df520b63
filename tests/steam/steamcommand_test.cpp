// The Steam command as text: renderer folder, launch and install lines, and shellcheck on both.

#include "steam/steamcommand.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const QString kBottle = QStringLiteral("/Users/a \"b\"/TolvanBottles/Steam Tolvan");
const QString kWine
    = QStringLiteral("/Users/a \"b\"/Library/Application Support/Highball/engines/E $1/engine/bin/wine");
const QString kEnvironment = QStringLiteral(
    "export WINEARCH=win64 WINEPREFIX=\"/Users/a \\\"b\\\"/TolvanBottles/Steam Tolvan\" WINEDEBUG=-all "
    "ROSETTA_ADVERTISE_AVX=1 "
    "D3DM_ENABLE_METALFX=1 CX_FWD_COMPAT_GL_CTX=1 WINEMSYNC=1 WINEDLLOVERRIDES=\"d3d11,d3d12,dxgi,atidxx64=n,b\" "
    "MTL_SHADER_CACHE_DIR=\"/Users/a \\\"b\\\"/TolvanBottles/Steam Tolvan/metal_cache\" "
    "DYLD_FALLBACK_LIBRARY_PATH=\"/Users/a \\\"b\\\"/Library/Application Support/Highball/engines/E "
    "\\$1/frameworks/renderer/d3dmetal/external:$DYLD_FALLBACK_LIBRARY_PATH\" "
    "DYLD_FRAMEWORK_PATH=\"/Users/a \\\"b\\\"/Library/Application Support/Highball/engines/E "
    "\\$1/frameworks/renderer/d3dmetal/external:$DYLD_FRAMEWORK_PATH\"");
const QString kQuotedWine
    = QStringLiteral("\"/Users/a \\\"b\\\"/Library/Application Support/Highball/engines/E \\$1/engine/bin/wine\"");

TEST(RendererDirectory, IsThreeLevelsUpFromWineThenTheD3DMetalFolder)
{
    const struct {
        const char* wine;
        const char* renderer;
    } cases[] = {
        { "/h/Library/Application Support/Highball/engines/E1/engine/bin/wine",
            "/h/Library/Application Support/Highball/engines/E1/frameworks/renderer/d3dmetal/external" },
        { "/opt/homebrew/bin/wine64", "/opt/frameworks/renderer/d3dmetal/external" },
        { "/usr/lib/wine/wine64", "/usr/frameworks/renderer/d3dmetal/external" },
        { "/usr/bin/wine", "/frameworks/renderer/d3dmetal/external" },
        { "/opt/homebrew/bin/wine64/", "/opt/frameworks/renderer/d3dmetal/external" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rendererDirectory(QString::fromUtf8(c.wine)), QString::fromUtf8(c.renderer)) << c.wine;
}

TEST(SteamCommand, LaunchIsTheEnvironmentThenWineRunningSteam)
{
    const QString legacy
        = QStringLiteral("/Users/a \"b\"/Library/Application Support/TolvanPacker/steam_prefix/drive_c/Program Files "
                         "(x86)/Steam/steam.exe");
    EXPECT_EQ(steamLaunchCommand(kBottle, rendererDirectory(kWine), kWine, legacy),
        kEnvironment + QStringLiteral(" && ") + kQuotedWine
            + QStringLiteral(" \"/Users/a \\\"b\\\"/Library/Application "
                             "Support/TolvanPacker/steam_prefix/drive_c/Program Files (x86)/Steam/steam.exe\" "
                             "-no-dwrite -nofriendsui"));
}

TEST(SteamCommand, InstallDownloadsChecksInstallsAndStartsInAPrivateFolder)
{
    const SteamInstallerSettings installer { QStringLiteral("https://cdn.example/SteamSetup.exe?a=1&b=2"),
        QString(64, QLatin1Char('F')) };
    EXPECT_EQ(steamInstallCommand(kBottle, rendererDirectory(kWine), kWine, installer, HostPlatform::Linux),
        kEnvironment
            + QString::fromUtf8(
                R"sh( && TP_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tolvanpack.XXXXXX") && trap 'rm -rf "$TP_TMP"' EXIT)sh"
                R"sh( && printf 'file %s\n' "$TP_TMP/SteamSetup.exe" >&3)sh"
                R"sh( && { for TP_TRY in 1 2 3 4; do (ulimit -f 262145 && exec curl -fsLN --connect-timeout 30 -y 30 -Y 1)sh"
                R"sh( --max-redirs 10 --max-filesize 268435456 -C - -D "$TP_TMP/SteamSetup.exe.headers")sh"
                R"sh( -w 'http %{http_code} %{time_connect}\n' -o "$TP_TMP/SteamSetup.exe" 'https://cdn.example/SteamSetup.exe?a=1&b=2')sh"
                R"sh() >&3; TP_RC=$?; echo "end $TP_TRY $TP_RC" >&3; [ "$TP_RC" = 18 ] || [ "$TP_RC" = 56 ] || break; done;)sh"
                R"sh( [ "$TP_RC" = 0 ]; })sh"
                R"sh( && [ "$(sha256sum < "$TP_TMP/SteamSetup.exe")" = ')sh")
            + QString(64, QLatin1Char('f')) + QStringLiteral("  -' ] && echo verified >&3 && exec 3>&- && ")
            + kQuotedWine + QStringLiteral(" \"$TP_TMP/SteamSetup.exe\" /S && ") + kQuotedWine
            + QStringLiteral(" \"/Users/a \\\"b\\\"/TolvanBottles/Steam Tolvan/drive_c/Program Files "
                             "(x86)/Steam/steam.exe\" -no-dwrite -nofriendsui"));
    EXPECT_TRUE(steamInstallCommand(kBottle, rendererDirectory(kWine), kWine, installer, HostPlatform::MacOS)
                    .contains(QStringLiteral("[ \"$(shasum -a 256 < \"$TP_TMP/SteamSetup.exe\")\" = ")));
}

TEST(SteamCommand, PassesShellcheck)
{
    if (QStandardPaths::findExecutable(QStringLiteral("shellcheck")).isEmpty())
        GTEST_SKIP() << "shellcheck is not installed";
    TestTree tree;
    const QString renderer = rendererDirectory(kWine);
    const QString commands[] = {
        steamLaunchCommand(kBottle, renderer, kWine, steamExecutableIn(kBottle)),
        steamInstallCommand(kBottle, renderer, kWine,
            { QStringLiteral("https://cdn.example/SteamSetup.exe"), QString(64, QLatin1Char('a')) },
            HostPlatform::Linux),
    };
    for (const QString& command : commands) {
        // No directive is needed: upper-case variables read from the environment are not flagged.
        const QString script
            = TestTree::writeFile(tree.base() + QStringLiteral("/steam.sh"), "#!/bin/bash\n" + command.toUtf8() + "\n");
        QString output;
        EXPECT_EQ(runProgram(QStringLiteral("shellcheck"), { script }, &output), 0) << output.toStdString();
    }
}

} // namespace
