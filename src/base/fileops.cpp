#include "fileops.h"

#include "fsname.h"

#include <QFile>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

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

void removeTree(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(toFsPath(path), ignored);
}

}  // namespace tolvan
