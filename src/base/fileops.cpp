#include "fileops.h"

#include "fsname.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

namespace {

std::filesystem::path toFsPath(const QString& path)
{
    return std::filesystem::path(encodeFsName(path).toStdString());
}

}  // namespace

bool pathExists(const QString& path)
{
    struct stat info {};
    return ::stat(encodeFsName(path).constData(), &info) == 0;
}

int makeDirectories(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(toFsPath(path), error);
    if (error)
        return error.value();
    struct stat info {};
    if (::stat(encodeFsName(path).constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

namespace {

int removeMakingWritable(const QByteArray& path)
{
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(info.st_mode))
        return ::unlink(path.constData()) == 0 || errno == ENOENT ? 0 : errno;
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(path.constData(), (info.st_mode & 07777) | S_IRWXU);
    int first = 0;
    if (DIR* dir = ::opendir(path.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArrayView name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const int error = removeMakingWritable(path + '/' + name.toByteArray());
            if (first == 0)
                first = error;
        }
        ::closedir(dir);
    } else {
        first = errno;
    }
    if (::rmdir(path.constData()) != 0 && errno != ENOENT && first == 0)
        first = errno;
    return first;
}

}  // namespace

int removeTreeMakingWritable(const QString& path)
{
    return removeMakingWritable(QFile::encodeName(path));
}

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(toFsPath(path), ignored);
}

}  // namespace tolvan
