/*
 * Recognises a marked bundle by opening each folder relative to the one before, so a link at the
 * bundle or below it makes the answer no.
 */
#include "bundlelayout.h"

#include "fsname.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

bool isMarkedBundle(const QString& path)
{
    int at = ::open(encodeFsName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0)
        return false;
    for (const char* folder : { "Contents", "Resources" }) {
        const int next = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        if (next < 0)
            return false;
        at = next;
    }
    struct stat info { };
    // A link is described as itself here, so it fails the regular-file test.
    const bool marked = ::fstatat(at, "tolvan.marker", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    ::close(at);
    return marked;
}

} // namespace tolvan
