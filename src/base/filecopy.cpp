#include "filecopy.h"

#include "fileops.h"
#include "fsname.h"
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tolvan {

namespace {

class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Opens a file for reading without waiting on it: a FIFO would block open() until a writer came.
// Fails with EINVAL (refused) for anything that turns out not to be a regular file.
int openRegular(const QByteArray& path, struct stat& info, int& fd)
{
    fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        fd = -1;
        return error;
    }
    // O_NONBLOCK is left on: a regular file never blocks, so it changes nothing for the copy,
    // and taking it off cost two calls for each of a folder's thousands of files.
    return 0;
}

// Returns 0 on success, or the errno of the failure (ECANCELED when cancelled).
class Copier {
public:
    explicit Copier(const CopyControl& control)
        : m_control(control)
        , m_umask(platform::processUmask())
    {
    }

    // Where the top folder's path ends in the paths below it, for their names relative to it.
    void setTop(const QByteArray& folder) { m_topLength = folder.size(); }
    // The entry a failure happened on, relative to the top folder's parent; empty when none.
    const QByteArray& failedAt() const { return m_failedAt; }

    int copyPath(const QByteArray& source, const QByteArray& destination);
    int copyFolder(const QByteArray& source, const QByteArray& destination, const struct stat& info);
    int copyRegularFile(const QByteArray& destination, const struct stat& info, int sourceFd);

private:
    bool cancelled() const { return m_control.cancelled && m_control.cancelled->load(std::memory_order_relaxed); }
    void tell(qint64 bytes) const
    {
        if (m_control.copied && bytes > 0)
            m_control.copied(bytes);
    }
    int copyEntry(const QByteArray& source, const QByteArray& destination);
    int copyLink(const QByteArray& source, const QByteArray& destination);
    int copyBytesPlain(int in, int out, bool sparse);
    int copyFileContents(int in, int out, const struct stat& info);
    // What cp gives a copy: the read, write and execute bits less the umask; never setuid,
    // setgid or sticky, which would run as, or belong to, the user who packs.
    mode_t permissionsOf(const struct stat& info) const { return info.st_mode & 0777 & ~m_umask; }

    const CopyControl& m_control;
    const mode_t m_umask;
    qsizetype m_topLength = -1;
    QByteArray m_failedAt;
    // Made once for the whole copy, and only when a file needs it: the in-kernel copy usually
    // leaves nothing to read, and a fresh zeroed megabyte for each of 10,000 small files cost
    // more than copying them.
    std::unique_ptr<char[]> m_buffer;
};

bool allZero(const char* bytes, ssize_t size)
{
    return size > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, static_cast<size_t>(size - 1)) == 0;
}

int Copier::copyBytesPlain(int in, int out, bool sparse)
{
    constexpr size_t kBufferSize = size_t { 1 } << 20;
    for (;;) {
        if (cancelled())
            return ECANCELED;
        // Where the in-kernel copy took the file, this read finds its end at once and needs no
        // buffer; a file that grew after it was measured, or one the kernel would not copy, gets
        // one.
        char probe[1];
        char* const into = m_buffer ? m_buffer.get() : probe;
        const ssize_t n = ::read(in, into, m_buffer ? kBufferSize : sizeof probe);
        if (n == 0) {
            // A hole at the end was skipped: the length makes it.
            const off_t end = sparse ? ::lseek(out, 0, SEEK_CUR) : -1;
            return end > 0 && ::ftruncate(out, end) != 0 ? errno : 0;
        }
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const char* p = into;
        ssize_t left = n;
        // A file with holes read plainly: what reads as zeros stays a hole.
        if (sparse && allZero(into, n) && ::lseek(out, n, SEEK_CUR) >= 0)
            left = 0;
        while (left > 0) {
            const ssize_t w = ::write(out, p, static_cast<size_t>(left));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            p += w;
            left -= w;
        }
        tell(n);
        if (!m_buffer)
            m_buffer.reset(new char[kBufferSize]);
    }
}

int Copier::copyFileContents(int in, int out, const struct stat& info)
{
    const off_t size = info.st_size;
    platform::CopyHooks hooks;
    hooks.cancelled = [this] { return cancelled(); };
    hooks.copied = [this](qint64 bytes) { tell(bytes); };
    bool finished = false;
    if (const int error = platform::copyOpenFile(in, out, size, hooks, finished); error != 0 || finished)
        return error;
    return copyBytesPlain(in, out, info.st_blocks * 512 < info.st_size);
}

int Copier::copyRegularFile(const QByteArray& destination, const struct stat& info, int sourceFd)
{
    // Where the system clones by name (APFS), the clone is the whole copy: no byte is read.
    if (platform::cloneNewFile(sourceFd, destination) == 0) {
        // The clone keeps the source's mode (less setuid and setgid), not the umask.
        int error = ::chmod(destination.constData(), permissionsOf(info)) == 0 ? 0 : errno;
        if (error == 0 && m_control.durable) {
            Fd made(::open(destination.constData(), O_RDONLY | O_CLOEXEC));
            error = made.get() < 0 ? errno : platform::flushToDisk(made.get());
        }
        if (error != 0) {
            ::unlink(destination.constData());
            return error;
        }
        tell(info.st_size);
        return 0;
    }
    // Made private and given its mode once written: a file being written is nobody else's to read.
    Fd out(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR));
    if (out.get() < 0)
        return errno;
    int error = copyFileContents(sourceFd, out.get(), info);
    if (error == 0 && ::fchmod(out.get(), permissionsOf(info)) != 0)
        error = errno;
    if (error == 0 && m_control.durable)
        error = platform::flushToDisk(out.get());
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(destination.constData());
    return error;
}

int Copier::copyFolder(const QByteArray& source, const QByteArray& destination, const struct stat& info)
{
    // Ours to fill first; its own mode once it is full, which may take our write access away.
    if (::mkdir(destination.constData(), S_IRWXU) != 0)
        return errno;
    DIR* dir = ::opendir(source.constData());
    if (!dir)
        return errno;
    int error = 0;
    while (error == 0) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        error = copyPath(source + '/' + name, destination + '/' + name);
    }
    ::closedir(dir);
    if (error == 0 && ::chmod(destination.constData(), permissionsOf(info)) != 0)
        error = errno;
    if (error == 0 && m_control.durable) {
        Fd folder(::open(destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        error = folder.get() < 0 ? errno : platform::flushToDisk(folder.get());
    }
    return error;
}

int Copier::copyPath(const QByteArray& source, const QByteArray& destination)
{
    const int error = copyEntry(source, destination);
    // The innermost entry is the one to name; cancelling and a full disk are about no file.
    if (error != 0 && error != ECANCELED && error != ENOSPC && error != EDQUOT && m_failedAt.isEmpty()
        && m_topLength >= 0) {
        const qsizetype parent = source.lastIndexOf('/', m_topLength - 1);
        m_failedAt = source.mid(parent + 1);
    }
    return error;
}

int Copier::copyLink(const QByteArray& source, const QByteArray& destination)
{
    const QByteArray relative = m_topLength >= 0 ? source.mid(m_topLength + 1) : QByteArray();
    const auto special = m_control.links.constFind(relative);
    if (special != m_control.links.cend() && special->isEmpty()) {
        // What the link leads to, copied as a file of its own; opening it follows the link.
        struct stat info { };
        int fd = -1;
        if (const int error = openRegular(source, info, fd); error != 0)
            return error;
        Fd in(fd);
        return copyRegularFile(destination, info, in.get());
    }
    if (special != m_control.links.cend())
        return ::symlink(special->constData(), destination.constData()) == 0 ? 0 : errno;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(source.constData(), target.data(), PATH_MAX);
    if (n < 0)
        return errno;
    target[static_cast<size_t>(n)] = '\0';
    return ::symlink(target.data(), destination.constData()) == 0 ? 0 : errno;
}

int Copier::copyEntry(const QByteArray& source, const QByteArray& destination)
{
    if (cancelled())
        return ECANCELED;
    struct stat info { };
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode))
        return copyLink(source, destination);
    if (S_ISDIR(info.st_mode))
        return copyFolder(source, destination, info);
    if (!S_ISREG(info.st_mode))
        return EINVAL;
    int fd = -1;
    if (const int error = openRegular(source, info, fd); error != 0)
        return error;
    Fd in(fd);
    return copyRegularFile(destination, info, in.get());
}

Failure copyFailure(int error, const QByteArray& failedAt)
{
    if (error == ECANCELED)
        return Failure { FailureKind::Interrupted, QStringLiteral("the pack was stopped") };
    const QString shown = decodeFsName(failedAt);
    if (error == EINVAL)
        return Failure { FailureKind::Refused,
            shown.isEmpty() ? QStringLiteral("it holds something that is not a file or a folder")
                            : shown + QStringLiteral(" is not a file or a folder") };
    const Failure failed = fileFailure(error);
    if (shown.isEmpty())
        return failed;
    return Failure { failed.kind, shown + QStringLiteral(": ") + failed.reason };
}

} // namespace

Result<> copyItem(const QString& source, const QString& destination, const CopyControl& control)
{
    const QByteArray from = encodeFsName(source);
    const QByteArray to = encodeFsName(destination);
    Copier copier(control);

    // The top item follows a symbolic link, as choosing a file through a link would.
    struct stat info { };
    if (::stat(from.constData(), &info) != 0)
        return failure(errno == ENOENT ? Failure { FailureKind::Missing, QStringLiteral("the executable is gone") }
                                       : fileFailure(errno));

    int error = 0;
    if (S_ISDIR(info.st_mode)) {
        copier.setTop(from);
        error = copier.copyFolder(from, to, info);
        if (error != 0)
            removeTree(destination);
    } else if (!S_ISREG(info.st_mode)) {
        return failure(FailureKind::Refused, QStringLiteral("it is not a file or a folder"));
    } else {
        int fd = -1;
        error = openRegular(from, info, fd);
        if (error == EINVAL)
            return failure(FailureKind::Refused, QStringLiteral("it is not a file or a folder"));
        if (error != 0)
            return failure(fileFailure(error));
        Fd in(fd);
        error = copier.copyRegularFile(to, info, in.get());
    }
    if (error != 0)
        return failure(copyFailure(error, copier.failedAt()));
    return {};
}

int syncPath(const QString& path)
{
    Fd fd(::open(encodeFsName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno;
    return platform::flushToDisk(fd.get());
}

} // namespace tolvan
