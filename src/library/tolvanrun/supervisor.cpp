#include "supervisor.h"

#include "outputpipe.h"

#include "base/pipes.h"
#include "base/signalpipe.h"
#include "base/spawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvan::run {

namespace {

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
        : m_fd(fd)
        , m_start(start)
        , m_head(head)
        , m_ring(std::max<std::size_t>(tail, 4096))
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
    unsigned long long m_overflow = 0; // bytes after the head, of which the ring holds the last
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
            take(seam.data() + at, seam.size() - at, data + (seam.size() - m_carry.size()),
                size - (seam.size() - m_carry.size()));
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

// Whether a stop request names this run; the request is used up either way. A request for another
// run (an earlier one, or a later one of the same app) is left for that run.
bool takeStopRequest(const Supervision& run)
{
    if (run.stopRequestPath.empty() || run.runId.empty())
        return false;
    const int fd = ::open(run.stopRequestPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    ssize_t n = 0;
    struct stat info { };
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        n = ::read(fd, text, sizeof text);
    ::close(fd);
    if (n <= 0)
        return false;
    const std::string wanted = "run=" + run.runId + "\n";
    const bool ours = std::string_view(text, static_cast<std::size_t>(n)).find(wanted) != std::string_view::npos;
    if (ours)
        (void)::unlink(run.stopRequestPath.c_str());
    return ours;
}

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

std::string footerText(int waitStatus, bool stopped)
{
    const std::string when = timeText(std::time(nullptr));
    if (stopped) {
        // How it ended is kept: Wine's processes end with a status or a signal when stopped.
        const std::string how = WIFSIGNALED(waitStatus)
            ? "killed by signal " + std::to_string(WTERMSIG(waitStatus))
            : "exited with status " + std::to_string(WEXITSTATUS(waitStatus));
        return "---- " + when + ": stopped by the user (" + how + ")\n";
    }
    if (WIFSIGNALED(waitStatus)) {
        const int signalNumber = WTERMSIG(waitStatus);
        const char* name = ::strsignal(signalNumber);
        return "---- " + when + ": killed by signal " + std::to_string(signalNumber)
            + (name ? std::string(" (") + name + ")" : "") + "\n";
    }
    return "---- " + when + ": exited with status " + std::to_string(WEXITSTATUS(waitStatus)) + "\n";
}

constexpr long long kMaxGatherMicroseconds = 4000;

long long monotonicMicroseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// SIGCHLD tells of the program's end; the others are requests to stop, or (SIGPIPE) a reader of
// our own output that went away, which must not end the helper before the run is recorded.
constexpr std::initializer_list<int> kCaughtSignals = { SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGPIPE };

struct OpenedLog {
    int fd = -1;
    off_t headerSize = 0;
};

// The older logs move up one place, and the new one starts with the header.
OpenedLog openLog(const Supervision& run)
{
    OpenedLog log;
    if (run.logPath.empty())
        return log;
    rotateLogs(run.logPath, run.keep);
    log.fd = ::open(run.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (log.fd >= 0 && writeAll(log.fd, run.header.data(), run.header.size()))
        log.headerSize = static_cast<off_t>(run.header.size());
    return log;
}

// Starts the program with its stdout and stderr on output. Returns 0 or the errno of the failure.
int startProgram(const Supervision& run, int output, pid_t& child)
{
    SpawnOptions options;
    if (!run.wait)
        options.input = SpawnOptions::kNullStream;
    options.output = output;
    options.error = output;
    options.defaultSignals = kCaughtSignals;
    // A run of its own: the program and Wine under it are not in the session of whoever
    // started it. With wait it stays in the terminal's process group, so Ctrl-C reaches it.
    options.group = run.wait ? SpawnOptions::Group::Parent : SpawnOptions::Group::Session;
    std::vector<char*> argv;
    for (const std::string& argument : run.program)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return spawnChild(child, argv.data(), options);
}

void recordStartFailure(const Supervision& run, int logFd, const std::string& startedLine, int error)
{
    const std::string reason = startFailureReason(error);
    const std::string line
        = "---- " + timeText(std::time(nullptr)) + ": could not start " + run.program[0] + ": " + reason + "\n";
    if (logFd >= 0)
        (void)writeAll(logFd, line.data(), line.size());
    if (run.wait)
        (void)writeAll(2, line.data() + 5, line.size() - 5);
    writeState(run,
        "state=failed\n" + startedLine + "ended=" + std::to_string(std::time(nullptr)) + "\nerror=" + reason + "\n");
}

// One started program, watched until it has ended and its output is read: the output goes into
// the capped log (and to our stdout with wait), requests to stop are passed on to it, and the
// state file follows how it stands.
class RunWatch {
public:
    RunWatch(const Supervision& run, SignalPipe& signals, pid_t child, int output, const OpenedLog& log,
        std::size_t gatherBytes, std::string startedLine)
        : m_run(run)
        , m_signals(signals)
        , m_child(child)
        , m_output(output)
        , m_logFd(log.fd)
        , m_log(log.fd, log.headerSize, run.headBytes, run.tailBytes)
        , m_gatherBytes(gatherBytes)
        , m_startedLine(std::move(startedLine))
        , m_streaming(run.wait)
    {
    }

    // Returns the program's exit status, as supervise does.
    int watch()
    {
        writeState(m_run, "state=running\npid=" + std::to_string(m_child) + "\n" + m_startedLine);
        while (m_pipeOpen || !m_exited) {
            pollfd fds[2] = { { m_signals.readEnd(), POLLIN, 0 }, { m_pipeOpen ? m_output : -1, POLLIN, 0 } };
            const int ready = ::poll(fds, 2, m_log.dirty() ? 1000 : -1);
            if (ready < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN)
                takeSignals();
            if (m_pipeOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
                relayOutput();
            // With wait the terminal is given back once the program has ended and its output is
            // read; a helper that Wine left running keeps its output to itself.
            if (m_exited && m_run.wait && m_pipeOpen)
                closeOutput();
            keepLogCurrent();
        }
        return finish();
    }

private:
    void takeSignals()
    {
        for (int signalNumber : m_signals.take()) {
            // Asked to stop: the program is asked too, and its end is recorded.
            const bool stop = signalNumber == SIGTERM || (signalNumber == SIGHUP && m_run.wait);
            if (stop && !m_exited)
                ::kill(m_run.wait ? m_child : -m_child, signalNumber);
        }
        int waitStatus = 0;
        if (!m_exited && ::waitpid(m_child, &waitStatus, WNOHANG) == m_child) {
            m_exited = true;
            m_stopped = takeStopRequest(m_run);
            m_footer = footerText(waitStatus, m_stopped);
            if (m_pipeOpen) {
                // What the program wrote before it ended is in the pipe now, and it may tell
                // of a crash: read it before the end is recorded.
                ::fcntl(m_output, F_SETFL, O_NONBLOCK);
                readOutput();
            }
            // The log first: whoever reads that the run ended reads its whole log.
            keepLogCurrent();
            recordEnd(waitStatus);
        }
    }

    void recordEnd(int waitStatus)
    {
        const std::string crash = m_crash.line().empty() ? std::string() : "crash=" + m_crash.line() + "\n";
        const std::string stopped = m_stopped ? "stopped=" + std::to_string(std::time(nullptr)) + "\n" : std::string();
        writeState(m_run,
            endText(waitStatus, m_exitStatus) + crash + stopped + "pid=" + std::to_string(m_child) + "\n"
                + m_startedLine + "ended=" + std::to_string(std::time(nullptr)) + "\n");
    }

    // Reads what the pipe holds now (all of it once the program has ended) into the log.
    void readOutput()
    {
        const char* data = nullptr;
        ssize_t n;
        do {
            n = m_log.readFrom(m_output, &data);
            if (n > 0) {
                m_crash.scan(data, static_cast<std::size_t>(n));
                m_bytesRead += static_cast<unsigned long long>(n);
            }
            if (n > 0 && m_streaming && !writeAll(1, data, static_cast<std::size_t>(n)))
                m_streaming = false;
        } while (n > 0 && m_exited);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            closeOutput();
    }

    void relayOutput()
    {
        const unsigned long long before = m_bytesRead;
        readOutput();
        // A program that writes little at a time would wake us for every write, and each
        // wake-up costs it a switch to this process and back. While it runs, let its output
        // gather in the pipe for about the time it takes to fill half of it at the pace it
        // has just shown (at most a few milliseconds, which is all the log lags behind).
        const long long now = monotonicMicroseconds();
        if (m_pipeOpen && !m_exited) {
            const unsigned long long got = m_bytesRead - before;
            const long long elapsed = std::max(1LL, now - m_lastWake);
            long long pause = kMaxGatherMicroseconds;
            if (got > 0)
                pause = std::min<long long>(
                    pause, static_cast<long long>(m_gatherBytes * static_cast<unsigned long long>(elapsed) / got));
            if (pause >= 50)
                ::usleep(static_cast<useconds_t>(pause));
        }
        m_lastWake = monotonicMicroseconds();
    }

    // The log is complete, footer and all, as soon as the program has ended; output that comes
    // later still goes in, at most a second late.
    void keepLogCurrent()
    {
        if (m_exited && !m_footerWritten) {
            m_log.flush(m_footer);
            m_footerWritten = true;
            m_lastFlush = std::time(nullptr);
        } else if (m_log.dirty() && std::time(nullptr) - m_lastFlush >= 1) {
            m_log.flush(m_footer);
            m_lastFlush = std::time(nullptr);
        }
    }

    void closeOutput()
    {
        m_pipeOpen = false;
        ::close(m_output);
    }

    int finish()
    {
        if (m_pipeOpen)
            closeOutput();
        int waitStatus = 0;
        if (!m_exited && ::waitpid(m_child, &waitStatus, 0) == m_child) {
            m_stopped = takeStopRequest(m_run);
            m_footer = footerText(waitStatus, m_stopped);
            m_log.flush(m_footer);
            recordEnd(waitStatus);
        }
        m_log.flush(m_footer);
        if (m_logFd >= 0)
            ::close(m_logFd);
        return m_exitStatus;
    }

    const Supervision& m_run;
    SignalPipe& m_signals;
    const pid_t m_child;
    const int m_output;
    const int m_logFd;
    CappedLog m_log;
    CrashSpotter m_crash;
    const unsigned long long m_gatherBytes;
    const std::string m_startedLine;
    bool m_streaming;
    bool m_pipeOpen = true;
    bool m_exited = false;
    bool m_stopped = false;
    int m_exitStatus = 0;
    std::string m_footer;
    bool m_footerWritten = false;
    std::time_t m_lastFlush = std::time(nullptr);
    unsigned long long m_bytesRead = 0;
    long long m_lastWake = monotonicMicroseconds();
};

} // namespace

int supervise(const Supervision& run)
{
    if (run.program.empty())
        return 127;
    const std::string startedLine = "started=" + std::to_string(std::time(nullptr)) + "\n";

    SignalPipe signals;
    if (signals.open(kCaughtSignals) != 0)
        return 127;
    // A request that no run took (its run had ended already) must not mark this one.
    if (!run.stopRequestPath.empty())
        (void)::unlink(run.stopRequestPath.c_str());
    const OpenedLog log = openLog(run);
    int output[2];
    if (platform::makeCloseOnExecPipe(output) != 0)
        return 127;
    // Fewer wake-ups for a chatty program.
    const std::size_t gatherBytes = enlargeOutputPipe(output[0]) / 2;

    pid_t child = 0;
    const int error = startProgram(run, output[1], child);
    ::close(output[1]);
    if (error != 0) {
        recordStartFailure(run, log.fd, startedLine, error);
        ::close(output[0]);
        if (log.fd >= 0)
            ::close(log.fd);
        return 127;
    }
    // On the heap: the log's read buffer is large for a stack.
    auto watch = std::make_unique<RunWatch>(run, signals, child, output[0], log, gatherBytes, startedLine);
    return watch->watch();
}

} // namespace tolvan::run
