#include "supervisor.h"

#include "outputpipe.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvan::run {

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const int saved = errno;
    const char c = static_cast<char>(signalNumber);
    (void)!::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

std::string timeText(std::time_t when)
{
    std::tm parts {};
    ::gmtime_r(&when, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool pwriteAll(int fd, const char* data, std::size_t size, off_t offset)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// The state file is replaced in one step, so a reader never sees half of it.
void writeState(const Supervision& run, const std::string& body)
{
    if (run.statePath.empty())
        return;
    const std::string temp = run.statePath + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = "run=" + run.runId + "\nsupervisor=" + std::to_string(::getpid()) + "\n" + body;
    const bool written = writeAll(fd, text.data(), text.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), run.statePath.c_str()) != 0)
        ::unlink(temp.c_str());
}

void rotateLogs(const std::string& log, int keep)
{
    for (int i = keep - 1; i >= 1; --i) {
        const std::string from = i == 1 ? log : log + "." + std::to_string(i - 1);
        (void)::rename(from.c_str(), (log + "." + std::to_string(i)).c_str());
    }
}

// The output of one run in its log: the first headBytes as they come, then a ring of the last
// tailBytes that is written out behind them every second and at the end.
class CappedLog {
public:
    CappedLog(int fd, off_t start, std::size_t head, std::size_t tail)
        : m_fd(fd), m_start(start), m_head(head), m_ring(std::max<std::size_t>(tail, 4096))
    {
    }

    // Reads once from fd into the log. Returns what read() returned; the bytes read are at
    // *data afterwards.
    ssize_t readFrom(int fd, const char** data)
    {
        ssize_t n = 0;
        if (m_headWritten < m_head) {
            n = ::read(fd, m_scratch, sizeof m_scratch);
            if (n > 0) {
                *data = m_scratch;
                const std::size_t toHead = std::min(static_cast<std::size_t>(n), m_head - m_headWritten);
                if (m_fd >= 0)
                    (void)pwriteAll(m_fd, m_scratch, toHead, m_start + static_cast<off_t>(m_headWritten));
                m_headWritten += toHead;
                toRing(m_scratch + toHead, static_cast<std::size_t>(n) - toHead);
            }
        } else {
            // Straight into the ring: a chatty program costs one copy, out of the pipe.
            char* at = m_ring.data() + m_ringPos;
            n = ::read(fd, at, m_ring.size() - m_ringPos);
            if (n > 0) {
                *data = at;
                advance(static_cast<std::size_t>(n));
            }
        }
        if (n > 0)
            m_last = (*data)[n - 1];
        return n;
    }

    bool dirty() const { return m_dirty; }

    // Writes the tail out behind the head, then footer, and cuts the file there. May be called
    // again when more output comes.
    void flush(const std::string& footer = {})
    {
        m_dirty = false;
        if (m_fd < 0)
            return;
        off_t at = m_start + static_cast<off_t>(m_headWritten);
        if (m_overflow > 0 && m_overflow <= m_ring.size()) {
            (void)pwriteAll(m_fd, m_ring.data(), m_overflow, at);
            at += static_cast<off_t>(m_overflow);
        } else if (m_overflow > m_ring.size()) {
            const std::string gap = "\n[... " + std::to_string(m_overflow - m_ring.size())
                + " bytes of output left out to keep this log small ...]\n";
            (void)pwriteAll(m_fd, gap.data(), gap.size(), at);
            at += static_cast<off_t>(gap.size());
            (void)pwriteAll(m_fd, m_ring.data() + m_ringPos, m_ring.size() - m_ringPos, at);
            at += static_cast<off_t>(m_ring.size() - m_ringPos);
            (void)pwriteAll(m_fd, m_ring.data(), m_ringPos, at);
            at += static_cast<off_t>(m_ringPos);
        }
        if (!footer.empty()) {
            const std::string text = (m_last == '\n' || m_last == 0 ? "" : "\n") + footer;
            (void)pwriteAll(m_fd, text.data(), text.size(), at);
            at += static_cast<off_t>(text.size());
        }
        (void)::ftruncate(m_fd, at);
    }

private:
    void toRing(const char* data, std::size_t size)
    {
        while (size > 0) {
            const std::size_t chunk = std::min(size, m_ring.size() - m_ringPos);
            std::memcpy(m_ring.data() + m_ringPos, data, chunk);
            advance(chunk);
            data += chunk;
            size -= chunk;
        }
    }

    void advance(std::size_t n)
    {
        m_ringPos += n;
        if (m_ringPos == m_ring.size())
            m_ringPos = 0;
        m_overflow += n;
        m_dirty = true;
    }

    int m_fd;
    off_t m_start;
    std::size_t m_head;
    std::size_t m_headWritten = 0;
    std::vector<char> m_ring;
    std::size_t m_ringPos = 0;
    unsigned long long m_overflow = 0;  // bytes after the head, of which the ring holds the last
    bool m_dirty = false;
    char m_last = 0;
    char m_scratch[256 * 1024];
};

// Wine reports a Windows program's fatal exception with a line of its own and then ends the
// program with a status that can well be 0: the line is the only sign of the crash.
class CrashSpotter {
public:
    void scan(const char* data, std::size_t size)
    {
        if (!m_line.empty() || size == 0)
            return;
        // A line split between two reads is found in the bytes kept from the last one.
        std::string seam = m_carry;
        seam.append(data, std::min(size, kMarker.size()));
        if (const std::size_t at = seam.find(kMarker); at != std::string::npos && at < m_carry.size()) {
            take(seam.data() + at, seam.size() - at, data + (seam.size() - m_carry.size()), size - (seam.size() - m_carry.size()));
            return;
        }
        if (const void* found = ::memmem(data, size, kMarker.data(), kMarker.size())) {
            const char* at = static_cast<const char*>(found);
            take(at, static_cast<std::size_t>(data + size - at), nullptr, 0);
            return;
        }
        const std::size_t keep = std::min(size, kMarker.size() - 1);
        m_carry.assign(data + size - keep, keep);
    }

    // The line, without its end; empty when none was seen.
    const std::string& line() const { return m_line; }

private:
    void take(const char* first, std::size_t firstSize, const char* rest, std::size_t restSize)
    {
        std::string text(first, std::min<std::size_t>(firstSize, 300));
        if (rest && text.size() < 300)
            text.append(rest, std::min<std::size_t>(restSize, 300 - text.size()));
        text = text.substr(0, text.find_first_of("\r\n"));
        m_line = text.empty() ? std::string(kMarker) : text;
    }

    static constexpr std::string_view kMarker = "wine: Unhandled ";
    std::string m_carry;
    std::string m_line;
};

std::string endText(int waitStatus, int& exitStatus)
{
    if (WIFSIGNALED(waitStatus)) {
        const int signalNumber = WTERMSIG(waitStatus);
        exitStatus = 128 + signalNumber;
        return "state=killed\nsignal=" + std::to_string(signalNumber) + "\n";
    }
    exitStatus = WEXITSTATUS(waitStatus);
    return "state=exited\nstatus=" + std::to_string(exitStatus) + "\n";
}

std::string footerText(int waitStatus)
{
    const std::string when = timeText(std::time(nullptr));
    if (WIFSIGNALED(waitStatus)) {
        const int signalNumber = WTERMSIG(waitStatus);
        const char* name = ::strsignal(signalNumber);
        return "---- " + when + ": killed by signal " + std::to_string(signalNumber) + (name ? std::string(" (") + name + ")" : "")
            + "\n";
    }
    return "---- " + when + ": exited with status " + std::to_string(WEXITSTATUS(waitStatus)) + "\n";
}

}  // namespace

namespace {

constexpr long long kMaxGatherMicroseconds = 4000;

long long monotonicMicroseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

int supervise(const Supervision& run)
{
    if (run.program.empty())
        return 127;
    const std::time_t started = std::time(nullptr);

    if (::pipe(g_signalPipe) != 0)
        return 127;
    for (int fd : g_signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    // Handlers rather than SIG_IGN: an ignored signal would stay ignored in the program too.
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGPIPE})
        ::sigaction(signalNumber, &action, nullptr);

    int logFd = -1;
    off_t headerSize = 0;
    if (!run.logPath.empty()) {
        rotateLogs(run.logPath, run.keep);
        logFd = ::open(run.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (logFd >= 0 && writeAll(logFd, run.header.data(), run.header.size()))
            headerSize = static_cast<off_t>(run.header.size());
    }

    int output[2];
    if (::pipe(output) != 0)
        return 127;
    ::fcntl(output[0], F_SETFD, FD_CLOEXEC);
    // Fewer wake-ups for a chatty program.
    const unsigned long long gatherBytes = enlargeOutputPipe(output[0]) / 2;

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!run.wait)
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    ::posix_spawn_file_actions_addclose(&actions, output[1]);
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (int signalNumber : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGPIPE})
        ::sigaddset(&defaults, signalNumber);
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    // A run of its own: the program and Wine under it are not in the session of whoever
    // started it. With wait it stays in the terminal's process group, so Ctrl-C reaches it.
    if (!run.wait)
        flags |= POSIX_SPAWN_SETSID;
    ::posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> argv;
    for (const std::string& argument : run.program)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawnError = ::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(output[1]);

    const std::string startedLine = "started=" + std::to_string(started) + "\n";
    if (spawnError != 0) {
        const std::string reason = std::strerror(spawnError);
        const std::string line = "---- " + timeText(std::time(nullptr)) + ": could not start " + run.program[0] + ": " + reason + "\n";
        if (logFd >= 0)
            (void)writeAll(logFd, line.data(), line.size());
        if (run.wait)
            (void)writeAll(2, line.data() + 5, line.size() - 5);
        writeState(run, "state=failed\n" + startedLine + "ended=" + std::to_string(std::time(nullptr)) + "\nerror=" + reason + "\n");
        ::close(output[0]);
        if (logFd >= 0)
            ::close(logFd);
        return 127;
    }
    writeState(run, "state=running\npid=" + std::to_string(child) + "\n" + startedLine);

    CappedLog log(logFd, headerSize, run.headBytes, run.tailBytes);
    CrashSpotter crash;
    bool pipeOpen = true;
    bool exited = false;
    bool streaming = run.wait;
    int waitStatus = 0;
    int exitStatus = 0;
    std::time_t lastFlush = std::time(nullptr);
    std::string footer;
    bool footerWritten = false;
    unsigned long long bytesRead = 0;
    long long lastWake = monotonicMicroseconds();
    // Reads what the pipe holds now (all of it once the program has ended) into the log.
    const auto readOutput = [&] {
        const char* data = nullptr;
        ssize_t n;
        do {
            n = log.readFrom(output[0], &data);
            if (n > 0) {
                crash.scan(data, static_cast<std::size_t>(n));
                bytesRead += static_cast<unsigned long long>(n);
            }
            if (n > 0 && streaming && !writeAll(1, data, static_cast<std::size_t>(n)))
                streaming = false;
        } while (n > 0 && exited);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
            pipeOpen = false;
            ::close(output[0]);
        }
    };
    const auto crashLine = [&] { return crash.line().empty() ? std::string() : "crash=" + crash.line() + "\n"; };

    while (pipeOpen || !exited) {
        pollfd fds[2] = {{g_signalPipe[0], POLLIN, 0}, {pipeOpen ? output[0] : -1, POLLIN, 0}};
        const int timeout = log.dirty() ? 1000 : -1;
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            break;

        if (fds[0].revents & POLLIN) {
            char signals[64];
            ssize_t n;
            while ((n = ::read(g_signalPipe[0], signals, sizeof signals)) > 0) {
                for (ssize_t i = 0; i < n; ++i) {
                    const int signalNumber = signals[i];
                    if (signalNumber == SIGTERM || (signalNumber == SIGHUP && run.wait)) {
                        // Asked to stop: the program is asked too, and its end is recorded.
                        if (!exited)
                            ::kill(run.wait ? child : -child, signalNumber);
                    }
                }
            }
            if (!exited && ::waitpid(child, &waitStatus, WNOHANG) == child) {
                exited = true;
                footer = footerText(waitStatus);
                if (pipeOpen) {
                    // What the program wrote before it ended is in the pipe now, and it may tell
                    // of a crash: read it before the end is recorded.
                    ::fcntl(output[0], F_SETFL, O_NONBLOCK);
                    readOutput();
                }
                writeState(run, endText(waitStatus, exitStatus) + crashLine() + "pid=" + std::to_string(child) + "\n"
                                    + startedLine + "ended=" + std::to_string(std::time(nullptr)) + "\n");
            }
        }

        if (pipeOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const unsigned long long before = bytesRead;
            readOutput();
            // A program that writes little at a time would wake us for every write, and each
            // wake-up costs it a switch to this process and back. While it runs, let its output
            // gather in the pipe for about the time it takes to fill half of it at the pace it
            // has just shown (at most a few milliseconds, which is all the log lags behind).
            const long long now = monotonicMicroseconds();
            if (pipeOpen && !exited) {
                const unsigned long long got = bytesRead - before;
                const long long elapsed = std::max(1LL, now - lastWake);
                long long pause = kMaxGatherMicroseconds;
                if (got > 0)
                    pause = std::min<long long>(pause, static_cast<long long>(gatherBytes * static_cast<unsigned long long>(elapsed) / got));
                if (pause >= 50)
                    ::usleep(static_cast<useconds_t>(pause));
            }
            lastWake = monotonicMicroseconds();
        }

        // With wait the terminal is given back once the program has ended and its output is
        // read; a helper that Wine left running keeps its output to itself.
        if (exited && run.wait && pipeOpen) {
            pipeOpen = false;
            ::close(output[0]);
        }
        // The log is complete, footer and all, as soon as the program has ended; output that
        // comes later still goes in, at most a second late.
        if (exited && !footerWritten) {
            log.flush(footer);
            footerWritten = true;
            lastFlush = std::time(nullptr);
        } else if (log.dirty() && std::time(nullptr) - lastFlush >= 1) {
            log.flush(footer);
            lastFlush = std::time(nullptr);
        }
    }
    if (pipeOpen)
        ::close(output[0]);
    if (!exited && ::waitpid(child, &waitStatus, 0) == child) {
        footer = footerText(waitStatus);
        writeState(run, endText(waitStatus, exitStatus) + crashLine() + "pid=" + std::to_string(child) + "\n" + startedLine
                            + "ended=" + std::to_string(std::time(nullptr)) + "\n");
    }
    log.flush(footer);
    if (logFd >= 0)
        ::close(logFd);
    return exitStatus;
}

}  // namespace tolvan::run
