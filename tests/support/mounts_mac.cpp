// macOS has no tmpfs, and mounting a RAM disk (hdiutil, diskutil) needs more than a test should
// do; the tests that need a small or read-only file system skip there, as they do on Linux
// without root.

#include "mounts.h"

namespace tolvan::test {

ScopedTmpfs::ScopedTmpfs(const QString& path, qint64 sizeBytes)
    : m_path(path)
    , m_size(sizeBytes)
{
    m_error = QStringLiteral("there is no tmpfs on macOS");
}

ScopedTmpfs::~ScopedTmpfs() = default;

bool ScopedTmpfs::setReadOnly(bool)
{
    return false;
}

} // namespace tolvan::test
