#include "bundle.h"

#include "packer/bundleformat.h"
#include "packer/bundlereader.h"

#include "base/bundlelayout.h"
#include "base/fsname.h"
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan {

Bundle::Bundle(const QString& root)
    : m_root(withoutTrailingSlash(root))
{
}

QString Bundle::name() const
{
    return suggestedAppName(m_root.mid(m_root.lastIndexOf(QLatin1Char('/')) + 1));
}

QString Bundle::infoPlist() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kInfoPlistInBundle);
}

QString Bundle::executables() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kExecutablesInBundle);
}

QString Bundle::resources() const
{
    return m_root + QStringLiteral("/Contents/Resources");
}

QString Bundle::marker() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kMarkerInBundle);
}

bool Bundle::isOurs() const
{
    int at = ::open(encodeFsName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    const bool marked = ::fstatat(at, "tolvan.marker", &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
    ::close(at);
    return marked;
}

QString Bundle::executableName() const
{
    return bundleExecutableNameAt(m_root);
}

BundleInfo Bundle::read() const
{
    return readBundle(m_root);
}

} // namespace tolvan
