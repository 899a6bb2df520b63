// Linux side of pipes.h: pipe2(2).

#include "pipes.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace tolvan::platform {

int makeSignalPipe(int fds[2])
{
    // Both flags at once: no other thread can fork between pipe() and fcntl() and leak the pipe.
    return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0 ? 0 : errno;
}

int makeCloseOnExecPipe(int fds[2])
{
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

} // namespace tolvan::platform
