// Packing a program with its folder (1 GiB in 10,000 files unless told) to "Packed", against
// `cp -r` of the same folder followed by `sync` of the copy (the same durability: a pack flushes
// every file before the bundle is swapped in), interleaved round by round on this file system.
// Prints the medians and their ratio against the 1.1 target; asserts nothing. Optional
// arguments: the number of rounds (3), the size in MiB (1024) and the number of files (10000).

#include "packer/packoperation.h"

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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const qint64 mib = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1024;
    const int files = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10000;
    QTemporaryDir dir(QDir::currentPath() + QStringLiteral("/folderpack-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::printf("could not make a temporary folder here\n");
        return 1;
    }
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
    ::sync();
    std::printf("folder: %d files, %lld MiB, here: %s\n", files, static_cast<long long>(mib), qPrintable(dir.path()));

    const QString home = dir.path() + QStringLiteral("/home");
    std::vector<double> packs;
    std::vector<double> copies;
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates, so that neither always meets the caches the other left.
        const auto timePack = [&]() -> bool {
            QDir(home + QStringLiteral("/Desktop")).removeRecursively();
            ::sync();
            QElapsedTimer timer;
            timer.start();
            tolvan::PackRequest request { home, folder, QStringLiteral("Bench"), QStringLiteral("/usr/bin/wine64"),
                tolvan::Mode::Classic };
            request.program = QStringLiteral("Game.exe");
            tolvan::PackOperation operation(request);
            const auto placed = operation.place();
            packs.push_back(seconds(timer));
            if (!placed)
                std::printf("pack failed: %s\n", qPrintable(placed.error().reason));
            return bool(placed);
        };
        const auto timeCopy = [&] {
            const QString copy = dir.path() + QStringLiteral("/copy");
            QDir(copy).removeRecursively();
            ::sync();
            QElapsedTimer timer;
            timer.start();
            QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-r"), folder, copy });
            QProcess::execute(QStringLiteral("sync"), { QStringLiteral("-f"), copy });
            copies.push_back(seconds(timer));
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
        const double packed = packs.back();
        std::printf("round %d: pack %.3f s, cp -r + sync %.3f s\n", round + 1, packed, copies.back());
    }
    const double ratio = median(packs) / median(copies);
    std::printf("median: pack %.3f s, cp -r + sync %.3f s, ratio %.2f (target at most 1.1: %s)\n", median(packs),
        median(copies), ratio, ratio <= 1.1 ? "met" : "MISSED");
    return 0;
}
