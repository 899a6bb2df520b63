// macOS side of pipes.h: pipe(2) and fcntl(2), as Darwin has no pipe2.

#include "pipes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tolvan::platform {

namespace {

int failAndClose(int fds[2])
{
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    fds[0] = fds[1] = -1;
    return error;
}

} // namespace

int makeCloseOnExecPipe(int fds[2])
{
    // The flag is set right after, which leaves a moment in which another thread's posix_spawn
    // could inherit the ends (fork and spawn in this program are rare and never race a
    // download's start).
    if (::pipe(fds) != 0)
        return errno;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0)
            return failAndClose(fds);
    }
    return 0;
}

int makeSignalPipe(int fds[2])
{
    if (const int error = makeCloseOnExecPipe(fds); error != 0)
        return error;
    for (int i = 0; i < 2; ++i) {
        if (::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK) != 0)
            return failAndClose(fds);
    }
    return 0;
}

} // namespace tolvan::platform
