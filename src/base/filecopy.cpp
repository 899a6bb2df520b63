#include "filecopy.h"

#include "fileops.h"
#include "fsname.h"
#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Returns 0 on success, or the errno of the failure (ECANCELED when cancelled).
class Copier {
public:
    explicit Copier(const CopyControl& control)
        : m_control(control)
    {
    }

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
    int copyBytesPlain(int in, int out);
    int copyFileContents(int in, int out, off_t size);

    const CopyControl& m_control;
    // Made once for the whole copy, and only when a file needs it: the in-kernel copy usually
    // leaves nothing to read, and a fresh zeroed megabyte for each of 10,000 small files cost
    // more than copying them.
    std::unique_ptr<char[]> m_buffer;
};

int Copier::copyBytesPlain(int in, int out)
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
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const char* p = into;
        ssize_t left = n;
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

int Copier::copyFileContents(int in, int out, off_t size)
{
    platform::CopyHooks hooks;
    hooks.cancelled = [this] { return cancelled(); };
    hooks.copied = [this](qint64 bytes) { tell(bytes); };
    bool finished = false;
    if (const int error = platform::copyOpenFile(in, out, size, hooks, finished); error != 0 || finished)
        return error;
    return copyBytesPlain(in, out);
}

int Copier::copyRegularFile(const QByteArray& destination, const struct stat& info, int sourceFd)
{
    // Where the system clones by name (APFS), the clone is the whole copy: no byte is read.
    if (platform::cloneNewFile(sourceFd, destination) == 0) {
        // The clone drops setuid and setgid; the plain copy below keeps every permission bit.
        int error = ::chmod(destination.constData(), info.st_mode & 07777) == 0 ? 0 : errno;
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
    Fd out(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (out.get() < 0)
        return errno;
    int error = copyFileContents(sourceFd, out.get(), info.st_size);
    if (error == 0 && ::fchmod(out.get(), info.st_mode & 07777) != 0)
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
    if (::mkdir(destination.constData(), (info.st_mode & 07777) | S_IRWXU) != 0)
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
    if (error == 0)
        ::chmod(destination.constData(), info.st_mode & 07777);
    if (error == 0 && m_control.durable) {
        Fd folder(::open(destination.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        error = folder.get() < 0 ? errno : platform::flushToDisk(folder.get());
    }
    return error;
}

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

int Copier::copyPath(const QByteArray& source, const QByteArray& destination)
{
    if (cancelled())
        return ECANCELED;
    struct stat info { };
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    if (S_ISLNK(info.st_mode)) {
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(source.constData(), target.data(), PATH_MAX);
        if (n < 0)
            return errno;
        target[static_cast<size_t>(n)] = '\0';
        return ::symlink(target.data(), destination.constData()) == 0 ? 0 : errno;
    }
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

Failure copyFailure(int error)
{
    if (error == ECANCELED)
        return Failure { FailureKind::Interrupted, QStringLiteral("the pack was stopped") };
    if (error == EINVAL)
        return Failure { FailureKind::Refused, QStringLiteral("it holds something that is not a file or a folder") };
    return fileFailure(error);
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
        return failure(copyFailure(error));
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
