/*
 * Adds up the blocks of everything under a folder in one walk that follows no links, leaving the
 * unshared part unset.
 */
#include "diskusage.h"

#include "fsname.h"

#include <set>
#include <utility>

#include <fts.h>
#include <sys/stat.h>

namespace tolvan {

DiskUsage diskUsageOf(const QString& folder)
{
    // APFS tells no file's shared blocks apart, so only the total is known.
    DiskUsage usage;
    QByteArray path = encodeFsName(folder);
    char* roots[] = { path.data(), nullptr };
    FTS* walk = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!walk)
        return usage;
    // Device and inode number together identify a file, so further hard links to it add nothing.
    std::set<std::pair<dev_t, ino_t>> seen;
    while (const FTSENT* entry = ::fts_read(walk)) {
        // FTS_DP is a folder's second visit, after its contents.
        if (entry->fts_info == FTS_DP || !entry->fts_statp)
            continue;
        const struct stat* info = entry->fts_statp;
        if (seen.insert({ info->st_dev, info->st_ino }).second)
            usage.total += qint64(info->st_blocks) * 512;
    }
    ::fts_close(walk);
    return usage;
}

} // namespace tolvan
