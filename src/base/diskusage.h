#pragma once

#include <QString>

#include <optional>

namespace tolvan {

// What a folder takes on its disk: the blocks of everything in it (a file with several names in
// it counted once), and, on a file system whose files can share blocks (btrfs, XFS), the part of
// them that no file outside shares: what removing the folder would give back.
struct DiskUsage {
    qint64 total = 0;
    std::optional<qint64> alone; // nothing where blocks are not shared, or it cannot be told
};
DiskUsage diskUsageOf(const QString& folder);

} // namespace tolvan
