#include "processrunner.h"

#include <QCoreApplication>
#include <QPointer>

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace tolvan {

Result<int> BashRunner::runBash(const QString& command)
{
    QByteArray program("/bin/bash");
    QByteArray dashC("-c");
    QByteArray text = command.toUtf8();
    char* argv[] = {program.data(), dashC.data(), text.data(), nullptr};

    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, program.constData(), nullptr, nullptr, argv, environ);
    if (m_onStart)
        m_onStart(error == 0);
    if (error != 0)
        return failure(FailureKind::NotStarted, QStringLiteral("bash could not be started: ") + describeFileError(error));

    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return failure(FailureKind::Io, QStringLiteral("lost track of bash: ") + describeFileError(errno));
    }
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return 128 + WTERMSIG(wstatus);
    return -1;
}

MainThreadPoster postToApplicationThread()
{
    return [](std::function<void()> job) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, std::move(job), Qt::QueuedConnection);
    };
}

BackgroundStarter startDetachedThread()
{
    return [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
}

}  // namespace tolvan
