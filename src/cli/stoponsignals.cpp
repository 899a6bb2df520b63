#include "stoponsignals.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace tolvan::cli {

int runStoppably(const std::function<void(const std::atomic<bool>* stop)>& work)
{
    SignalPipe caught;
    const bool catching = caught.open({ SIGINT, SIGTERM }) == 0;
    std::atomic<bool> stop { false };
    std::atomic<bool> finished { false };
    std::thread worker([&] {
        work(&stop);
        finished = true;
    });
    int stoppedBy = 0;
    while (!finished) {
        pollfd watched { catching ? caught.readEnd() : -1, POLLIN, 0 };
        ::poll(&watched, 1, 100);
        if (!catching)
            continue;
        for (const int signal : caught.take()) {
            if (stoppedBy == 0)
                stoppedBy = signal;
            stop = true;
        }
    }
    worker.join();
    return stoppedBy;
}

StopOnSignals::StopOnSignals(WineProvisioning& wine, Packing* packing, Installing* installing)
    : m_wine(wine)
    , m_packing(packing)
    , m_installing(installing)
{
    if (m_signals.open({ SIGINT, SIGTERM }) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signals.readEnd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { takeSignal(); });
}

StopOnSignals::~StopOnSignals()
{
    // Before the pipe closes with m_signals.
    m_notifier.reset();
}

void StopOnSignals::takeSignal()
{
    const std::vector<int> caught = m_signals.take();
    if (m_signal == 0 && !caught.empty())
        m_signal = caught.front();
    if (m_signal == 0)
        return;
    if (m_packing && m_packing->isPacking()) {
        m_packing->cancelPack();
        return;
    }
    // The installer and what it started run under Wine in their own sessions, out of the
    // terminal's reach: the install ends every Wine process of the prefix, and nothing is packed.
    if (m_installing && m_installing->isInstalling()) {
        m_installing->cancelInstall();
        return;
    }
    // The download runs in a process group of its own, which the terminal's Ctrl-C does not
    // reach: provisioning ends it, and its temporary folders with it.
    if (m_wine.downloadProgress()) {
        m_wine.stopDownload();
        return;
    }
    ::signal(m_signal, SIG_DFL);
    ::raise(m_signal);
}

ProgressBar::ProgressBar(WineProvisioning& wine, Packing* packing)
    : m_wine(wine)
    , m_packing(packing)
{
    if (!::isatty(STDERR_FILENO))
        return;
    QObject::connect(&wine, &UseCase::stateChanged, [this] { show(); });
    if (packing)
        QObject::connect(packing, &UseCase::stateChanged, [this] { show(); });
}

void ProgressBar::show()
{
    std::optional<int> percent = m_packing ? m_packing->packProgress() : std::nullopt;
    QByteArray figures;
    if (const std::optional<DownloadProgress> download = m_wine.downloadProgress()) {
        percent = download->percent();
        figures = download->text().toUtf8();
    } else if (percent) {
        figures = QByteArray::number(*percent) + '%';
    }
    QByteArray line;
    if (!figures.isEmpty()) {
        constexpr int kWidth = 30;
        // Without a total the bar cannot fill; the figures still move.
        const int filled = percent ? *percent * kWidth / 100 : 0;
        line = "\r[" + QByteArray(filled, '#') + QByteArray(kWidth - filled, percent ? ' ' : '.') + "] " + figures
            + "\033[K";
    }
    if (line == m_shown)
        return;
    std::fputs(line.isEmpty() ? "\r\033[K" : line.constData(), stderr);
    m_shown = line;
    std::fflush(stderr);
}

} // namespace tolvan::cli
