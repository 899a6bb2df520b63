// Packing a program with its folder (1 GiB in 10,000 files unless told) to "Packed", against
// `cp -r` of the same folder followed by `sync` of the copy (the same durability: a pack flushes
// every file before the bundle is swapped in), interleaved round by round on one file system.
// Prints the medians and their ratio against the 1.1 target, and the processor time each took
// (on a machine shared with other work, wall time swings with the load; processor time shows
// what each side itself costs); asserts nothing.
//
// The folder also holds a sparse file, as disk images and preallocated saves are: 2 GiB long with
// 1 MiB of data in it. Both copies must keep its holes; the bench prints what it takes in each.
//
// Arguments, all optional: the number of rounds (3), the size in MiB (1024), the number of files
// (10000), the length of the sparse file in MiB (2048; 0 for none). It works in the folder TOLVAN_BENCH_DIR names, else
// the current one; the file system there is what is measured. Where that file system shares blocks (Btrfs, XFS), `cp`
// is asked for clones too (--reflink=always) and the bench says whether the pack's copy shares the blocks of the folder
// it packed. For a Btrfs run as root:
//   truncate -s 4G /var/tmp/btrfs.img && mkfs.btrfs -q /var/tmp/btrfs.img
//   mkdir -p /mnt/btrfs && mount -o loop /var/tmp/btrfs.img /mnt/btrfs
//   TOLVAN_BENCH_DIR=/mnt/btrfs build-release/bench/core/folderpack_bench

#include "packer/packoperation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifdef __linux__
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace {

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Processor time (user and system) of this process, or of its waited-for children.
double processorSeconds(int who)
{
    struct rusage usage { };
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Whether the file system at folder can share blocks between files: a clone of a file made there
// succeeds. -1 where that cannot be asked.
int canClone(const QString& folder)
{
#ifdef __linux__
    const QByteArray a = QFile::encodeName(folder + QStringLiteral("/clone-probe-a"));
    const QByteArray b = QFile::encodeName(folder + QStringLiteral("/clone-probe-b"));
    const int in = ::open(a.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int out = ::open(b.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int answer = 0;
    if (in >= 0 && out >= 0 && ::write(in, "probe", 5) == 5 && ::fsync(in) == 0)
        answer = ::ioctl(out, FICLONE, in) == 0 ? 1 : 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    ::unlink(a.constData());
    ::unlink(b.constData());
    return answer;
#else
    (void)folder;
    return -1;
#endif
}

// Whether the first block of the file at path is shared with another file (a clone): 1 shared,
// 0 not, -1 cannot tell.
int sharesBlocks(const QString& path)
{
#ifdef __linux__
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // struct fiemap ends in its extents: room for one after it.
    alignas(struct fiemap) char room[sizeof(struct fiemap) + sizeof(struct fiemap_extent)] = {};
    auto* map = reinterpret_cast<struct fiemap*>(room);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const int mapped = ::ioctl(fd, FS_IOC_FIEMAP, map);
    ::close(fd);
    if (mapped != 0 || map->fm_mapped_extents == 0)
        return -1;
    return (map->fm_extents[0].fe_flags & FIEMAP_EXTENT_SHARED) ? 1 : 0;
#else
    (void)path;
    return -1;
#endif
}

// What the file at path takes on the disk, in KiB (as du says it); -1 when it is not there.
qint64 usedKiB(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return static_cast<qint64>(info.st_blocks) * 512 / 1024;
}

const char* yesNo(int answer)
{
    return answer > 0 ? "yes" : answer == 0 ? "no" : "cannot tell";
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const qint64 mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;
    const qint64 sparseMib = argc > 4 ? std::max(0, std::atoi(argv[4])) : 2048;
    const QString where = qEnvironmentVariableIsEmpty("TOLVAN_BENCH_DIR") ? QDir::currentPath()
                                                                          : qEnvironmentVariable("TOLVAN_BENCH_DIR");
    QTemporaryDir dir(where + QStringLiteral("/folderpack-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("could not make a temporary folder in %s\n", qPrintable(where));
        return 1;
    }
    const int clones = canClone(dir.path());
    const QString folder = dir.path() + QStringLiteral("/Game");
    const qint64 each = mib * 1024 * 1024 / files;
    QByteArray block(static_cast<qsizetype>(each), '\0');
    for (qsizetype i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) & 0xff);
    for (int i = 0; i < files; ++i) {
        const QString sub = folder + QStringLiteral("/data/%1").arg(i / 500);
        QDir().mkpath(sub);
        QFile file(i == 0 ? folder + QStringLiteral("/Game.exe") : sub + QStringLiteral("/file%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        block[0] = char(i & 0xff);
        file.write(block);
    }
    if (sparseMib > 0) {
        QFile sparse(folder + QStringLiteral("/disk.img"));
        sparse.open(QIODevice::WriteOnly);
        sparse.resize(sparseMib * 1024 * 1024);
        sparse.seek(sparseMib * 1024 * 1024 / 2);
        sparse.write(QByteArray(1 << 20, 'd'));
    }
    ::sync();
    std::printf("folder: %d files, %lld MiB, a sparse file of %lld MiB (%lld KiB on the disk), here: %s; the file "
                "system shares blocks: %s\n",
        files, static_cast<long long>(mib), static_cast<long long>(sparseMib),
        static_cast<long long>(usedKiB(folder + QStringLiteral("/disk.img"))), qPrintable(dir.path()), yesNo(clones));

    // Where blocks can be shared, cp is asked to share them too, so that like is timed with like.
    QStringList copyArguments { QStringLiteral("-r") };
    if (clones > 0)
        copyArguments << QStringLiteral("--reflink=always");
    const QString home = dir.path() + QStringLiteral("/home");
    std::vector<double> packs;
    std::vector<double> copies;
    std::vector<double> packCpu;
    std::vector<double> copyCpu;
    int packShares = -1;
    int copyShares = -1;
    qint64 packSparseKiB = -1;
    qint64 copySparseKiB = -1;
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates, so that neither always meets the caches the other left.
        const auto timePack = [&]() -> bool {
            QDir(home + QStringLiteral("/Desktop")).removeRecursively();
            ::sync();
            const double cpu = processorSeconds(RUSAGE_SELF);
            QElapsedTimer timer;
            timer.start();
            tolvan::PackRequest request { home, folder, QStringLiteral("Bench"), QStringLiteral("/usr/bin/wine64"),
                tolvan::Mode::Classic };
            request.program = QStringLiteral("Game.exe");
            tolvan::PackOperation operation(request);
            const auto placed = operation.place();
            packs.push_back(seconds(timer));
            packCpu.push_back(processorSeconds(RUSAGE_SELF) - cpu);
            if (!placed) {
                std::printf("pack failed: %s\n", qPrintable(placed.error().reason));
                return false;
            }
            packShares = sharesBlocks(*placed + QStringLiteral("/Contents/Resources/Game/Game.exe"));
            packSparseKiB = usedKiB(*placed + QStringLiteral("/Contents/Resources/Game/disk.img"));
            return true;
        };
        const auto timeCopy = [&] {
            const QString copy = dir.path() + QStringLiteral("/copy");
            QDir(copy).removeRecursively();
            ::sync();
            const double cpu = processorSeconds(RUSAGE_CHILDREN);
            QElapsedTimer timer;
            timer.start();
            QProcess::execute(QStringLiteral("cp"), copyArguments + QStringList { folder, copy });
            QProcess::execute(QStringLiteral("sync"), { QStringLiteral("-f"), copy });
            copies.push_back(seconds(timer));
            copyCpu.push_back(processorSeconds(RUSAGE_CHILDREN) - cpu);
            copyShares = sharesBlocks(copy + QStringLiteral("/Game.exe"));
            copySparseKiB = usedKiB(copy + QStringLiteral("/disk.img"));
        };
        if (round % 2 == 0) {
            if (!timePack())
                return 1;
            timeCopy();
        } else {
            timeCopy();
            if (!timePack())
                return 1;
        }
        std::printf("round %d: pack %.3f s (processor %.3f s), cp %s + sync %.3f s (processor %.3f s)\n", round + 1,
            packs.back(), packCpu.back(), qPrintable(copyArguments.join(QLatin1Char(' '))), copies.back(),
            copyCpu.back());
    }
    const double ratio = median(packs) / median(copies);
    std::printf("median: pack %.3f s, cp %s + sync %.3f s, ratio %.2f (target at most 1.1: %s)\n", median(packs),
        qPrintable(copyArguments.join(QLatin1Char(' '))), median(copies), ratio, ratio <= 1.1 ? "met" : "MISSED");
    std::printf("median processor time: pack %.3f s, cp + sync %.3f s\n", median(packCpu), median(copyCpu));
    std::printf("the packed files share the folder's blocks (a clone): %s; cp's copy: %s\n", yesNo(packShares),
        yesNo(copyShares));
    if (sparseMib > 0)
        std::printf("the sparse file takes %lld KiB in the bundle, %lld KiB in cp's copy\n",
            static_cast<long long>(packSparseKiB), static_cast<long long>(copySparseKiB));
    return 0;
}
