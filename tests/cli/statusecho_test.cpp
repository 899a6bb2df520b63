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
    EXPECT_EQ(echo.outcome(), PackOutcome(PackOutcome::Kind::Packed, QStringLiteral("Game")))
        << statusText(echo.outcome()).toStdString();
    EXPECT_TRUE(QFileInfo(tree.home() + QStringLiteral("/Desktop/Game.app")).isDir());
}

namespace {

// A use case whose reports the test makes.
class Talker final : public UseCase {
public:
    bool isBusy() const override { return false; }
    void cancel() override { }
    using UseCase::isShown;
    using UseCase::newOperation;
    using UseCase::report;
};

} // namespace

// A late word waits for its own operation's outcome, not for one that reads the same: a newer
// operation that says the very same words (another pack of the same name, another start of the
// same app) has superseded it. An outcome of no operation supersedes every one.
TEST(StatusEcho, ALateWordIsForItsOwnOperationOnly)
{
    Talker first;
    Talker second;
    cli::StatusEcho echo({ &first, &second });
    const PackOutcome packed { PackOutcome::Kind::Packed, QStringLiteral("Game") };

    const UseCase::OperationId earlier = Talker::newOperation();
    first.report(packed, earlier);
    EXPECT_TRUE(first.isShown(earlier));

    const UseCase::OperationId newer = Talker::newOperation();
    second.report(packed, newer);
    EXPECT_FALSE(first.isShown(earlier));
    EXPECT_TRUE(second.isShown(newer));
    EXPECT_EQ(echo.outcome(), packed);

    first.report(GeneralOutcome { GeneralOutcome::Kind::Note, QStringLiteral("something else") });
    EXPECT_FALSE(second.isShown(newer));
    EXPECT_FALSE(first.isShown(0));
}
