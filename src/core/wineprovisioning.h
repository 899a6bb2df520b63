#pragma once

#include "core/usecase.h"

#include "core/services.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tolvan {

// Finds the Wine that packing and Steam use, and downloads a Wine runtime the first time none is
// installed. Owns the one download that may run at a time (the Wine runtime, or the Steam
// installer that SteamSetup starts through watchDownload): its progress and its stop flag.
class WineProvisioning : public UseCase {
    Q_OBJECT

public:
    explicit WineProvisioning(Services services, QObject* parent = nullptr);

    // The path of an installed Wine executable, or nothing. Looks at the disk on every call.
    std::optional<QString> findWine() const;
    // Every Wine executable that discovery finds, the one findWine() picks first.
    QStringList allWines() const;

    // The Wine that runs a program of the given width: for a 32-bit one a Wine that runs 32-bit
    // programs when one is installed, else winePath (which is then refused or told by the caller).
    QString wineFor(bool is32Bit, const QString& winePath) const;

    // Runs continuation with a Wine path: at once when one is installed; otherwise after a
    // first-time download that ends with Wine in place. After a failed download, or while
    // another Wine download runs, continuation is dropped. Always on the main thread.
    void ensureWineThen(std::function<void(const QString& winePath)> continuation);

    // True exactly while a Wine runtime download runs (not the Steam installer's).
    bool isBusy() const override { return m_isBusy; }
    // Stops the download that runs now, the Steam installer's included, at any stage of it.
    void cancel() override;

    // How far the download that runs now has got; none when no download runs. Set the moment
    // one starts, and cleared before its outcome is reported.
    std::optional<DownloadProgress> downloadProgress() const { return m_downloadProgress; }

    // Stops the download that runs now, at once (see ProcessRunner::DownloadWatch::stop). Does
    // nothing when none runs.
    void stopDownload();

    // Makes the download about to start the one that runs now, and gives the watch whose
    // progress reaches downloadProgress while it is. endDownload() when it has ended.
    ProcessRunner::DownloadWatch watchDownload();
    void endDownload();

private:
    void finishWineDownload(
        const std::function<void(const QString& winePath)>& continuation, const Result<DownloadRecord>& ran);
    void setDownloadProgress(std::optional<DownloadProgress> progress);

    Services m_services;
    bool m_isBusy = false;
    std::optional<DownloadProgress> m_downloadProgress;
    // The download that runs now: its number (progress of an earlier one is dropped) and the
    // flag its runner watches.
    quint64 m_download = 0;
    std::shared_ptr<std::atomic<bool>> m_downloadStop;
};

} // namespace tolvan
