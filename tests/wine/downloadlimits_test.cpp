// Downloads against a local server that misbehaves as bad servers and connections do, with real
// curl, tar, xz and sha256sum, through the model: each ends within its bound, with the fixed
// failure text and a reason in plain words, leaves nothing behind, and can be stopped.

#include "packermodel.h"
#include "steam/steamcommand.h"
#include "support/eventwait.h"
#include "support/jobqueues.h"
#include "support/localhttpserver.h"
#include "support/printers.h"
#include "support/processio.h"
#include "support/realparts.h"
#include "support/testtree.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

const QString kInstalled = QStringLiteral("Wine installed!");
const QString kFailed = QStringLiteral("Wine download failed");
const QString kStopped = QStringLiteral("Download stopped");
const QString kStableWine = QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine64");

// Short limits, so that a stall or a silent server costs the test two seconds, not thirty.
DownloadLimits testLimits(qint64 maxBytes)
{
    DownloadLimits limits;
    limits.connectSeconds = 2;
    limits.stallSeconds = 2;
    limits.maxBytes = maxBytes;
    limits.resumes = 2;
    limits.maxRedirects = 5;
    return limits;
}

TEST(DownloadProgressText, SaysBytesOfTheTotalPercentAndSpeed)
{
    EXPECT_EQ(formatBytes(0), QStringLiteral("0 bytes"));
    EXPECT_EQ(formatBytes(1536), QStringLiteral("1.5 KiB"));
    EXPECT_EQ(formatBytes(qint64(2) << 30), QStringLiteral("2 GiB"));
    EXPECT_EQ(formatBytes(qint64(300) << 20), QStringLiteral("300 MiB"));
    DownloadProgress progress { qint64(50) << 20, qint64(200) << 20, qint64(3) << 19 };
    EXPECT_EQ(progress.percent(), 25);
    EXPECT_EQ(progress.text(), QStringLiteral("50 MiB of 200 MiB (25%), 1.5 MiB/s"));
    progress.total.reset();
    EXPECT_EQ(progress.percent(), std::nullopt);
    EXPECT_EQ(progress.text(), QStringLiteral("50 MiB, 1.5 MiB/s"));
}

class DownloadLimitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
            GTEST_SKIP() << "python3 is needed for the local HTTP server";
        m_site = TestTree::makeDir(m_tree.base() + QStringLiteral("/site"));
        // Random bytes do not compress: the archive is as large as the padding, and a trickle
        // of it takes a few seconds.
        const QString staging = m_tree.base() + QStringLiteral("/staging");
        TestTree::writeFile(staging + kStableWine, "#!/bin/sh\nexit 0\n", 0755);
        QByteArray padding(3 * 1024, '\0');
        for (char& byte : padding)
            byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
        TestTree::writeFile(staging + QStringLiteral("/Wine Stable.app/padding"), padding);
        m_archive = m_site + QStringLiteral("/stable.tar.xz");
        QString output;
        ASSERT_EQ(
            runProgram(QStringLiteral("tar"),
                { QStringLiteral("-cJf"), m_archive, QStringLiteral("-C"), staging, QStringLiteral("Wine Stable.app") },
                &output),
            0)
            << output.toStdString();
        QString error;
        ASSERT_TRUE(m_server.start(m_site, &error)) << error.toStdString();
        m_tmp = TestTree::makeDir(m_tree.base() + QStringLiteral("/tmp"));
        m_savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(m_tmp));
    }

    void TearDown() override
    {
        m_server.stop();
        if (m_savedTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    // A model whose Wine download fetches fallbackURL (the index server is not there). Its jobs
    // run on threads of the test's, or, with ownJobs, on the model's own, as in the window.
    std::unique_ptr<PackerModel> makeModel(
        const QString& fallbackURL, const QString& indexURL = {}, bool ownJobs = false)
    {
        Settings settings;
        settings.wineIndexURL
            = indexURL.isEmpty() ? QStringLiteral("http://127.0.0.1:") + QString::number(closedLocalPort()) : indexURL;
        settings.wineFallbackURL = fallbackURL;
        settings.wineArchiveSHA256 = TestTree::sha256Of(m_archive);
        settings.wineDownloadLimits = testLimits(256 * 1024);
        settings.steamInstallerURL = fallbackURL;
        settings.steamInstallerSHA256 = TestTree::sha256Of(m_archive);
        settings.steamDownloadLimits = testLimits(256 * 1024);
        Services services { Paths { m_tree.home(), m_tree.root() }, settings, std::make_shared<BashRunner>(),
            postToApplicationThread(), ownJobs ? BackgroundStarter {} : test::threadPerJob(),
            [](const QString&) -> Result<> { return {}; } };
        return std::make_unique<PackerModel>(std::move(services));
    }

    QString support() const { return m_tree.home() + QStringLiteral("/Library/Application Support/TolvanPacker"); }

    // Nothing of a download is left: no temporary folder, no staging folder, no runtime.
    void expectNothingLeft() const
    {
        EXPECT_TRUE(QDir(m_tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << QDir(m_tmp)
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                   .join(QLatin1Char(' '))
                   .toStdString();
        const QStringList inSupport = QDir(support()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        EXPECT_TRUE(inSupport.isEmpty()) << inSupport.join(QLatin1Char(' ')).toStdString();
    }

    TestTree m_tree;
    QString m_site;
    QString m_archive;
    QString m_tmp;
    QByteArray m_savedTmp;
    LocalHttpServer m_server;
};

struct ServerCase {
    const char* name;
    const char* path; // on the local server; empty: a port where nothing listens
    const char* reason; // empty: Wine is installed
    int boundSeconds; // the whole download ends within this
};

TEST_F(DownloadLimitsTest, EveryKindOfBadServerEndsInTimeWithAReasonAndNothingLeft)
{
    const ServerCase cases[] = {
        { "serves normally", "/stable.tar.xz", "", 10 },
        { "trickles at 1 KiB/s", "/trickle/stable.tar.xz", "", 15 },
        { "drops half-way and resumes", "/resumable/stable.tar.xz", "", 10 },
        { "accepts and sends nothing", "/silent/x", "the server sent nothing for 2 s", 10 },
        { "stalls half-way", "/stall/stable.tar.xz", "the server sent nothing for 2 s", 10 },
        { "drops half-way, no ranges", "/truncated/stable.tar.xz",
            "the connection dropped, and the server cannot resume a download", 10 },
        { "declares more than it sends", "/longer/stable.tar.xz",
            "the connection dropped, and the server cannot resume a download", 10 },
        { "streams without end", "/endless", "the download was larger than 256 KiB", 10 },
        { "answers 404", "/status/404", "HTTP 404", 10 },
        { "answers 500", "/status/500", "HTTP 500", 10 },
        { "redirects in a loop", "/loop", "the server redirected more than 5 times", 10 },
        { "is not there", "", "the server could not be reached", 10 },
    };
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_tree.home()).removeRecursively();
        const QString url = *c.path
            ? m_server.url(QString::fromLatin1(c.path))
            : QStringLiteral("http://127.0.0.1:") + QString::number(closedLocalPort()) + QStringLiteral("/x");
        auto model = makeModel(url);
        QList<DownloadProgress> seen;
        QObject::connect(model.get(), &PackerModel::changed, [&seen, m = model.get()] {
            if (m->downloadProgress() && (seen.isEmpty() || seen.last() != *m->downloadProgress()))
                seen.append(*m->downloadProgress());
        });
        QString found;
        QElapsedTimer clock;
        clock.start();
        model->ensureWineThen([&found](const QString& wine) { found = wine; });
        ASSERT_TRUE(model->isBusy());
        ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 60000));
        EXPECT_LT(clock.elapsed(), c.boundSeconds * 1000);
        EXPECT_FALSE(model->downloadProgress());
        if (!*c.reason) {
            EXPECT_EQ(model->status(), kInstalled);
            EXPECT_EQ(found, support() + kStableWine);
            // Progress rose to the whole file.
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_EQ(seen.last().bytes, QFileInfo(m_archive).size());
            for (qsizetype i = 1; i < seen.size(); ++i)
                EXPECT_GE(seen.at(i).bytes, seen.at(i - 1).bytes);
            EXPECT_TRUE(QDir(m_tmp).isEmpty());
            continue;
        }
        EXPECT_EQ(model->status(), kFailed);
        ASSERT_TRUE(model->outcome().failure());
        EXPECT_EQ(model->outcome().failure()->reason, QString::fromUtf8(c.reason));
        EXPECT_TRUE(found.isEmpty());
        expectNothingLeft();
    }
}

TEST_F(DownloadLimitsTest, ProgressOfATrickleRisesToTheTotalWithItsSpeed)
{
    auto model = makeModel(m_server.url(QStringLiteral("/trickle/stable.tar.xz")));
    QList<DownloadProgress> seen;
    QObject::connect(model.get(), &PackerModel::changed, [&seen, m = model.get()] {
        if (m->downloadProgress() && (seen.isEmpty() || seen.last() != *m->downloadProgress()))
            seen.append(*m->downloadProgress());
    });
    model->ensureWineThen([](const QString&) {});
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 30000));
    EXPECT_EQ(model->status(), kInstalled);
    const qint64 size = QFileInfo(m_archive).size();
    // Several steps between nothing and everything, the total known from the first byte on.
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(seen.first().bytes, 0);
    EXPECT_EQ(seen.last().bytes, size);
    EXPECT_EQ(seen.last().total, size);
    EXPECT_EQ(seen.last().percent(), 100);
    bool partway = false;
    bool moving = false;
    for (const DownloadProgress& p : std::as_const(seen)) {
        partway = partway || (p.bytes > 0 && p.bytes < size && p.total == size);
        // 1 KiB/s, give or take what the sampling makes of it.
        moving = moving || (p.bytesPerSecond > 256 && p.bytesPerSecond < 8192);
    }
    EXPECT_TRUE(partway);
    EXPECT_TRUE(moving);
}

struct StopCase {
    const char* name;
    const char* index; // the index page's path; empty: nothing listens there
    const char* fallback; // the archive's path
    int afterBytes; // stop once this many bytes arrived (0: at once)
};

TEST_F(DownloadLimitsTest, AStopAtAnyMomentEndsAtOnceLeavesNothingAndTheNextStartsAfresh)
{
    const StopCase cases[] = {
        { "while the index page is awaited", "/silent/index", "/stable.tar.xz", 0 },
        { "before a byte of the archive came", "", "/silent/x", 0 },
        { "half-way through a trickle", "", "/trickle/stable.tar.xz", 1024 },
        { "while a half-sent archive stalls", "", "/stall/stable.tar.xz", 1 },
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_tree.home()).removeRecursively();
        auto model = makeModel(m_server.url(QString::fromLatin1(c.fallback)),
            *c.index ? m_server.url(QString::fromLatin1(c.index)) : QString());
        bool ran = false;
        model->ensureWineThen([&ran](const QString&) { ran = true; });
        ASSERT_TRUE(model->downloadProgress());
        // Let the command get going: curl connected, and as many bytes as asked for arrived.
        QThread::msleep(300);
        ASSERT_TRUE(waitUntil(
            [&] { return model->downloadProgress() && model->downloadProgress()->bytes >= c.afterBytes; }, 10000));
        ASSERT_TRUE(model->isBusy());
        QElapsedTimer clock;
        clock.start();
        model->stopDownload();
        ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 10000));
        EXPECT_LT(clock.elapsed(), 3000);
        EXPECT_EQ(model->status(), kStopped);
        EXPECT_FALSE(model->downloadProgress());
        EXPECT_FALSE(ran);
        expectNothingLeft();
    }

    // The next request downloads anew, from the start.
    auto model = makeModel(m_server.url(QStringLiteral("/stable.tar.xz")));
    model->ensureWineThen([](const QString&) {});
    ASSERT_TRUE(waitUntil([&] { return !model->isBusy(); }, 30000));
    EXPECT_EQ(model->status(), kInstalled);
}

// The window's model goes (the window quit) while its download runs: the download is stopped,
// its bash and curl are gone and nothing of it is left, by the time the model is.
TEST_F(DownloadLimitsTest, AModelThatGoesDuringADownloadEndsItsProcessesAndLeavesNothing)
{
    const StopCase cases[] = {
        { "half-way through a trickle", "", "/trickle/stable.tar.xz", 1024 },
        { "while a half-sent archive stalls", "", "/stall/stable.tar.xz", 1 },
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_tree.home()).removeRecursively();
        const QString url = m_server.url(QString::fromLatin1(c.fallback));
        auto model = makeModel(url, {}, true);
        model->ensureWineThen([](const QString&) {});
        QThread::msleep(300);
        ASSERT_TRUE(waitUntil(
            [&] { return model->downloadProgress() && model->downloadProgress()->bytes >= c.afterBytes; }, 10000));
        ASSERT_TRUE(model->isWorking());
        ASSERT_FALSE(processesWhoseCommandHolds(url.toUtf8()).isEmpty()) << "curl is not seen";
        QElapsedTimer clock;
        clock.start();
        model.reset();
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(processesWhoseCommandHolds(url.toUtf8()), QStringList()) << "a process of the download is left";
        expectNothingLeft();
    }
}

// The Steam installer goes through the same limits; its failure keeps its own text and gains
// the reason, and a stop says so.
TEST_F(DownloadLimitsTest, TheSteamInstallerFailsWithAReasonAndCanBeStopped)
{
    TestTree::writeFile(m_tree.root() + QStringLiteral("/usr/local/bin/wine"), "#!/bin/sh\nexit 0\n", 0755);
    const QString bottle = m_tree.home() + QStringLiteral("/TolvanBottles/Steam Tolvan");

    auto failing = makeModel(m_server.url(QStringLiteral("/status/404")));
    failing->launchSteam();
    EXPECT_EQ(failing->status(), QStringLiteral("Installing Steam (DX12 MetalFX)..."));
    ASSERT_TRUE(waitUntil([&] { return !failing->isSteamInstallRunning(); }, 20000));
    EXPECT_EQ(failing->status(), QStringLiteral("Steam installation failed"));
    ASSERT_TRUE(failing->outcome().failure());
    EXPECT_EQ(failing->outcome().failure()->reason, QStringLiteral("HTTP 404"));
    EXPECT_FALSE(failing->downloadProgress());

    auto stopped = makeModel(m_server.url(QStringLiteral("/trickle/stable.tar.xz")));
    stopped->launchSteam();
    ASSERT_TRUE(
        waitUntil([&] { return stopped->downloadProgress() && stopped->downloadProgress()->bytes > 0; }, 10000));
    stopped->stopDownload();
    ASSERT_TRUE(waitUntil([&] { return !stopped->isSteamInstallRunning(); }, 5000));
    EXPECT_EQ(stopped->status(), kStopped);
    EXPECT_FALSE(stopped->downloadProgress());
    EXPECT_FALSE(QFileInfo::exists(steamExecutableIn(bottle)));
    EXPECT_TRUE(QDir(m_tmp).isEmpty()) << QDir(m_tmp).entryList().join(QLatin1Char(' ')).toStdString();
}

} // namespace
