// The download bar under the status line: the figures of a running download (also as the
// bar's accessible text), its Stop button with the keyboard, and the reason of a failure.

#include "downloadbar.h"
#include "uitest.h"

#include "support/eventwait.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <thread>

namespace tolvan::test {
namespace {

// A download that reports a fixed progress and then runs until it is stopped, or ends at once
// with the HTTP error of failWith.
class ScriptedDownload final : public ProcessRunner {
public:
    Result<int> runBash(const QString&) override { return 0; }
    Result<DownloadRecord> runDownload(const QString&, const DownloadWatch& watch) override
    {
        DownloadRecord record;
        if (failWith != 0) {
            record.curlStatus = 22;
            record.httpCode = failWith;
            return record;
        }
        watch.progress(DownloadProgress { qint64(3) << 20, qint64(12) << 20, qint64(1) << 20 });
        while (!*watch.stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        record.stopped = true;
        return record;
    }
    int failWith = 0;
};

class DownloadBarTest : public UiTest {
protected:
    void adjustServices(Services& services) override
    {
        services.settings.wineFallbackURL = QStringLiteral("https://example.org/wine.tar.xz");
        services.settings.wineArchiveSHA256 = QString(64, QLatin1Char('a'));
        services.runner = m_download;
        services.startInBackground = {}; // the model's own jobs
    }
    std::shared_ptr<ScriptedDownload> m_download = std::make_shared<ScriptedDownload>();
};

TEST_F(DownloadBarTest, ShowsTheFiguresAndEscapeOnStopEndsTheDownload)
{
    DownloadBar* bar = view().downloadBar();
    EXPECT_FALSE(bar->isVisible());
    model().ensureWineThen([](const QString&) {});
    const QString figures = QStringLiteral("3 MiB of 12 MiB (25%), 1 MiB/s");
    ASSERT_TRUE(waitUntil([&] { return bar->bar()->format() == figures; }, 5000));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(bar->stopButton()->isVisible());
    EXPECT_EQ(bar->bar()->value(), 25);
    EXPECT_EQ(bar->bar()->text(), figures);
    EXPECT_EQ(bar->bar()->accessibleDescription(), figures);
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Downloading Wine runtime (first time only)..."));

    // Reached with Tab like every control; Escape while it has the focus stops.
    bar->stopButton()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(bar->stopButton()->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    QTest::keyClick(bar->stopButton(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !model().isBusy(); }, 5000));
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Download stopped"));
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(DownloadBarTest, AFailedDownloadSaysWhyUnderTheFixedText)
{
    m_download->failWith = 404;
    model().ensureWineThen([](const QString&) {});
    ASSERT_TRUE(waitUntil([&] { return !model().isBusy(); }, 5000));
    EXPECT_EQ(view().statusLine()->text(), QStringLiteral("Wine download failed"));
    DownloadBar* bar = view().downloadBar();
    EXPECT_TRUE(bar->reasonLabel()->isVisible());
    EXPECT_EQ(bar->reasonLabel()->text(), QStringLiteral("HTTP 404"));
    EXPECT_FALSE(bar->bar()->isVisible());
    // The next status takes the reason away.
    model().setStatus(QStringLiteral("Ready"));
    EXPECT_FALSE(bar->isVisible());
}

} // namespace
} // namespace tolvan::test
