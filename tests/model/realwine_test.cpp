// One packed app run for real: a Windows console program built now with MinGW is packed
// through the model, with Wine found as a Highball engine, and its launcher is run by bash.
// The program reports its arguments and the prefix it saw; Wine fills the per-app prefix.

#include "packermodel.h"

#include "support/printers.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const char* const kProgram = R"prog(
#include <cstdio>
#include <cstdlib>
#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    std::wprintf(L"ARGC=%d\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        std::wprintf(L"ARG=[%ls]\n", argv[i]);
    const wchar_t* prefix = _wgetenv(L"WINEPREFIX");
    std::wprintf(L"PREFIX=[%ls]\n", prefix ? prefix : L"(none)");
    std::fflush(stdout);
    return 3;
}
)prog";

} // namespace

TEST(RealWine, APackedProgramRunsWithItsArgumentsAndItsOwnPrefix)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty())
        GTEST_SKIP() << "MinGW is not installed";

    TestTree tree;
    QString buildError;
    const QString exe = buildWindowsProgram(
        QString::fromUtf8(kProgram), tree.base() + QStringLiteral("/src/Echo Args.exe"), &buildError);
    ASSERT_FALSE(exe.isEmpty()) << buildError.toStdString();

    const QString wine = writeWineWrapper(tree.home()
        + QStringLiteral("/Library/Application Support/Highball/engines/"
                         "wine-test/engine/bin/wine"));
    Services services { tree.paths(), Settings {}, std::make_shared<BashRunner>(),
        [](std::function<void()> job) { job(); }, [](std::function<void()> job) { job(); },
        [](const QString&) -> Result<> { return {}; } };
    PackerModel model(std::move(services));
    model.setExeURL(QUrl::fromLocalFile(exe));
    model.setAppName(QStringLiteral("Echo Args $1"));
    model.setMode(Tab::Classic);
    model.pack();
    ASSERT_EQ(model.status(), QStringLiteral("Packed Echo Args $1.app on Desktop!"));

    const QString bundle = tree.home() + QStringLiteral("/Desktop/Echo Args $1.app");
    const QString prefix
        = tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Echo Args $1");
    EXPECT_TRUE(
        TestTree::readFile(bundle + QStringLiteral("/Contents/MacOS/launcher")).contains(QFile::encodeName(wine)));

    const QStringList environment { QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + tree.home(),
        QStringLiteral("WINEDEBUG=-all"), QStringLiteral("LANG=C.UTF-8") };
    QString output;
    // The first run in a new prefix sets the prefix up, which takes a while.
    const int code = runProgramWithEnvironment(QStringLiteral("/bin/bash"),
        { bundle + QStringLiteral("/Contents/MacOS/launcher"), QStringLiteral("first arg"), QStringLiteral("$HOME"),
            QStringLiteral("--flag=\"x\"") },
        environment, &output, 5 * 60 * 1000);
    output.remove(QLatin1Char('\r'));

    // Stop the prefix's wineserver now rather than let it linger after the tree is gone.
    runProgramWithEnvironment(QStringLiteral("/usr/lib/wine/wineserver64"), { QStringLiteral("-k") },
        environment + QStringList { QStringLiteral("WINEPREFIX=") + prefix }, nullptr, 30000);

    EXPECT_EQ(code, 3) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("ARGC=3\nARG=[first arg]\nARG=[$HOME]\nARG=[--flag=\"x\"]\n")))
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("PREFIX=[") + prefix + QStringLiteral("]"))) << output.toStdString();
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/system.reg")).isFile());
    EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c")).isDir());
}
