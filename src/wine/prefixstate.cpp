/*
 * Judges a Wine prefix purely by what is on disk and whether its server's socket answers, then
 * uses both answers to decide if a leftover can go to the trash. Nothing is cached, so each call
 * sees the current state.
 */
#include "prefixstate.h"

#include "base/fsname.h"
#include "base/trash.h"

#include <QDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace tolvan {

namespace {

// Follows symbolic links; a path that cannot be examined counts as no folder.
bool isFolder(const QString& path)
{
    struct stat info { };
    return ::stat(encodeFsName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

bool wineServerRunsIn(const QString& prefix)
{
    struct stat info { };
    if (::stat(encodeFsName(prefix).constData(), &info) != 0)
        return false;
    // Wine names its server's folder after the prefix's device and inode, in hex.
    char socketPath[sizeof(sockaddr_un::sun_path)] = {};
    // For user 1000, device 0x802 and inode 255 this gives /tmp/.wine-1000/server-802-ff/socket.
    const int length
        = std::snprintf(socketPath, sizeof socketPath, "/tmp/.wine-%u/server-%llx-%llx/socket", unsigned(::getuid()),
            static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
    // snprintf returns the length it wanted, so a cut-off path shows up here instead of naming
    // another socket. It also guarantees room for the terminating null copied below.
    if (length <= 0 || size_t(length) >= sizeof socketPath)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // Closed at once: no child started meanwhile on another thread keeps it for long.
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath, size_t(length) + 1);
    // A socket file can outlive its server, so only an accepted connection counts as running.
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

bool isHalfMadePrefix(const QString& prefix)
{
    struct stat info { };
    // lstat does not follow links, so a prefix that is itself a symbolic link is never called
    // half-made.
    if (::lstat(encodeFsName(prefix).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // An empty folder is not half-made; hidden entries count as content.
    if (QDir(prefix).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
        return false;
    // Either system.reg or a system32 folder is enough to spare the prefix.
    if (::lstat(encodeFsName(prefix + QStringLiteral("/system.reg")).constData(), &info) == 0)
        return false;
    return !isFolder(prefix + QStringLiteral("/drive_c/windows/system32"));
}

// Returns true once moved, false when the prefix was left alone, and a failure only when the move
// itself failed.
Result<bool> discardHalfMadePrefix(const Paths& paths, const QString& prefix)
{
    if (!isHalfMadePrefix(prefix) || wineServerRunsIn(prefix))
        return false;
    if (Result<> moved = moveToTrash(paths, prefix); !moved)
        return failure(moved.error().kind,
            QStringLiteral("the unfinished Wine prefix ") + prefix
                + QStringLiteral(" could not be moved to the trash (") + moved.error().reason + QLatin1Char(')'));
    return true;
}

} // namespace tolvan
