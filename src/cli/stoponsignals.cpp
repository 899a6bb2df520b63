#include "stoponsignals.h"

#include "base/pipes.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace tolvan::cli {

int runStoppably(const std::function<void(const std::atomic<bool>* stop)>& work, const std::function<void()>& tick)
{
    SignalPipe caught;
    const bool catching = caught.open({ SIGINT, SIGTERM }) == 0;
    std::atomic<bool> stop { false };
    std::atomic<bool> finished { false };
    // The worker's end wakes the loop at once rather than at its next turn: a short piece of work
    // would otherwise wait for nothing up to a tenth of a second.
    int ended[2] = { -1, -1 };
    const bool waking = platform::makeSignalPipe(ended) == 0;
    std::thread worker([&] {
        work(&stop);
        finished = true;
        if (waking) {
            const char byte = 1;
            (void)!::write(ended[1], &byte, 1);
        }
    });
    int stoppedBy = 0;
    while (!finished) {
        pollfd watched[2] = { { catching ? caught.readEnd() : -1, POLLIN, 0 }, { waking ? ended[0] : -1, POLLIN, 0 } };
        ::poll(watched, 2, 100);
        if (catching) {
            for (const int signal : caught.take()) {
                if (stoppedBy == 0)
                    stoppedBy = signal;
                stop = true;
            }
        }
        if (tick)
            tick();
    }
    worker.join();
    if (waking) {
        ::close(ended[0]);
        ::close(ended[1]);
    }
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
