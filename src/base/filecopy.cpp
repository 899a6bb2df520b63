#include "filecopy.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace tolvan {

namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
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

int copyBytesPlain(int in, int out)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        const char* p = buffer.data();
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
    }
}

// Returns 0 on success, or the errno of the failure.
int copyFileContents(int in, int out, off_t size)
{
#ifdef __linux__
    if (::ioctl(out, FICLONE, in) == 0)
        return 0;

    off_t copied = 0;
    bool kernelCopyWorks = true;
    while (copied < size) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr,
                                            static_cast<size_t>(std::min<off_t>(size - copied, off_t{1} << 30)), 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Not offered between these two files: fall back to a plain copy from where we are.
            if ((errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copied == 0) {
                kernelCopyWorks = false;
                break;
            }
            return errno;
        }
        if (n == 0)
            break;  // the file shrank while we copied; keep what there is
        copied += n;
    }
    if (kernelCopyWorks) {
        // The file may have grown after fstat; take the rest the ordinary way.
        return copyBytesPlain(in, out);
    }
#else
    (void)size;
#endif
    return copyBytesPlain(in, out);
}

int copyRegularFile(const QByteArray& source, const QByteArray& destination, const struct stat& info, int sourceFd)
{
    Fd out(::open(destination.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777));
    if (out.get() < 0)
        return errno;
    int error = copyFileContents(sourceFd, out.get(), info.st_size);
    if (error == 0 && ::fchmod(out.get(), info.st_mode & 07777) != 0)
        error = errno;
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(destination.constData());
    (void)source;
    return error;
}

int copyPath(const QByteArray& source, const QByteArray& destination);

int copyFolder(const QByteArray& source, const QByteArray& destination, const struct stat& info)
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
    return error;
}

int copyPath(const QByteArray& source, const QByteArray& destination)
{
    struct stat info {};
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
    Fd in(::open(source.constData(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    return copyRegularFile(source, destination, info, in.get());
}

}  // namespace

Result<> copyItem(const QString& source, const QString& destination)
{
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(destination);

    // The top item follows a symbolic link, as choosing a file through a link would.
    struct stat info {};
    if (::stat(from.constData(), &info) != 0)
        return failure(errno == ENOENT ? Failure{FailureKind::Missing, QStringLiteral("the executable is gone")}
                                       : fileFailure(errno));

    int error = 0;
    if (S_ISDIR(info.st_mode)) {
        error = copyFolder(from, to, info);
        if (error != 0) {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(to.toStdString()), ignored);
        }
    } else {
        Fd in(::open(from.constData(), O_RDONLY | O_CLOEXEC));
        if (in.get() < 0)
            return failure(fileFailure(errno));
        error = copyRegularFile(from, to, info, in.get());
    }
    if (error != 0)
        return failure(fileFailure(error));
    return {};
}

}  // namespace tolvan
