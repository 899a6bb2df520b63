/*
 * Works out everything from the root path fixed at construction. The path methods only join
 * strings and succeed whether or not the bundle exists; the checks and the two readers go to the
 * disk on each call and cache nothing. The two checks treat links in opposite ways, so a bundle
 * can be listed and still not be ours.
 */
#include "bundle.h"

#include "packer/bundleformat.h"
#include "packer/bundlereader.h"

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
    // With no slash in the root, lastIndexOf() gives -1 and mid(0) keeps the whole string. Only
    // the last extension goes: "/a/My.Game.app" gives "My.Game".
    return suggestedAppName(m_root.mid(m_root.lastIndexOf(QLatin1Char('/')) + 1));
}

QString Bundle::contents() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kContentsPath);
}

QString Bundle::infoPlist() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kInfoPlistPath);
}

QString Bundle::executables() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kExecutablesPath);
}

QString Bundle::resources() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kResourcesPath);
}

QString Bundle::marker() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kMarkerPath);
}

QString Bundle::executable(const QString& name) const
{
    return executables() + QLatin1Char('/') + name;
}

QString Bundle::packedLauncher() const
{
    return m_root + QLatin1Char('/') + QLatin1String(kLauncherPath);
}

bool Bundle::isListed() const
{
    QByteArray scratch;
    return isListedAt(AT_FDCWD, encodeFsName(m_root), scratch);
}

bool Bundle::isListedAt(int folderFd, QByteArrayView entry, QByteArray& scratch)
{
    if (!entry.endsWith(".app"))
        return false;
    // The marker, then the launcher of older packers and of ours.
    static constexpr const char* kProbes[] = { kMarkerPath, kOlderLauncherPath, kLauncherPath };
    scratch.resize(0); // keeps its room
    scratch.append(entry.data(), entry.size());
    scratch += '/';
    const qsizetype prefixLength = scratch.size();
    for (const char* probe : kProbes) {
        // Back to "Game.app/" before each probe, or the second would be appended to the first.
        scratch.truncate(prefixLength);
        scratch += probe;
        struct stat info { };
        // Followed, as the system follows links when it opens a bundle. A folder that merely has
        // the marker's or a launcher's name does not count.
        if (::fstatat(folderFd, scratch.constData(), &info, 0) == 0 && S_ISREG(info.st_mode))
            return true;
    }
    return false;
}

bool Bundle::isOurs() const
{
    int at = ::open(encodeFsName(m_root).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at < 0)
        return false;
    // kResourcesPath, one folder at a time.
    for (const char* folder : { kContentsPath, "Resources" }) {
        // O_NOFOLLOW guards only the last component of a path, so each folder is opened by itself,
        // relative to the one already held. The parent is closed before the result is tested, so a
        // failure leaks no descriptor.
        const int next = ::openat(at, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        if (next < 0)
            return false;
        at = next;
    }
    struct stat info { };
    const bool marked = ::fstatat(at, kMarkerName, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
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
