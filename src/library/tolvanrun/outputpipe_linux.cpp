// Linux: fcntl(2) F_SETPIPE_SZ and F_GETPIPE_SZ (man-pages, "Changing the capacity of a pipe").

#include "outputpipe.h"

#include <fcntl.h>

namespace tolvan::run {

std::size_t enlargeOutputPipe(int fd)
{
    // The kernel keeps the default (64 KiB) when it says no, beyond /proc/sys/fs/pipe-max-size.
    (void)::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t { 64 } << 10;
}

} // namespace tolvan::run
