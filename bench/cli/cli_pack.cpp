// `tolvanpack pack` of a 1 GiB executable on a copy-on-write file system (a loop-mounted btrfs),
// start to exit, against what the same copy costs by hand: `cp --reflink=always` of the file
// plus the start of a bare Qt Core program. The executable is Wine's winemine.exe (a real
// program with an icon) padded to 1 GiB, or a bare DOS header padded when Wine is not installed.
// Interleaved rounds; prints medians and the ratio against 2. Asserts nothing. Optional
// argument: rounds (7).
//
// A pack flushes what it writes so that a power cut loses neither the new bundle nor the older
// one it replaces; cp flushes nothing. The bench therefore also prints the yardstick with the
// copy flushed, and the floor of any such pack: the flushes a bundle of four files in four
// folders needs (each file, each folder, the Desktop after the swap), done alone in this
// process, plus the bare program's start.

#include "benchhome.h"
#include "common/largefile.h"
#include "common/loopbtrfs.h"
#include "timedrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tolvan::bench;

namespace {

constexpr qint64 kSize = 1024 * kMiB;

// The program at its start, the rest of 1 GiB after it as data no one reads: different bytes in
// every block, as in makeLargeFile, so that nothing is deduplicated or compressed away.
bool writeExecutable(const QString& path)
{
    QByteArray program;
    QProcess dpkg;
    dpkg.start(QStringLiteral("dpkg"), { QStringLiteral("-L"), QStringLiteral("libwine") });
    dpkg.waitForFinished(30000);
    for (const QByteArray& line : dpkg.readAllStandardOutput().split('\n')) {
        QFile real(QFile::decodeName(line));
        if (line.endsWith("x86_64-windows/winemine.exe") && real.open(QIODevice::ReadOnly))
            program = real.readAll();
    }
    std::printf("Executable: %s, padded to %lld MiB\n",
        program.isEmpty() ? "a bare DOS header (Wine's winemine.exe is not installed)" : "Wine's winemine.exe",
        kSize / kMiB);
    if (program.isEmpty())
        program = QByteArray("MZ") + QByteArray(62, '\0');
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size())
        return false;
    QByteArray block(static_cast<qsizetype>(kMiB), '\0');
    for (qint64 written = program.size(); written < kSize; written += block.size()) {
        for (qsizetype i = 0; i < block.size(); i += 8)
            block[i] = static_cast<char>((written / kMiB + i) & 0xff);
        const qint64 left = kSize - written;
        const QByteArray piece = left < block.size() ? block.left(left) : block;
        if (file.write(piece) != piece.size())
            return false;
    }
    return file.flush();
}

bool flushPath(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

// What a durable bundle costs the file system and nothing else: four folders, the executable
// cloned and three small files, each file and each folder flushed, the bundle renamed into the
// Desktop and the Desktop flushed. Milliseconds, or a negative number when a step failed.
double flushFloor(const std::string& exe, const std::string& desktop)
{
    const std::string staging = desktop + "/.floor";
    const std::string bundle = staging + "/bundle";
    const std::vector<std::string> folders
        = { staging, bundle, bundle + "/Contents", bundle + "/Contents/MacOS", bundle + "/Contents/Resources" };
    const std::vector<std::string> files = { bundle + "/Contents/Resources/Game.exe", bundle + "/Contents/Info.plist",
        bundle + "/Contents/Resources/tolvan.marker", bundle + "/Contents/MacOS/launcher" };
    const auto start = std::chrono::steady_clock::now();
    bool ok = true;
    for (const std::string& folder : folders)
        ok = ok && ::mkdir(folder.c_str(), 0755) == 0;
    const int in = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written
            = file == files.front() ? ::ioctl(fd, FICLONE, in) == 0 : ::write(fd, "a few bytes\n", 12) == 12;
        ok = ok && fd >= 0 && written && ::fsync(fd) == 0;
        ::close(fd);
    }
    ::close(in);
    for (auto folder = folders.rbegin(); folder != folders.rend() - 1; ++folder)
        ok = ok && flushPath(*folder);
    const std::string placed = desktop + "/Floor.app";
    ok = ok && ::rename(bundle.c_str(), placed.c_str()) == 0 && flushPath(desktop);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    QDir(QString::fromStdString(placed)).removeRecursively();
    QDir(QString::fromStdString(staging)).removeRecursively();
    return ok ? ms : -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string tolvanpack = TOLVANPACK_PATH;
    const std::string bare = QCoreApplication::applicationDirPath().toStdString() + "/bench_cli_probe_core";

    // /var/tmp rather than /tmp: on the disk, never a tmpfs.
    QTemporaryDir base(QStringLiteral("/var/tmp/tolvan-cli-pack-bench-XXXXXX"));
    if (!base.isValid()) {
        std::printf("could not make a temporary folder\n");
        return 1;
    }
    LoopBtrfs btrfs(base.path());
    if (!btrfs.mounted()) {
        std::printf("btrfs pack: skipped: %s\n", qPrintable(btrfs.why()));
        return 0;
    }
    const QString home = btrfs.dir() + QStringLiteral("/home");
    if (!makeBenchHome(home)) {
        std::printf("could not write the engine\n");
        return 1;
    }

    const QString exe = btrfs.dir() + QStringLiteral("/Game.exe");
    const QString copy = btrfs.dir() + QStringLiteral("/copy.exe");
    if (!writeExecutable(exe)) {
        std::printf("could not write the executable\n");
        return 1;
    }
    const QString bundle = home + QStringLiteral("/Desktop/Bench.app");
    const std::vector<std::string> pack = { tolvanpack, "pack", exe.toStdString(), "--name", "Bench" };
    const std::vector<std::string> cp = { "/bin/cp", "--reflink=always", exe.toStdString(), copy.toStdString() };
    ::sync();
    if (!timedRun(cp).ok) {
        std::printf("btrfs pack: skipped: cp --reflink=always failed\n");
        return 0;
    }

    // The pack flushes what it wrote before it says "Packed"; cp does not. The like-for-like
    // yardstick flushes the copy too.
    const std::vector<std::string> flush = { "/bin/sync", copy.toStdString() };
    std::vector<double> bares, cps, flushes, floors, packs, repacks;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        ::sync();
        bares.push_back(timedRun({ bare }).ms);
        QFile::remove(copy);
        ::sync();
        const TimedRun copied = timedRun(cp);
        cps.push_back(copied.ms);
        flushes.push_back(timedRun(flush).ms);
        ::sync();
        const double floor = flushFloor(exe.toStdString(), (home + QStringLiteral("/Desktop")).toStdString());
        floors.push_back(floor);
        QDir(bundle).removeRecursively();
        ::sync();
        const TimedRun packed = timedRun(pack);
        packs.push_back(packed.ms);
        // And once more over the bundle just made, which is swapped out and removed.
        ::sync();
        const TimedRun repacked = timedRun(pack);
        repacks.push_back(repacked.ms);
        ok = ok && copied.ok && packed.ok && repacked.ok && floor >= 0;
    }
    if (!ok)
        std::printf("  note: a cp, a pack or the floor's flushes failed in some round\n");
    const double yardstick = median(cps) + median(bares);
    std::printf("1 GiB on btrfs, start to exit, %d rounds, interleaved (medians)\n", rounds);
    std::printf("  bare Qt Core program:              %8.1f ms\n", median(bares));
    std::printf("  cp --reflink=always:               %8.1f ms\n", median(cps));
    std::printf("  cp + bare program:                 %8.1f ms\n", yardstick);
    std::printf("  tolvanpack pack, new bundle:       %8.1f ms   ratio %.2f (target: at most 2)\n", median(packs),
        median(packs) / yardstick);
    std::printf(
        "  tolvanpack pack over that bundle:  %8.1f ms   ratio %.2f\n", median(repacks), median(repacks) / yardstick);
    const double flushed = median(cps) + median(flushes) + median(bares);
    std::printf("  like for like, cp + sync of the copy + bare program: %8.1f ms\n", flushed);
    std::printf("  tolvanpack pack, new bundle, against that:           ratio %.2f\n", median(packs) / flushed);
    // The bound of any pack that survives a power cut, before it does anything else.
    const double floor = median(floors) + median(bares);
    std::printf("  floor: the flushes of a durable bundle alone (9):    %8.1f ms\n", median(floors));
    std::printf(
        "  floor + bare program:                                %8.1f ms   ratio %.2f against cp + bare program\n",
        floor, floor / yardstick);
    QFile::remove(copy);
    QFile::remove(exe);
    QDir(home).removeRecursively();
    return 0;
}
