#include "wineprovisioning.h"

#include "base/background.h"
#include "base/fileops.h"
#include "wine/provisioning.h"
#include "wine/winediscovery.h"

namespace tolvan {

WineProvisioning::WineProvisioning(Services services, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
{
}

std::optional<QString> WineProvisioning::findWine() const
{
    return tolvan::findWine(m_services.paths);
}

QStringList WineProvisioning::allWines() const
{
    return findAllWines(m_services.paths);
}

QString WineProvisioning::wineFor(bool is32Bit, const QString& winePath) const
{
    if (!is32Bit)
        return winePath;
    return findWine32(m_services.paths).value_or(winePath);
}

void WineProvisioning::ensureWineThen(std::function<void(const QString& winePath)> continuation)
{
    if (const std::optional<QString> wine = findWine()) {
        continuation(*wine);
        return;
    }
    // Tested and set in one step on the main thread, so no second download can slip in.
    if (m_isBusy)
        return;
    const Settings& settings = m_services.settings;
    if (!settings.canDownloadWine()) {
        report(WineOutcome { WineOutcome::Kind::NoWine });
        return;
    }
    m_isBusy = true;
    emit stateChanged();
    report(WineOutcome { WineOutcome::Kind::DownloadingWine });

    const QString supportDir = m_services.paths.supportDir();
    const QString command = wineDownloadCommand(WineDownloadSettings { settings.wineIndexURL, settings.wineFallbackURL,
                                                    settings.wineArchiveSHA256, settings.wineDownloadLimits },
        supportDir, hostPlatform());
    std::shared_ptr<ProcessRunner> runner = m_services.runner;
    const ProcessRunner::DownloadWatch watch = watchDownload();
    runInBackground(
        m_services.startInBackground, m_services.postToMain, this,
        [supportDir, command, runner, watch] {
            // Best effort: without the folder the unpack fails, and discovery reports it.
            (void)makeDirectories(supportDir);
            // The outcome is what discovery finds afterwards; the record only says why it failed.
            return runner->runDownload(command, watch);
        },
        [this, continuation](const Result<DownloadRecord>& ran) { finishWineDownload(continuation, ran); });
}

ProcessRunner::DownloadWatch WineProvisioning::watchDownload()
{
    const quint64 download = ++m_download;
    m_downloadStop = std::make_shared<std::atomic<bool>>(false);
    setDownloadProgress(DownloadProgress {});
    const MainThreadPoster post = postWhileAlive(m_services.postToMain);
    ProcessRunner::DownloadWatch watch;
    watch.stop = m_downloadStop;
    watch.progress = [this, post, download](const DownloadProgress& progress) {
        post([this, download, progress] {
            if (m_download == download && m_downloadProgress)
                setDownloadProgress(progress);
        });
    };
    // From here on the command installs rather than downloads (Steam), or has ended.
    watch.channelClosed = [this, post, download] {
        post([this, download] {
            if (m_download == download)
                setDownloadProgress(std::nullopt);
        });
    };
    return watch;
}

void WineProvisioning::endDownload()
{
    setDownloadProgress(std::nullopt);
    m_downloadStop.reset();
}

void WineProvisioning::setDownloadProgress(std::optional<DownloadProgress> progress)
{
    if (m_downloadProgress == progress)
        return;
    m_downloadProgress = progress;
    emit stateChanged();
}

void WineProvisioning::cancel()
{
    if (m_downloadStop)
        *m_downloadStop = true;
}

void WineProvisioning::stopDownload()
{
    if (m_downloadStop && m_downloadProgress)
        *m_downloadStop = true;
}

void WineProvisioning::finishWineDownload(
    const std::function<void(const QString& winePath)>& continuation, const Result<DownloadRecord>& ran)
{
    endDownload();
    m_isBusy = false;
    emit stateChanged();
    if (const std::optional<QString> wine = findWine()) {
        report(WineOutcome { WineOutcome::Kind::WineInstalled });
        continuation(*wine);
    } else if (ran && ran->stopped) {
        report(WineOutcome { WineOutcome::Kind::DownloadStopped });
    } else {
        // A command that could not be run at all says why itself; one that ran, through its
        // record.
        std::optional<Failure> why
            = ran ? downloadFailure(*ran, m_services.settings.wineDownloadLimits) : std::optional<Failure>(ran.error());
        if (!why && ran && ran->curlStatus)
            why = Failure { FailureKind::Io,
                QStringLiteral("the archive held no Wine runtime that could be unpacked") };
        report(WineOutcome { WineOutcome::Kind::WineDownloadFailed, QString(), why });
    }
}

} // namespace tolvan
