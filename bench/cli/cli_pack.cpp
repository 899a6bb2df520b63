// `tolvanpack pack` of a 1 GiB executable on a copy-on-write file system (a loop-mounted btrfs),
// start to exit, against what the same copy costs by hand: `cp --reflink=always` of the file
// plus the start of a bare Qt Core program. The executable is Wine's winemine.exe (a real
// program with an icon) padded to 1 GiB, or a bare DOS header padded when Wine is not installed.
// Interleaved rounds; prints medians and the ratio against 2. Asserts nothing. Optional
// argument: rounds (7).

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
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    qputenv("HOME", QFile::encodeName(home));
    // An engine that does nothing, so that packing needs no Wine.
    const QString wine = home + QStringLiteral("/Library/Application Support/Highball/engines/bench/engine/bin/wine");
    QDir().mkpath(wine.section(QLatin1Char('/'), 0, -2));
    QFile engine(wine);
    if (!engine.open(QIODevice::WriteOnly) || engine.write("#!/bin/sh\nexit 0\n") < 0) {
        std::printf("could not write the engine\n");
        return 1;
    }
    engine.close();
    engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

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
    std::vector<double> bares, cps, flushes, packs, repacks;
    bool ok = true;
    for (int i = 0; i < rounds; ++i) {
        ::sync();
        bares.push_back(timedRun({ bare }).ms);
        QFile::remove(copy);
        ::sync();
        const TimedRun copied = timedRun(cp);
        cps.push_back(copied.ms);
        flushes.push_back(timedRun(flush).ms);
        QDir(bundle).removeRecursively();
        ::sync();
        const TimedRun packed = timedRun(pack);
        packs.push_back(packed.ms);
        // And once more over the bundle just made, which is swapped out and removed.
        ::sync();
        const TimedRun repacked = timedRun(pack);
        repacks.push_back(repacked.ms);
        ok = ok && copied.ok && packed.ok && repacked.ok;
    }
    if (!ok)
        std::printf("  note: a cp or a pack failed in some round\n");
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
    QFile::remove(copy);
    QFile::remove(exe);
    QDir(home).removeRecursively();
    return 0;
}
