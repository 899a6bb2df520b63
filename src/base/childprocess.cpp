#include "childprocess.h"

#include "fsname.h"
#include "pipes.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace tolvan {

namespace {

void pauseMs(int ms)
{
    timespec pause { ms / 1000, static_cast<long>(ms % 1000) * 1000000 };
    // An interrupted sleep writes the time left back into pause, so the next round sleeps only the
    // remainder.
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) { }
}

// Reads what fd holds now into into, keeping at most limit bytes of it and dropping the rest, so
// that a child that prints without end neither fills its pipe and stalls nor fills our memory.
// Closes fd (and sets it to -1) at its end.
void readAvailable(int& fd, QByteArray& into, qsizetype limit)
{
    char buffer[64 * 1024];
    // A bounded number of reads, so that a child that prints faster than we read cannot keep
    // us from seeing its time run out.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Once into holds limit bytes this appends nothing, yet the read above still emptied
            // the pipe: with 10 bytes of room and 50 read, 10 are kept and 40 dropped.
            into.append(buffer, std::min<qsizetype>(n, std::max<qsizetype>(0, limit - into.size())));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means only that nothing is waiting now, so fd stays open; end of file or another
        // error closes it.
        if (n == 0 || errno != EAGAIN) {
            ::close(fd);
            fd = -1;
        }
        return;
    }
}

// The children started detached, waited for by one thread of the process, so that their ends
// leave no zombie: a child that runs for hours costs an entry in a list, not a thread. The thread
// is stopped and joined with the process's static objects at exit.
class DetachedChildren {
public:
    void add(pid_t pid)
    {
        const std::lock_guard lock(m_mutex);
        m_pids.push_back(pid);
        if (!m_thread.joinable())
            m_thread = std::jthread([this](std::stop_token stop) { reap(stop); });
        m_added.notify_all();
    }

private:
    void reap(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        while (!stop.stop_requested()) {
            std::erase_if(m_pids, [](pid_t pid) {
                int status = 0;
                const pid_t ended = ::waitpid(pid, &status, WNOHANG);
                return ended == pid || (ended < 0 && errno == ECHILD);
            });
            if (m_pids.empty())
                m_added.wait(lock, stop, [this] { return !m_pids.empty(); });
            else
                m_added.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
        }
    }

    std::mutex m_mutex;
    std::condition_variable_any m_added;
    std::vector<pid_t> m_pids;
    std::jthread m_thread; // last: stopped and joined before the rest goes
};

DetachedChildren& detachedChildren()
{
    static DetachedChildren children;
    return children;
}

} // namespace

void reapWhenEnded(pid_t pid)
{
    if (pid > 0)
        detachedChildren().add(pid);
}

ChildProcess::ChildProcess(ProgramCall call)
    : m_call(std::move(call))
    , m_name(m_call.program)
{
}

ChildProcess& ChildProcess::setName(const QString& name)
{
    m_name = name;
    return *this;
}

ChildProcess::~ChildProcess() = default;

ChildProcess& ChildProcess::setInput(Streams streams)
{
    m_input = streams;
    return *this;
}

ChildProcess& ChildProcess::setOutput(Streams streams, qsizetype captureLimit)
{
    m_output = streams;
    m_captureLimit = captureLimit;
    return *this;
}

ChildProcess& ChildProcess::setWorkingDirectory(const QString& folder)
{
    m_workingDirectory = encodeFsName(folder);
    return *this;
}

ChildProcess& ChildProcess::setGroup(SpawnOptions::Group group)
{
    m_group = group;
    return *this;
}

ChildProcess& ChildProcess::setDefaultSignals(std::vector<int> signalNumbers)
{
    m_defaultSignals = std::move(signalNumbers);
    return *this;
}

ChildProcess& ChildProcess::giveDescriptor(int parentFd, int childFd)
{
    m_descriptors.emplace_back(parentFd, childFd);
    return *this;
}

Failure ChildProcess::notStarted(const QString& what, int error)
{
    return Failure { FailureKind::NotStarted,
        what + QStringLiteral(" could not be started: ") + QString::fromLocal8Bit(startFailureReason(error)) };
}

Result<pid_t> ChildProcess::spawn(SpawnOptions options)
{
    if (m_input == Streams::Null)
        options.input = SpawnOptions::kNullStream;
    if (m_output == Streams::Null) {
        options.output = SpawnOptions::kNullStream;
        options.error = SpawnOptions::kNullStream;
    }
    options.descriptors = m_descriptors;
    options.defaultSignals = m_defaultSignals;
    options.searchPath = true;
    if (!m_workingDirectory.isEmpty())
        options.workingDirectory = m_workingDirectory.constData();

    // A relative path would otherwise be looked for from the child's working folder.
    QString program = m_call.program;
    if (program.contains(QLatin1Char('/')) && !program.startsWith(QLatin1Char('/')))
        program = QFileInfo(program).absoluteFilePath();
    QByteArrayList words { encodeFsName(program) };
    for (const QString& argument : m_call.arguments)
        words.append(encodeFsName(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    QByteArrayList variables;
    std::vector<char*> environment;
    if (!m_call.environment.isEmpty()) {
        QByteArrayList added;
        for (const QString& variable : m_call.environment)
            added.append(encodeFsName(variable));
        const auto nameOf = [](const QByteArray& variable) { return variable.left(variable.indexOf('=') + 1); };
        for (char** inherited = environ; *inherited; ++inherited) {
            const QByteArray variable(*inherited);
            const bool replaced = std::any_of(
                added.cbegin(), added.cend(), [&](const QByteArray& own) { return nameOf(own) == nameOf(variable); });
            if (!replaced)
                variables.append(variable);
        }
        variables += added;
        for (QByteArray& variable : variables)
            environment.push_back(variable.data());
        environment.push_back(nullptr);
        options.environment = environment.data();
    }

    pid_t pid = 0;
    if (const int error = spawnChild(pid, argv.data(), options); error != 0)
        return failure(notStarted(m_name, error));
    m_pid = pid;
    m_leadsGroup = options.group != SpawnOptions::Group::Parent;
    return pid;
}

Result<pid_t> ChildProcess::start()
{
    SpawnOptions options;
    options.group = m_group;
    return spawn(options);
}

Result<> ChildProcess::startDetached()
{
    SpawnOptions options;
    options.group = SpawnOptions::Group::Session;
    const Result<pid_t> started = spawn(options);
    if (!started)
        return failure(started.error());
    m_pid = 0;
    // Not a double fork: the child must lead its own session, and posix_spawn copies nothing
    // of this process.
    reapWhenEnded(*started);
    return {};
}

ProcessEnd ProcessEnd::fromWaitStatus(int waitStatus)
{
    ProcessEnd end;
    if (waitStatus == -1)
        end.error = ECHILD;
    else if (WIFSIGNALED(waitStatus))
        end.signal = WTERMSIG(waitStatus);
    else
        end.code = WEXITSTATUS(waitStatus);
    return end;
}

namespace {

// Reads what fd holds now, handing each whole line on; at its end, closes it and sets it to -1.
void readLines(int& fd, QByteArray& pending, const ChildProcess::Watch& watch)
{
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            pending.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        for (qsizetype newline = pending.indexOf('\n'); newline >= 0; newline = pending.indexOf('\n')) {
            if (watch.line)
                watch.line(pending.left(newline));
            pending.remove(0, newline + 1);
        }
        if (got < 0 && errno == EAGAIN)
            return;
        ::close(fd);
        fd = -1;
        if (watch.closed)
            watch.closed();
        return;
    }
}

} // namespace

// What the one wait loop does while a started child runs, for watch() and run() alike.
struct ChildProcess::Loop {
    // A descriptor the child writes to, non-blocking. read takes what it holds now, and at its end
    // closes it and sets it to -1; closed tells when it is closed here instead, after the child
    // ended (what it left behind may hold it open, and is not waited for).
    struct Reader {
        int fd = -1;
        std::function<void(int& fd)> read;
        std::function<void()> closed = {};
    };
    std::vector<Reader> readers;
    std::function<void()> tick = {};
    // Once it returns true, the child is stopped: KILL to its group at once when killAtOnce,
    // else TERM and KILL after graceMs.
    std::function<bool()> stop = {};
    bool killAtOnce = false;
    std::function<bool()> release = {};
    // The pause between looks starts at firstPollMs and doubles up to pollMs.
    int firstPollMs = 200;
    int pollMs = 200;
    int graceMs = 2000;
    // How many times the readers are read once the child has ended.
    int drainRounds = 1;
};

struct ChildProcess::LoopEnd {
    std::optional<int> status; // the wait status; nothing when the child was released
    bool stopped = false;
};

ChildProcess::LoopEnd ChildProcess::waitWhile(Loop& loop)
{
    const pid_t pid = m_pid;
    const pid_t group = m_leadsGroup ? -pid : pid;
    // With nothing to read and nothing to look at, the wait blocks in the kernel.
    const bool looks = loop.tick || loop.stop || loop.release;
    std::vector<pollfd> polled;
    polled.reserve(loop.readers.size());
    const auto readAll = [&loop] {
        for (Loop::Reader& reader : loop.readers) {
            if (reader.fd >= 0)
                reader.read(reader.fd);
        }
    };
    QElapsedTimer clock;
    clock.start();
    bool stopping = false;
    qint64 killAtMs = -1;
    int slice = loop.firstPollMs;
    std::optional<int> status;
    for (;;) {
        polled.clear();
        for (const Loop::Reader& reader : loop.readers) {
            if (reader.fd >= 0)
                polled.push_back({ reader.fd, POLLIN, 0 });
        }
        if (!polled.empty()) {
            (void)::poll(polled.data(), polled.size(), killAtMs >= 0 ? std::min(slice, 50) : slice);
            readAll();
        }
        if (!stopping && loop.stop && loop.stop()) {
            stopping = true;
            ::kill(group, loop.killAtOnce ? SIGKILL : SIGTERM);
            if (!loop.killAtOnce)
                killAtMs = clock.elapsed() + loop.graceMs;
        }
        if (killAtMs >= 0 && clock.elapsed() >= killAtMs) {
            ::kill(group, SIGKILL);
            killAtMs = -1;
        }
        if (loop.tick)
            loop.tick();
        if ((status = waitFor(0)))
            break;
        if (polled.empty()) {
            if (!stopping && loop.release && loop.release()) {
                reapWhenEnded(pid);
                m_pid = 0;
                return {};
            }
            // Nothing to read: a pause, then a look again.
            if ((status = waitFor(!looks ? -1 : killAtMs >= 0 ? 50 : slice)))
                break;
        }
        slice = std::min(slice * 2, loop.pollMs);
    }
    for (int round = 0; round < loop.drainRounds; ++round)
        readAll();
    for (Loop::Reader& reader : loop.readers) {
        if (reader.fd >= 0) {
            ::close(reader.fd);
            reader.fd = -1;
            if (reader.closed)
                reader.closed();
        }
    }
    // The child is gone; what it started may not be, if it ignored the TERM.
    if (stopping && group < 0)
        ::kill(group, SIGKILL);
    return { status, stopping };
}

std::optional<ProcessEnd> ChildProcess::watch(const Watch& watch)
{
    if (m_pid <= 0) {
        if (watch.fd >= 0)
            ::close(watch.fd);
        return ProcessEnd { 0, 0, ECHILD };
    }
    Loop loop;
    QByteArray pending;
    if (watch.fd >= 0) {
        ::fcntl(watch.fd, F_SETFL, ::fcntl(watch.fd, F_GETFL) | O_NONBLOCK);
        loop.readers.push_back({ watch.fd, [&](int& fd) { readLines(fd, pending, watch); }, watch.closed });
    }
    loop.tick = watch.tick;
    loop.stop = watch.stop;
    loop.release = watch.release;
    loop.firstPollMs = loop.pollMs = watch.pollMs;
    loop.graceMs = watch.graceMs;
    const LoopEnd end = waitWhile(loop);
    if (!end.status)
        return std::nullopt;
    return ProcessEnd::fromWaitStatus(*end.status);
}

ProcessEnd ChildProcess::stopGroup(int graceMs)
{
    Watch stop;
    stop.stop = [] { return true; };
    stop.graceMs = graceMs;
    stop.pollMs = 50;
    return *this->watch(stop);
}

// A negative timeout blocks in waitpid; otherwise the child is polled, with sleeps of 1, 2, 4, 8,
// 16 and then 20 ms, each cut to the time left. A timeout of 0 checks without sleeping. When the
// child cannot be waited for, the result is -1, which run() tells apart from a real status.
std::optional<int> ChildProcess::waitFor(int timeoutMs)
{
    if (m_pid <= 0)
        return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    int pause = 1;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (ended == m_pid || (ended < 0 && errno != EINTR)) {
            m_pid = 0;
            return ended < 0 ? -1 : status;
        }
        if (ended < 0)
            continue;
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0)
            return std::nullopt;
        pauseMs(static_cast<int>(std::min<qint64>(pause, left)));
        pause = std::min(pause * 2, 20);
    }
}

Result<CapturedRun> ChildProcess::run(int timeoutMs)
{
    SpawnOptions options;
    options.group = m_group == SpawnOptions::Group::Parent && timeoutMs >= 0 ? SpawnOptions::Group::Own : m_group;
    int out[2] = { -1, -1 };
    int err[2] = { -1, -1 };
    const bool capture = m_output == Streams::Capture;
    if (capture) {
        int error = platform::makeCloseOnExecPipe(out);
        if (error == 0 && (error = platform::makeCloseOnExecPipe(err)) != 0) {
            ::close(out[0]);
            ::close(out[1]);
        }
        if (error != 0)
            return failure(notStarted(m_name, error));
        options.output = out[1];
        options.error = err[1];
    }
    const Result<pid_t> started = spawn(options);
    if (capture) {
        ::close(out[1]);
        ::close(err[1]);
        for (int fd : { out[0], err[0] }) {
            if (!started)
                ::close(fd);
            else
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    if (!started)
        return failure(started.error());

    CapturedRun result;
    Loop loop;
    if (capture) {
        loop.readers.push_back({ out[0], [&](int& fd) { readAvailable(fd, result.out, m_captureLimit); } });
        loop.readers.push_back({ err[0], [&](int& fd) { readAvailable(fd, result.err, m_captureLimit); } });
    }
    // Short runs are the most of them: first looks come soon.
    loop.firstPollMs = 1;
    loop.pollMs = 20;
    // Whatever it printed before it ended, in a few reads.
    loop.drainRounds = 4;
    QElapsedTimer clock;
    clock.start();
    if (timeoutMs >= 0) {
        // Its group, so that what it started (a wineserver, a shell's children) goes too.
        loop.stop = [&] { return clock.elapsed() >= timeoutMs; };
        loop.killAtOnce = true;
    }
    const LoopEnd end = waitWhile(loop);
    const std::optional<int> status = end.status;
    if (end.stopped)
        return failure(FailureKind::Io, m_name + QStringLiteral(" did not finish in time"));
    if (*status == -1)
        return failure(FailureKind::Io, QStringLiteral("lost track of ") + m_name);
    if (WIFSIGNALED(*status))
        return failure(FailureKind::Io, m_name + QStringLiteral(" crashed"));
    result.code = WEXITSTATUS(*status);
    return result;
}

} // namespace tolvan
