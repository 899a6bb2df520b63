/*
 * Starts a program with fork and execve and collects what it prints. Arguments, environment and
 * directory name are built before the fork, which leaves the child only plain system calls. The
 * parent reads both pipes in one poll loop, which also sends the wanted signal once its file is
 * there. The loop ends when both pipes are at end of file or time runs out, and then the child is
 * reaped.
 */
#include "clirun.h"

#include <QDeadlineTimer>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace tolvan::test {

CliRun runTolvanpack(const QByteArray& program, const QByteArrayList& arguments, const QString& home,
    const QString& workingDirectory, int timeoutMs, const QString& signalWhenExists, int signalNumber)
{
    CliRun result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0 || ::pipe(errPipe) != 0)
        return result;
    // Only the child's copies on 1 and 2 are to stay open in the programs it starts.
    for (const int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1] })
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    std::vector<QByteArray> storage { program };
    for (const QByteArray& argument : arguments)
        storage.push_back(argument);
    // These pointers lead into storage, which must stay unchanged until execve has read them.
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    QByteArray homeVariable = "HOME=" + QFile::encodeName(home);
    char path[] = "PATH=/usr/bin:/bin";
    char lang[] = "LANG=C.UTF-8";
    char* envp[] = { homeVariable.data(), path, lang, nullptr };
    const QByteArray directory = QFile::encodeName(workingDirectory);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        if (::chdir(directory.constData()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp);
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    QByteArray err;
    QDeadlineTimer deadline(timeoutMs);
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    // Pipes not yet at end of file. A process the program left behind can hold one open after the
    // program itself has ended.
    int open = 2;
    const QByteArray signalFile = QFile::encodeName(signalWhenExists);
    bool signalled = signalNumber == 0;
    while (open > 0 && !deadline.hasExpired()) {
        if (!signalled && ::access(signalFile.constData(), F_OK) == 0) {
            ::kill(pid, signalNumber);
            signalled = true;
        }
        // Quick looks while a signal waits for its moment: a command may pass it in a tenth of a
        // second.
        if (::poll(fds, 2, signalled ? 100 : 2) <= 0)
            continue;
        for (pollfd& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[65536];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd.fd);
                // poll skips a negative descriptor, and so does the closing loop below.
                fd.fd = -1;
                --open;
            } else {
                (fd.fd == fds[0].fd ? result.rawOut : err).append(buffer, n);
            }
        }
    }
    for (pollfd& fd : fds) {
        if (fd.fd >= 0)
            ::close(fd.fd);
    }
    // Time ran out: without the kill, waitpid would block for as long as the program runs.
    if (open > 0)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Even a program that exited with 0 gives -1 if a pipe was still open at the deadline.
    result.code = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = QString::fromUtf8(result.rawOut);
    result.err = QString::fromUtf8(err);
    return result;
}

} // namespace tolvan::test
