/*
 * Measures a folder in one walk that follows no links, counting each inode once. The total comes
 * from the blocks that stat reports; on btrfs and XFS each regular file is also asked for its
 * extents, and those not flagged as shared are added up. One file that cannot answer drops the
 * unshared figure for the whole folder, while the total is still completed.
 */
#include "diskusage.h"

#include "fsname.h"

#include <set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <fts.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tolvan {

namespace {

constexpr long kXfsMagic = 0x58465342; // "XFSB"

// The bytes of the file's extents that no other file shares; nothing when the file system
// cannot say.
std::optional<qint64> unsharedBytes(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    constexpr unsigned kBatch = 256;
    // Room for the request header with kBatch extent records right behind it, as the ioctl fills
    // them in.
    std::vector<char> buffer(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
    auto* map = reinterpret_cast<fiemap*>(buffer.data());
    qint64 alone = 0;
    __u64 start = 0;
    bool last = false;
    while (!last) {
        *map = fiemap {};
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Flushes the file first, so that data not yet given a place on the disk shows up as
        // extents.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        // An empty file has no extents, and this also ends the loop if no extent carried the last
        // flag.
        if (map->fm_mapped_extents == 0)
            break;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if (!(extent.fe_flags & FIEMAP_EXTENT_SHARED))
                alone += qint64(extent.fe_length);
            // The next request starts where this extent ends: a file of 600 extents takes three
            // calls, for 256, 256 and 88.
            start = extent.fe_logical + extent.fe_length;
            last = last || (extent.fe_flags & FIEMAP_EXTENT_LAST);
        }
    }
    ::close(fd);
    return alone;
}

} // namespace

DiskUsage diskUsageOf(const QString& folder)
{
    DiskUsage usage;
    QByteArray path = encodeFsName(folder);
    struct statfs disk { };
    const bool shares
        = ::statfs(path.constData(), &disk) == 0 && (disk.f_type == BTRFS_SUPER_MAGIC || disk.f_type == kXfsMagic);
    char* roots[] = { path.data(), nullptr };
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        return usage;
    qint64 alone = 0;
    bool known = shares;
    std::set<std::pair<dev_t, ino_t>> seen;
    while (const FTSENT* entry = ::fts_read(walk)) {
        // A folder is met before and after its contents; the second visit is skipped.
        if (entry->fts_info == FTS_DP || !entry->fts_statp)
            continue;
        const struct stat* info = entry->fts_statp;
        if (!seen.insert({ info->st_dev, info->st_ino }).second)
            continue;
        usage.total += qint64(info->st_blocks) * 512;
        if (!known)
            continue;
        if (S_ISREG(info->st_mode)) {
            const std::optional<qint64> own = unsharedBytes(entry->fts_accpath);
            // Once false, later files are no longer opened and only the total grows.
            known = own.has_value();
            alone += own.value_or(0);
        } else {
            // Folders and links take blocks of their own.
            alone += qint64(info->st_blocks) * 512;
        }
    }
    ::fts_close(walk);
    if (known)
        usage.alone = alone;
    return usage;
}

} // namespace tolvan
