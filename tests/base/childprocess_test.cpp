// How children are started: run to their end (output passed on, dropped or kept, within a time
// limit), detached in a session of their own, or handed over; how a failed start reads; and the
// signal pipe that the command line and the run helper share.

#include "base/childprocess.h"
#include "base/pipes.h"
#include "base/signalpipe.h"
#include "base/spawn.h"

#include "support/printers.h"
#include "support/testtree.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tolvan;
using namespace tolvan::test;

namespace {

ProgramCall bashCall(const QString& script, const QStringList& environment = {})
{
    return ProgramCall { QStringLiteral("/bin/bash"), { QStringLiteral("-c"), script }, environment };
}

// Polls for a file the child writes, as a child in a session of its own is not waited for.
bool waitForContent(const QString& path, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        if (!TestTree::readFile(path).isEmpty())
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

TEST(ChildProcess, RunKeepsBothStreamsApartWithTheExitStatus)
{
    TestTree tree;
    ChildProcess child(bashCall(QStringLiteral("printf out; printf err >&2; printf '%s' \"$ADDED|$HOME|$PWD\"; "
                                               "read -r line; printf '|%s' \"$line\"; exit 3"),
        { QStringLiteral("ADDED=a b"), QStringLiteral("HOME=/replaced") }));
    child.setInput(ChildProcess::Streams::Null)
        .setOutput(ChildProcess::Streams::Capture)
        .setWorkingDirectory(tree.base());
    const Result<CapturedRun> ran = child.run(10000);
    ASSERT_TRUE(ran) << ran.error().reason.toStdString();
    EXPECT_EQ(ran->code, 3);
    // An added variable replaces the inherited one of its name; input is empty, not the terminal.
    EXPECT_EQ(ran->out, QByteArray("outa b|/replaced|") + QFile::encodeName(tree.base()) + "|");
    EXPECT_EQ(ran->err, QByteArray("err"));
}

TEST(ChildProcess, KeepsNoMoreOutputThanItsLimitAndDoesNotStallTheChild)
{
    // Four megabytes through a 64 KiB pipe: the child finishes only when the rest is drained.
    ChildProcess child(bashCall(QStringLiteral("head -c 4194304 /dev/zero; echo done >&2")));
    child.setOutput(ChildProcess::Streams::Capture, 1000);
    const Result<CapturedRun> ran = child.run(20000);
    ASSERT_TRUE(ran) << ran.error().reason.toStdString();
    EXPECT_EQ(ran->code, 0);
    EXPECT_EQ(ran->out, QByteArray(1000, '\0'));
    EXPECT_EQ(ran->err, QByteArray("done\n"));
}

// A run ends with the child: what it left behind running may hold its output open, and is not
// waited for; what the child printed before it ended is kept whole.
TEST(ChildProcess, RunEndsWithTheChildWhatItLeftBehindHoldingItsOutput)
{
    for (const int timeoutMs : { -1, 10000 }) {
        SCOPED_TRACE(timeoutMs);
        ChildProcess child(bashCall(QStringLiteral("head -c 100000 /dev/zero; printf err >&2; sleep 3 & exit 4")));
        child.setOutput(ChildProcess::Streams::Capture);
        QElapsedTimer clock;
        clock.start();
        const Result<CapturedRun> ran = child.run(timeoutMs);
        ASSERT_TRUE(ran) << ran.error().reason.toStdString();
        EXPECT_LT(clock.elapsed(), 2500);
        EXPECT_EQ(ran->code, 4);
        EXPECT_EQ(ran->out, QByteArray(100000, '\0'));
        EXPECT_EQ(ran->err, QByteArray("err"));
    }
}

TEST(ChildProcess, ATimeLimitKillsWhatTheChildStartedToo)
{
    TestTree tree;
    const QString late = tree.base() + QStringLiteral("/late");
    // The subshell writes once the limit has passed, unless it was killed with its parent.
    ChildProcess child(
        bashCall(QStringLiteral("(sleep 1; echo late > '") + late + QStringLiteral("') & sleep 30"), {}));
    child.setName(QStringLiteral("the sleeper"));
    QElapsedTimer clock;
    clock.start();
    const Result<CapturedRun> ran = child.run(300);
    ASSERT_FALSE(ran);
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(ran.error().kind, FailureKind::Io);
    EXPECT_EQ(ran.error().reason, QStringLiteral("the sleeper did not finish in time"));
    QThread::msleep(1500);
    EXPECT_FALSE(QFile::exists(late)) << "the child's own child outlived the time limit";
}

TEST(ChildProcess, AChildEndedByASignalCrashed)
{
    const Result<CapturedRun> ran = ChildProcess(bashCall(QStringLiteral("kill -KILL $$"))).run(10000);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().reason, QStringLiteral("/bin/bash crashed"));
}

TEST(ChildProcess, DetachedRunsInASessionOfItsOwnAndLeavesNoZombie)
{
    TestTree tree;
    const QString report = tree.base() + QStringLiteral("/report");
    ChildProcess child(
        bashCall(QStringLiteral("echo \"$$ $(ps -o sid= -p $$ | tr -d ' ')\" > '") + report + QStringLiteral("'")));
    child.setOutput(ChildProcess::Streams::Null);
    ASSERT_TRUE(child.startDetached());
    ASSERT_TRUE(waitForContent(report));
    const QList<QByteArray> words = TestTree::readFile(report).trimmed().split(' ');
    ASSERT_EQ(words.size(), 2);
    const pid_t pid = static_cast<pid_t>(words.at(0).toLong());
    EXPECT_EQ(words.at(1).toLong(), pid) << "it leads a session of its own";
    EXPECT_NE(words.at(1).toLong(), static_cast<long>(::getsid(0)));
    // Once it has ended it is reaped: a zombie would still answer kill(pid, 0).
    QElapsedTimer clock;
    clock.start();
    while (::kill(pid, 0) == 0 && clock.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_NE(::kill(pid, 0), 0) << "a zombie is left";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}

TEST(ChildProcess, HandsADescriptorOverEvenUnderItsOwnNumber)
{
    // A close-on-exec descriptor given under the number it already has must still reach the
    // child, whatever the C library makes of a dup2 onto itself; and under another number.
    constexpr int kParentFd = 40;
    for (const int childFd : { kParentFd, kParentFd + 3 }) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::dup2(fds[1], kParentFd), kParentFd);
        ::fcntl(kParentFd, F_SETFD, FD_CLOEXEC);
        ::close(fds[1]);
        ChildProcess child(bashCall(QStringLiteral("echo through >&") + QString::number(childFd)));
        child.giveDescriptor(kParentFd, childFd);
        const Result<pid_t> pid = child.start();
        ::close(kParentFd);
        ASSERT_TRUE(pid) << pid.error().reason.toStdString();
        const std::optional<int> status = child.waitFor(10000);
        ASSERT_TRUE(status);
        char buffer[32] = {};
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        ::close(fds[0]);
        EXPECT_EQ(QByteArray(buffer, n > 0 ? static_cast<int>(n) : 0), QByteArray("through\n")) << "as fd " << childFd;
        EXPECT_EQ(shellStatus(*status), 0);
    }
}

TEST(ChildProcess, AFailedStartSaysWhatAndWhyInTheSameWordsEverywhere)
{
    TestTree tree;
    const QString notRunnable = TestTree::writeFile(tree.base() + QStringLiteral("/plain"), "#!/bin/sh\n", 0644);
    const QString folder = TestTree::makeDir(tree.base() + QStringLiteral("/folder"));
    struct Case {
        QString program;
        QString reason;
    };
    const Case cases[] = {
        { tree.base() + QStringLiteral("/missing"), QStringLiteral("the program is missing") },
        { QStringLiteral("tolvan-no-such-program-on-path"), QStringLiteral("the program is missing") },
        { notRunnable, QStringLiteral("permission was denied") },
        { folder, QStringLiteral("permission was denied") },
    };
    for (const Case& c : cases) {
        const QString expected = QStringLiteral("the thing could not be started: ") + c.reason;
        for (int way = 0; way < 3; ++way) {
            ChildProcess child(ProgramCall { c.program, {}, {} });
            child.setName(QStringLiteral("the thing"));
            std::optional<Failure> failed;
            if (way == 0) {
                if (const Result<CapturedRun> ran = child.run(5000); !ran)
                    failed = ran.error();
            } else if (way == 1) {
                if (const Result<> started = child.startDetached(); !started)
                    failed = started.error();
            } else if (const Result<pid_t> started = child.start(); !started) {
                failed = started.error();
            }
            ASSERT_TRUE(failed) << c.program.toStdString() << " way " << way;
            EXPECT_EQ(failed->kind, FailureKind::NotStarted);
            EXPECT_EQ(failed->reason, expected) << "way " << way;
        }
    }
}

TEST(StartFailureReason, PutsTheErrorsOfAStartIntoWords)
{
    const std::pair<int, const char*> cases[] = {
        { ENOENT, "the program is missing" },
        { ENOTDIR, "the program is missing" },
        { EACCES, "permission was denied" },
        { EPERM, "permission was denied" },
        { ENOEXEC, "it is not a program this system can run" },
        { E2BIG, "its arguments are too long" },
        { ETXTBSY, "the program is still being written" },
        { EAGAIN, "the system could not make another process" },
        { ENOMEM, "the system could not make another process" },
    };
    for (const auto& [error, words] : cases)
        EXPECT_EQ(startFailureReason(error), words) << std::strerror(error);
    // Anything else in the system's words, as part of a sentence.
    std::string other = std::strerror(ELOOP);
    other[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(other[0])));
    EXPECT_EQ(startFailureReason(ELOOP), other);
}

TEST(SignalPipe, DeliversEachSignalAsItCameAndGivesTheHandlersBack)
{
    {
        SignalPipe pipe;
        ASSERT_EQ(pipe.open({ SIGUSR1, SIGUSR2 }), 0);
        ASSERT_GE(pipe.readEnd(), 0);
        EXPECT_TRUE(pipe.take().empty());
        // One pipe per process: the handlers are the process's.
        SignalPipe second;
        EXPECT_EQ(second.open({ SIGUSR1 }), EBUSY);
        EXPECT_EQ(second.readEnd(), -1);

        ::raise(SIGUSR2);
        ::raise(SIGUSR1);
        ::raise(SIGUSR1);
        EXPECT_EQ(pipe.take(), (std::vector<int> { SIGUSR2, SIGUSR1, SIGUSR1 }));
        EXPECT_TRUE(pipe.take().empty()) << "taking does not block and takes each signal once";
        EXPECT_EQ(::fcntl(pipe.readEnd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "no child inherits it";
    }
    struct sigaction now { };
    ::sigaction(SIGUSR1, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    // And the next one may open.
    SignalPipe again;
    EXPECT_EQ(again.open({ SIGUSR1 }), 0);
}

namespace {

// A child started in a group of its own with fd 3 the write end of a pipe; the read end is
// returned in readEnd.
ChildProcess startWithChannel(const QString& script, int& readEnd, pid_t& pid)
{
    int channel[2] = { -1, -1 };
    EXPECT_EQ(platform::makeCloseOnExecPipe(channel), 0);
    ChildProcess child(bashCall(script));
    child.giveDescriptor(channel[1], 3).setGroup(SpawnOptions::Group::Own);
    const Result<pid_t> started = child.start();
    ::close(channel[1]);
    EXPECT_TRUE(started);
    pid = started.value_or(0);
    readEnd = channel[0];
    return child;
}

bool groupIsGone(pid_t group, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (::kill(-group, 0) == 0 && clock.elapsed() < timeoutMs)
        QThread::msleep(10);
    return ::kill(-group, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(ChildProcess, WatchHandsOnEachWholeLineAsItComesAndSaysWhenTheChannelCloses)
{
    int fd = -1;
    pid_t pid = 0;
    ChildProcess child = startWithChannel(
        QStringLiteral(
            "printf 'one\\ntwo\\nhal' >&3; sleep 0.3; printf 'f\\n\\nlast' >&3; exec 3>&-; sleep 0.2; exit 3"),
        fd, pid);
    QList<QByteArray> lines;
    int closed = 0;
    int ticks = 0;
    bool twoBeforeTheRest = false;
    ChildProcess::Watch watch;
    watch.fd = fd;
    watch.pollMs = 20;
    watch.line = [&](const QByteArray& line) {
        lines << line;
        if (line == "two")
            twoBeforeTheRest = lines.size() == 2;
    };
    watch.closed = [&] { ++closed; };
    watch.tick = [&] { ++ticks; };
    const std::optional<ProcessEnd> end = child.watch(watch);
    ASSERT_TRUE(end);
    EXPECT_EQ(*end, (ProcessEnd { 3, 0, 0 }));
    // A line without its newline at the end is no whole line.
    EXPECT_EQ(lines, (QList<QByteArray> { "one", "two", "half", "" }));
    EXPECT_TRUE(twoBeforeTheRest);
    EXPECT_EQ(closed, 1);
    EXPECT_GT(ticks, 3) << "ticks come while it runs";
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "it was reaped";
}

TEST(ChildProcess, HowAChildEndedIsKeptWhole)
{
    struct Case {
        const char* script;
        ProcessEnd end;
        int shellStatus;
    };
    const Case cases[] = {
        { "exit 0", { 0, 0, 0 }, 0 },
        { "exit 200", { 200, 0, 0 }, 200 },
        { "kill -TERM $$", { 0, SIGTERM, 0 }, 128 + SIGTERM },
        { "kill -KILL $$", { 0, SIGKILL, 0 }, 128 + SIGKILL },
    };
    for (const Case& c : cases) {
        ChildProcess child(bashCall(QString::fromLatin1(c.script)));
        ASSERT_TRUE(child.start());
        const std::optional<ProcessEnd> end = child.watch({});
        ASSERT_TRUE(end) << c.script;
        EXPECT_EQ(*end, c.end) << c.script;
        EXPECT_EQ(end->shellStatus(), c.shellStatus) << c.script;
        EXPECT_EQ(end->exited(), c.end.signal == 0) << c.script;
    }
    // One that is no child of ours any more: its wait failed, and that is said.
    ChildProcess gone(bashCall(QStringLiteral("exit 0")));
    const Result<pid_t> pid = gone.start();
    ASSERT_TRUE(pid);
    ASSERT_EQ(waitForChild(*pid), 0);
    const std::optional<ProcessEnd> lost = gone.watch({});
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->error, ECHILD);
    EXPECT_EQ(lost->shellStatus(), -1);
}

TEST(ChildProcess, AStopEndsTheWholeGroupAndWhatIgnoresTheTermIsKilledAfterTheGrace)
{
    struct Case {
        const char* name;
        const char* script;
        int signal; // what ends the child
        bool afterGrace;
    };
    const Case cases[] = {
        { "obeys", "sleep 30 & sleep 30 & wait", SIGTERM, false },
        { "ignores, its children too", "trap '' TERM; (trap '' TERM; sleep 30) & sleep 30; wait", SIGKILL, true },
    };
    for (const Case& c : cases) {
        int fd = -1;
        pid_t pid = 0;
        ChildProcess child = startWithChannel(QStringLiteral("%1; echo never >&3")
                                                  .arg(QString::fromLatin1(c.script))
                                                  .prepend(QStringLiteral("echo up >&3; ")),
            fd, pid);
        bool up = false;
        ChildProcess::Watch watch;
        watch.fd = fd;
        watch.pollMs = 20;
        watch.graceMs = 600;
        watch.line = [&](const QByteArray& line) { up = up || line == "up"; };
        watch.stop = [&] { return up; };
        QElapsedTimer clock;
        clock.start();
        const std::optional<ProcessEnd> end = child.watch(watch);
        const qint64 took = clock.elapsed();
        ASSERT_TRUE(end) << c.name;
        EXPECT_EQ(end->signal, c.signal) << c.name;
        if (c.afterGrace)
            EXPECT_GE(took, 550) << c.name;
        else
            EXPECT_LT(took, 550) << c.name;
        EXPECT_TRUE(groupIsGone(pid)) << c.name << ": a process of its group is left";
    }
}

TEST(ChildProcess, AReleasedChildRunsOnAndIsReapedWhenItEnds)
{
    int fd = -1;
    pid_t pid = 0;
    ChildProcess child = startWithChannel(QStringLiteral("echo done >&3; exec 3>&-; sleep 30"), fd, pid);
    bool closed = false;
    ChildProcess::Watch watch;
    watch.fd = fd;
    watch.pollMs = 20;
    watch.closed = [&] { closed = true; };
    // Asked for at once, but only taken once the channel is closed.
    watch.release = [] { return true; };
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(child.watch(watch).has_value());
    EXPECT_TRUE(closed);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(::kill(pid, 0), 0) << "it runs on";
    ASSERT_EQ(::kill(-pid, SIGKILL), 0);
    // Reaped by the one reaper: a zombie would still answer kill(pid, 0).
    clock.restart();
    while (::kill(pid, 0) == 0 && clock.elapsed() < 5000)
        QThread::msleep(20);
    EXPECT_NE(::kill(pid, 0), 0) << "a zombie is left";
}
