#include "stoponsignals.h"

#include "base/platform.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tolvan::cli {

namespace {

int g_signalPipe[2] = { -1, -1 };

void onStopSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only write() is safe here; the event loop reads the byte and does the rest.
    [[maybe_unused]] const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
}

} // namespace

StopOnSignals::StopOnSignals(PackerModel& model)
    : m_model(model)
{
    if (platform::makeSignalPipe(g_signalPipe) != 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { takeSignal(); });
    struct sigaction action { };
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : { SIGINT, SIGTERM })
        ::sigaction(signalNumber, &action, nullptr);
}

StopOnSignals::~StopOnSignals()
{
    for (const int signalNumber : { SIGINT, SIGTERM })
        ::signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    for (int& fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void StopOnSignals::takeSignal()
{
    unsigned char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1) {
        if (m_signal == 0)
            m_signal = byte;
    }
    if (m_model.isPacking()) {
        m_model.cancelPack();
        return;
    }
    // The installer and what it started run under Wine in their own sessions, out of the
    // terminal's reach: the model ends every Wine process of the prefix, and nothing is packed.
    if (m_model.isInstalling()) {
        m_model.cancelInstall();
        return;
    }
    // The download runs in a process group of its own, which the terminal's Ctrl-C does not
    // reach: the model ends it, and its temporary folders with it.
    if (m_model.downloadProgress()) {
        m_model.stopDownload();
        return;
    }
    ::signal(m_signal, SIG_DFL);
    ::raise(m_signal);
}

ProgressBar::ProgressBar(PackerModel& model)
    : m_model(model)
{
    if (!::isatty(STDERR_FILENO))
        return;
    QObject::connect(&model, &PackerModel::changed, [this] { show(); });
}

void ProgressBar::show()
{
    std::optional<int> percent = m_model.packProgress();
    QByteArray figures;
    if (const std::optional<DownloadProgress> download = m_model.downloadProgress()) {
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
