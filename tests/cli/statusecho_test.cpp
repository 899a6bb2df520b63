// What tolvanpack's job commands wait for, in process with real threads: the status echo keeps
// the event loop running until the work is done, not merely until a download is.

#include "statusecho.h"

#include "core/packing.h"
#include "core/wineprovisioning.h"

#include "support/jobqueues.h"
#include "support/printers.h"
#include "support/testtree.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

// "Downloads" a Wine runtime by putting a wine64 where discovery looks; runs no bash.
class WineDownloader final : public ProcessRunner {
public:
    explicit WineDownloader(QString wine)
        : m_wine(std::move(wine))
    {
    }
    Result<int> runBash(const QString&) override { return 0; }
    Result<DownloadRecord> runDownload(const QString&, const DownloadWatch& watch) override
    {
        TestTree::writeFile(m_wine, "#!/bin/sh\n", 0755);
        if (watch.channelClosed)
            watch.channelClosed();
        return DownloadRecord {};
    }

private:
    QString m_wine;
};

} // namespace

// The pack that follows a first-time Wine download starts in the same main-thread job that ends
// the download: the wait goes on until the pack is done, and its outcome is the last word.
TEST(StatusEcho, WaitsForThePackThatFollowsAWineDownload)
{
    TestTree tree;
    Settings settings;
    settings.wineFallbackURL = QStringLiteral("https://wine.invalid/wine.tar.xz");
    settings.wineArchiveSHA256 = QString(64, QLatin1Char('0'));
    const Services services { tree.paths(), settings,
        std::make_shared<WineDownloader>(tree.root() + QStringLiteral("/usr/bin/wine64")), postToApplicationThread(),
        test::threadPerJob(), [](const QString&) -> Result<> { return {}; } };
    WineProvisioning wine(services);
    Packing packing(services, wine);
    cli::StatusEcho echo({ &wine, &packing });
    packing.pack(TestTree::writeFile(tree.base() + QStringLiteral("/Game.exe"), "MZ"), PackScope::Auto, QString());
    ASSERT_TRUE(wine.isBusy());
    echo.waitUntilSettled([&] { return wine.isBusy() || packing.isPacking(); });
    EXPECT_FALSE(packing.isPacking());
    EXPECT_EQ(echo.outcome(), Outcome(Outcome::Kind::Packed, QStringLiteral("Game")))
        << statusText(echo.outcome()).toStdString();
    EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/Desktop/Game.app")).isDir());
}
