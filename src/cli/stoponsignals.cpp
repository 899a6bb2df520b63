#include "stoponsignals.h"

#include <algorithm>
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

CommandWork::CommandWork(JobRunner& jobs, std::initializer_list<UseCase*> useCases)
    : m_jobs(jobs)
    , m_useCases(useCases)
{
}

CommandWork::~CommandWork()
{
    for (UseCase* useCase : std::as_const(m_useCases))
        useCase->cancel();
    m_jobs.cancel();
    m_jobs.join();
}

bool CommandWork::isBusy() const
{
    return std::any_of(m_useCases.cbegin(), m_useCases.cend(), [](const UseCase* each) { return each->isBusy(); });
}

StopOnSignals::StopOnSignals(const CommandWork& work)
    : m_useCases(work.useCases())
{
    if (m_signals.open({ SIGINT, SIGTERM }) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_signals.readEnd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { takeSignal(); });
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
    // The installer and what it started run under Wine in their own sessions, and a download in
    // a process group of its own, out of the terminal's reach: each use case ends its own.
    bool stopping = false;
    for (UseCase* useCase : std::as_const(m_useCases)) {
        if (useCase->isBusy()) {
            useCase->cancel();
            stopping = true;
        }
    }
    if (stopping)
        return;
    ::signal(m_signal, SIG_DFL);
    ::raise(m_signal);
}

ProgressBar::ProgressBar(WineProvisioning& wine, Packing* packing)
    : m_wine(wine)
    , m_packing(packing)
{
    if (!::isatty(STDERR_FILENO))
        return;
    QObject::connect(&wine, &UseCase::stateChanged, &wine, [this] { show(); });
    if (packing)
        QObject::connect(packing, &UseCase::stateChanged, packing, [this] { show(); });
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
