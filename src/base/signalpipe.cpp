#include "signalpipe.h"

#include "pipes.h"

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace tolvan {

namespace {

// The handler can reach nothing but globals.
int g_pipe[2] = { -1, -1 };

void onSignal(int signalNumber)
{
    // Only write() is safe here, and it must not disturb the errno of whatever it interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

int SignalPipe::open(std::initializer_list<int> signalNumbers)
{
    if (g_pipe[0] >= 0)
        return EBUSY;
    if (const int error = platform::makeSignalPipe(g_pipe); error != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return error;
    }
    m_open = true;
    struct sigaction action { };
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : signalNumbers) {
        if (::sigaction(signalNumber, &action, nullptr) == 0)
            m_caught.push_back(signalNumber);
    }
    return 0;
}

SignalPipe::~SignalPipe()
{
    if (!m_open)
        return;
    for (int signalNumber : m_caught)
        ::signal(signalNumber, SIG_DFL);
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

int SignalPipe::readEnd() const
{
    return m_open ? g_pipe[0] : -1;
}

std::vector<int> SignalPipe::take()
{
    std::vector<int> signals;
    if (!m_open)
        return signals;
    unsigned char bytes[64];
    ssize_t n;
    while ((n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i)
            signals.push_back(bytes[i]);
    }
    return signals;
}

} // namespace tolvan
