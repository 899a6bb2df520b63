// Steam Online through the model: a stand-in installer and Steam client, small Windows programs
// built with MinGW, served by a local HTTP server and run by real Wine in the Steam bottle.

#include "packermodel.h"
#include "steam/steamcommand.h"
#include "support/eventwait.h"
#include "support/jobqueues.h"
#include "support/localhttpserver.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const QString kInstalling = QStringLiteral("Installing Steam (DX12 MetalFX)...");
const QString kLaunching = QStringLiteral("Launching Steam (DX12 MetalFX)...");
const QString kLaunchingApp = QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)...");
const QString kInstallFailed = QStringLiteral("Steam installation failed");

// Z:\ is the Unix root inside Wine.
QString windowsPath(const QString& unixPath)
{
    QString path = unixPath;
    path.replace(QLatin1Char('/'), QStringLiteral("\\\\"));
    return QStringLiteral("Z:") + path;
}

// The Steam client stand-in: appends "run", its arguments and the variables it sees to record.
QString clientSource(const QString& record)
{
    return QStringLiteral(R"CPP(
#include <windows.h>
#include <cstdio>
#include <string>
static std::string utf8(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 1 ? n - 1 : 0, '\0');
    if (n > 1)
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    return s;
}
int wmain(int argc, wchar_t** argv)
{
    FILE* f = _wfopen(L"RECORD", L"ab");
    if (!f)
        return 1;
    fputs("run\n", f);
    for (int i = 1; i < argc; ++i)
        fprintf(f, "arg %s\n", utf8(argv[i]).c_str());
    const wchar_t* names[] = {L"WINEPREFIX", L"MTL_SHADER_CACHE_DIR", L"DYLD_FALLBACK_LIBRARY_PATH", L"DYLD_FRAMEWORK_PATH"};
    for (const wchar_t* name : names) {
        static wchar_t value[32768];
        DWORD length = GetEnvironmentVariableW(name, value, 32768);
        fprintf(f, "env %s=%s\n", utf8(name).c_str(), length ? utf8(value).c_str() : "<unset>");
    }
    fclose(f);
    return 0;
}
)CPP")
        .replace(QStringLiteral("RECORD"), windowsPath(record));
}

// The installer stand-in: with /S it notes that it ran and copies the client into the prefix.
QString installerSource(const QString& record, const QString& client)
{
    return QStringLiteral(R"CPP(
#include <windows.h>
#include <cstdio>
#include <cwchar>
int wmain(int argc, wchar_t** argv)
{
    if (argc != 2 || wcscmp(argv[1], L"/S") != 0)
        return 2;
    FILE* f = _wfopen(L"RECORD", L"ab");
    if (f) {
        fputs("installer /S\n", f);
        fclose(f);
    }
    CreateDirectoryW(L"C:\\Program Files (x86)\\Steam", nullptr);
    return CopyFileW(L"CLIENT", L"C:\\Program Files (x86)\\Steam\\steam.exe", FALSE) ? 0 : 1;
}
)CPP")
        .replace(QStringLiteral("RECORD"), windowsPath(record))
        .replace(QStringLiteral("CLIENT"), windowsPath(client));
}

class SteamOnline : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_site = TestTree::makeDir(m_tree.base() + QStringLiteral("/site"));
        m_tmp = TestTree::makeDir(m_tree.base() + QStringLiteral("/tmp"));
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
        m_engine = m_tree.home() + QStringLiteral("/Library/Application Support/Highball/engines/E1");
        m_wine = m_engine + QStringLiteral("/engine/bin/wine");
        m_bottle = m_tree.home() + QStringLiteral("/TolvanBottles/Steam Tolvan");
    }

    void TearDown() override
    {
        // The Wine server outlives the programs by a few seconds; it must not outlive the bottle.
        if (QFileInfo::exists(m_bottle) && !realWine().isEmpty())
            runProgram(QStringLiteral("/usr/lib/wine/wineserver"), { QStringLiteral("-k") }, nullptr, 30000,
                { QStringLiteral("WINEPREFIX=") + m_bottle });
        m_server.stop();
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    // Builds both stand-ins and serves the installer; false (after a skip) when a part is missing.
    bool prepareStandIns()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("x86_64-w64-mingw32-g++")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            return false;
        m_record = m_tree.base() + QStringLiteral("/record.txt");
        const QString client = m_tree.base() + QStringLiteral("/client.exe");
        QString error;
        EXPECT_FALSE(buildWindowsProgram(clientSource(m_record), client, &error).isEmpty()) << error.toStdString();
        EXPECT_FALSE(
            buildWindowsProgram(installerSource(m_record, client), m_site + QStringLiteral("/SteamSetup.exe"), &error)
                .isEmpty())
            << error.toStdString();
        EXPECT_TRUE(m_server.start(m_site, &error)) << error.toStdString();
        return !::testing::Test::HasFailure();
    }

    std::unique_ptr<PackerModel> makeModel(const QString& installerDigest)
    {
        Services services { Paths { m_tree.home(), m_tree.root() },
            Settings {
                QString(), QString(), QString(), m_server.url(QStringLiteral("/SteamSetup.exe")), installerDigest },
            std::make_shared<BashRunner>(), postToApplicationThread(), test::threadPerJob(),
            [this](const QString& bundle) -> Result<> {
                m_opened << bundle;
                return {};
            } };
        auto model = std::make_unique<PackerModel>(std::move(services));
        QObject::connect(model.get(), &PackerModel::changed, [this, m = model.get()] {
            if (m_statuses.isEmpty() || m_statuses.last() != m->status())
                m_statuses << m->status();
        });
        return model;
    }

    QStringList record() const
    {
        return QString::fromUtf8(TestTree::readFile(m_record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Nothing of the downloads is left. Wine keeps its own things there: its server's socket
    // folder (.wine-<uid>) and the wine-XXXXXX folder of a prefix's first start.
    QStringList tmpLeftovers() const
    {
        QStringList left = QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        left.removeIf([](const QString& name) {
            return name.startsWith(QLatin1String(".wine-")) || name.startsWith(QLatin1String("wine-"));
        });
        return left;
    }

    TestTree m_tree;
    LocalHttpServer m_server;
    QString m_site;
    QString m_tmp;
    QByteArray m_savedTmp;
    QString m_engine;
    QString m_wine;
    QString m_bottle;
    QString m_record;
    QStringList m_opened;
    QStringList m_statuses;
};

// One Wine prefix for the three branches that run Wine: its first start costs many seconds.
TEST_F(SteamOnline, InstallsThenLaunchesFromTheBottleThenFromTheLegacyPrefix)
{
    if (realWine().isEmpty())
        GTEST_SKIP() << "wine64 is not installed";
    if (!prepareStandIns())
        GTEST_SKIP() << "MinGW and python3 are needed for the stand-ins";
    writeWineWrapper(m_wine);
    const QString renderer = m_engine + QStringLiteral("/frameworks/renderer/d3dmetal/external");
    qunsetenv("DYLD_FALLBACK_LIBRARY_PATH");
    qputenv("DYLD_FRAMEWORK_PATH", "/earlier/frameworks");
    auto model = makeModel(TestTree::sha256Of(m_site + QStringLiteral("/SteamSetup.exe")));

    model->launchSteam();
    EXPECT_EQ(m_statuses, QStringList { kInstalling });
    EXPECT_TRUE(QFileInfo(m_bottle + QStringLiteral("/metal_cache")).isDir());
    EXPECT_TRUE(model->isSteamInstallRunning());

    // While the install runs, a second call starts nothing and leaves the status alone.
    model->setStatus(QStringLiteral("Ready"));
    model->launchSteam();
    EXPECT_EQ(model->status(), QStringLiteral("Ready"));
    model->setStatus(kInstalling);

    bool ended = false;
    QObject::connect(model.get(), &PackerModel::steamInstallEnded, [&ended] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended; }, 600000)) << record().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(model->status(), kInstalling);
    EXPECT_FALSE(model->isSteamInstallRunning());
    EXPECT_TRUE(QFileInfo::exists(steamExecutableIn(m_bottle)));
    EXPECT_EQ(m_server.requests(), QStringList { QStringLiteral("/SteamSetup.exe") });
    EXPECT_TRUE(tmpLeftovers().isEmpty()) << tmpLeftovers().join(QLatin1Char(' ')).toStdString();

    const QStringList seenByClient {
        QStringLiteral("run"),
        QStringLiteral("arg -no-dwrite"),
        QStringLiteral("arg -nofriendsui"),
        QStringLiteral("env WINEPREFIX=") + m_bottle,
        QStringLiteral("env MTL_SHADER_CACHE_DIR=") + m_bottle + QStringLiteral("/metal_cache"),
        QStringLiteral("env DYLD_FALLBACK_LIBRARY_PATH=") + renderer + QLatin1Char(':'),
        QStringLiteral("env DYLD_FRAMEWORK_PATH=") + renderer + QStringLiteral(":/earlier/frameworks"),
    };
    EXPECT_EQ(record(), QStringList { QStringLiteral("installer /S") } + seenByClient);

    // Installed: the next call launches from the bottle and downloads nothing.
    model->launchSteam();
    EXPECT_EQ(model->status(), kLaunching);
    EXPECT_FALSE(model->isSteamInstallRunning());
    ASSERT_TRUE(waitUntil([&] { return record().size() == 1 + 2 * seenByClient.size(); }, 300000));
    EXPECT_EQ(record().mid(1 + seenByClient.size()), seenByClient);
    EXPECT_EQ(m_server.requests().size(), 1);

    // Only the legacy prefix holds Steam: that one runs, still with the bottle as its prefix.
    const QString legacy = legacySteamExecutable(Paths { m_tree.home(), m_tree.root() });
    TestTree::makeDir(QFileInfo(legacy).path());
    ASSERT_TRUE(QFile::rename(steamExecutableIn(m_bottle), legacy));
    model->setStatus(QStringLiteral("Ready"));
    model->launchSteam();
    EXPECT_EQ(model->status(), kLaunching);
    ASSERT_TRUE(waitUntil([&] { return record().size() == 1 + 3 * seenByClient.size(); }, 300000));
    EXPECT_EQ(record().mid(1 + 2 * seenByClient.size()), seenByClient);
    EXPECT_FALSE(QFileInfo::exists(steamExecutableIn(m_bottle)));
    EXPECT_EQ(m_server.requests().size(), 1);
    qunsetenv("DYLD_FRAMEWORK_PATH");
}

// A failed install is reported, unless another operation has written its own status meanwhile.
TEST_F(SteamOnline, AnInstallerWithTheWrongDigestIsNeverRun)
{
    if (!prepareStandIns())
        GTEST_SKIP() << "MinGW and python3 are needed for the stand-ins";
    writeRecordingWine(m_wine);
    for (const bool statusReplaced : { false, true }) {
        SCOPED_TRACE(statusReplaced ? "status replaced meanwhile" : "status untouched");
        auto model = makeModel(QString(64, QLatin1Char('0')));
        bool ended = false;
        QObject::connect(model.get(), &PackerModel::steamInstallEnded, [&ended] { ended = true; });
        model->launchSteam();
        EXPECT_EQ(model->status(), kInstalling);
        if (statusReplaced)
            model->setStatus(QStringLiteral("Packed Game.app on Desktop!"));
        ASSERT_TRUE(waitUntil([&] { return ended; }, 120000));
        EXPECT_EQ(model->status(), statusReplaced ? QStringLiteral("Packed Game.app on Desktop!") : kInstallFailed);
        EXPECT_FALSE(QFileInfo::exists(m_wine + QStringLiteral(".args"))) << "Wine ran";
        EXPECT_FALSE(QFileInfo::exists(steamExecutableIn(m_bottle)));
        EXPECT_TRUE(tmpLeftovers().isEmpty()) << tmpLeftovers().join(QLatin1Char(' ')).toStdString();
    }
}

TEST_F(SteamOnline, ALauncherAppIsOpenedInsteadOfAnyCommand)
{
    writeRecordingWine(m_wine);
    const QString onDesktop = m_tree.home() + QStringLiteral("/Desktop/Steam Tolvan.app");
    const QString inApplications = m_tree.root() + QStringLiteral("/Applications/Steam Tolvan.app");
    const struct {
        bool desktop;
        QString opened;
    } cases[] = { { true, onDesktop }, { false, inApplications } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opened.toStdString());
        QDir(onDesktop).removeRecursively();
        TestTree::makeDir(inApplications);
        if (c.desktop)
            TestTree::makeDir(onDesktop);
        m_opened.clear();
        auto model = makeModel(QString(64, QLatin1Char('0')));
        model->launchSteam();
        EXPECT_EQ(model->status(), kLaunchingApp);
        EXPECT_EQ(m_opened, QStringList { c.opened });
        EXPECT_FALSE(model->isSteamInstallRunning());
        EXPECT_FALSE(QFileInfo::exists(m_tree.home() + QStringLiteral("/TolvanBottles")));
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(m_wine + QStringLiteral(".args")));
}

} // namespace
