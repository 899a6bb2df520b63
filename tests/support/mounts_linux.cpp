/*
 * Mounts a tmpfs in the constructor and detaches it in the destructor. m_mounted is set only after
 * mount() succeeds, and both setReadOnly() and the destructor do nothing without it.
 */
#include "mounts.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

namespace tolvan::test {

ScopedTmpfs::ScopedTmpfs(const QString& path, qint64 sizeBytes)
    : m_path(path)
    , m_size(sizeBytes)
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("mounting a tmpfs needs root");
        return;
    }
    QDir().mkpath(path);
    const QByteArray options = "size=" + QByteArray::number(sizeBytes) + ",mode=0755";
    if (::mount("tmpfs", QFile::encodeName(path).constData(), "tmpfs", 0, options.constData()) != 0) {
        m_error = QStringLiteral("mount tmpfs failed: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_mounted = true;
}

ScopedTmpfs::~ScopedTmpfs()
{
    // MNT_DETACH takes the mount out of the tree even while a file in it is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
}

bool ScopedTmpfs::setReadOnly(bool readOnly)
{
    if (!m_mounted)
        return false;
    const QByteArray options = "size=" + QByteArray::number(m_size) + ",mode=0755";
    // Changes the existing mount instead of adding another; without MS_RDONLY it becomes writable
    // again.
    unsigned long flags = MS_REMOUNT;
    if (readOnly)
        flags |= MS_RDONLY;
    return ::mount("tmpfs", QFile::encodeName(m_path).constData(), "tmpfs", flags, options.constData()) == 0;
}

} // namespace tolvan::test
