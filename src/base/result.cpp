#include "result.h"

#include <cerrno>
#include <cstring>

namespace tolvan {

QString describeFileError(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EACCES:
    case EPERM:
        return QStringLiteral("permission was denied");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case ENOENT:
        return QStringLiteral("a file or folder is missing");
    case ENAMETOOLONG:
        return QStringLiteral("the name is too long");
    case EIO:
        return QStringLiteral("the disk reported an input/output error");
    default:
        return QString::fromLocal8Bit(std::strerror(errnoValue)).toLower();
    }
}

FailureKind kindOfFileError(int errnoValue)
{
    switch (errnoValue) {
    case ENOSPC:
    case EDQUOT:
        return FailureKind::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return FailureKind::NotWritable;
    case ENOENT:
        return FailureKind::Missing;
    case ENAMETOOLONG:
        return FailureKind::NameTooLong;
    default:
        return FailureKind::Io;
    }
}

Failure fileFailure(int errnoValue)
{
    return Failure { kindOfFileError(errnoValue), describeFileError(errnoValue) };
}

Failure fileFailure(const QString& path, int errnoValue)
{
    return Failure { kindOfFileError(errnoValue), path + QStringLiteral(": ") + describeFileError(errnoValue) };
}

} // namespace tolvan
