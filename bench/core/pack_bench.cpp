// Packing a 1 GiB executable against `cp` of the same file on this file system, interleaved, and
// on a copy-on-write file system (a loop-mounted btrfs, when running as root) where the copy
// should be a clone whose cost does not grow with the size. A pack is timed to the moment its
// bundle is in place (when the window says "Packed"), flush to the disk included, and separately
// to the end of the older bundle's removal. Prints figures; asserts nothing. Optional arguments:
// the number of rounds (5), and "ext4" or "btrfs" for one half only.

#include "common/largefile.h"
#include "common/loopbtrfs.h"

#include "packer/packoperation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

using tolvan::bench::kMiB;
using tolvan::bench::makeLargeFile;

int run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
    return process.exitCode();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct PackTimes {
    double packed = 0; // to the moment the bundle is in place, when the window says "Packed"
    double removed = 0; // and then to the end of the older bundle's removal
};

// One pack of exe into home's Desktop, as the window's pack job runs it. With repack, an older
// bundle of the name is there and is swapped out; otherwise there is none.
PackTimes timePack(const QString& home, const QString& exe, bool repack, bool durable = true)
{
    if (!repack)
        QDir(home + QStringLiteral("/Desktop/Bench.app")).removeRecursively();
    ::sync();
    QElapsedTimer timer;
    timer.start();
    tolvan::PackOperation operation(tolvan::PackRequest {
        home, exe, QStringLiteral("Bench"), QStringLiteral("/usr/bin/wine64"), tolvan::Mode::Dx12Metal });
    tolvan::PackControl control;
    control.durable = durable;
    const tolvan::Result<QString> placed = operation.place(control);
    PackTimes times;
    times.packed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    (void)operation.removeOlder();
    times.removed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    if (!placed)
        std::printf("  pack failed: %s\n", qPrintable(placed.error().reason));
    return times;
}

// cp of source to a new path; with sync, followed by `sync DESTINATION` (an fsync of the copy),
// which is what a copy that survives a power cut costs.
double timeCp(const QString& source, const QString& destination, bool sync = false)
{
    QFile::remove(destination);
    ::sync();
    QElapsedTimer timer;
    timer.start();
    run(QStringLiteral("cp"), { source, destination });
    if (sync)
        run(QStringLiteral("sync"), { destination });
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

void benchPlain(const QString& base, qint64 size, int rounds)
{
    const QString home = base + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    const QString exe = base + QStringLiteral("/Game.exe");
    std::printf("Writing a %lld MiB test file in %s ...\n", size / kMiB, qPrintable(base));
    if (!makeLargeFile(exe, size)) {
        std::printf("  could not write the test file\n");
        return;
    }
    std::vector<double> cps;
    std::vector<double> syncedCps;
    std::vector<double> packs;
    std::vector<double> repacks;
    std::vector<double> repacksDone;
    std::vector<double> loose;
    // Interleaved, so every kind sees the same cache and disk state on average.
    for (int i = 0; i < rounds; ++i) {
        cps.push_back(timeCp(exe, base + QStringLiteral("/cp-copy.exe")));
        syncedCps.push_back(timeCp(exe, base + QStringLiteral("/cp-copy.exe"), true));
        packs.push_back(timePack(home, exe, false).packed);
        const PackTimes repack = timePack(home, exe, true);
        repacks.push_back(repack.packed);
        repacksDone.push_back(repack.removed);
        loose.push_back(timePack(home, exe, true, false).packed);
    }
    const double cp = median(cps);
    std::printf("  cp of the file to a new path:             median %8.1f ms over %d runs\n", cp, rounds);
    std::printf("  cp, then sync of the copy:                median %8.1f ms   ratio to cp %.3f\n", median(syncedCps),
        median(syncedCps) / cp);
    std::printf("  pack, new name, to \"Packed\":             median %8.1f ms   ratio to cp %.3f (target <= 1.1)\n",
        median(packs), median(packs) / cp);
    std::printf("  re-pack over an older bundle, to \"Packed\": median %8.1f ms   ratio to cp %.3f (target <= 1.1)\n",
        median(repacks), median(repacks) / cp);
    std::printf("  re-pack, older bundle removed as well:    median %8.1f ms   (off the path the user waits on)\n",
        median(repacksDone));
    std::printf(
        "  re-pack to \"Packed\" without the flush:   median %8.1f ms   ratio to cp %.3f; the flush costs %.1f ms\n",
        median(loose), median(loose) / cp, median(repacks) - median(loose));
    QFile::remove(base + QStringLiteral("/cp-copy.exe"));
    QDir(home).removeRecursively();
    QFile::remove(exe);
}

using tolvan::bench::LoopBtrfs;

void benchClone(const QString& base, int rounds)
{
    std::printf("\nCopy-on-write file system (loop-mounted btrfs):\n");
    LoopBtrfs btrfs(base);
    if (!btrfs.mounted()) {
        std::printf("  skipped: %s\n", qPrintable(btrfs.why()));
        return;
    }
    const QString home = btrfs.dir() + QStringLiteral("/home");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    for (const qint64 size : { 16 * kMiB, 256 * kMiB, 1024 * kMiB }) {
        const QString exe = btrfs.dir() + QStringLiteral("/Game.exe");
        if (!makeLargeFile(exe, size)) {
            std::printf("  could not write the test file\n");
            return;
        }
        ::sync();
        std::vector<double> packs;
        std::vector<double> loose;
        for (int i = 0; i < rounds; ++i) {
            packs.push_back(timePack(home, exe, true).packed);
            loose.push_back(timePack(home, exe, true, false).packed);
        }
        std::printf(
            "  re-pack of %5lld MiB to \"Packed\": median %7.2f ms over %d runs (target < 50 ms whatever the size); "
            "without the flush %7.2f ms\n",
            size / kMiB, median(packs), rounds, median(loose));
        QDir(home + QStringLiteral("/Desktop/Bench.app")).removeRecursively();
        QFile::remove(exe);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 5;
    // /var/tmp rather than /tmp: it is on the disk, never a tmpfs.
    QTemporaryDir base(QStringLiteral("/var/tmp/tolvan-pack-bench-XXXXXX"));
    if (!base.isValid()) {
        std::printf("could not make a temporary folder\n");
        return 1;
    }
    QProcess df;
    df.start(QStringLiteral("df"), { QStringLiteral("-T"), base.path() });
    df.waitForFinished();
    std::printf("%s\n", df.readAllStandardOutput().constData());
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (only != "btrfs")
        benchPlain(base.path(), 1024 * kMiB, rounds);
    if (only != "ext4")
        benchClone(base.path(), rounds);
    return 0;
}
