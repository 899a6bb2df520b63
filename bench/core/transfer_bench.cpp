// Exporting an app of 512 MiB (unless told) against `tar --zstd -cf` of the same bundle and
// prefix, and importing it against `tar --zstd -xf` of that tar, interleaved round by round on
// one file system. The prefix holds files of three kinds, as a real one does: DLL-like files that
// compress about threefold, text, and data that does not compress at all. Prints the medians, the
// ratios against the 1.2 target and the processor time each side took (on a shared machine wall
// time swings with the load); asserts nothing.
//
// Before each timed step everything written so far is synced, so no step pays for the one before.
// The export and the import here skip their flush to the disk, as tar does; a durable import (the
// default) is timed as well, on its own line.
//
// Arguments, all optional: the number of rounds (3), the size in MiB (512), the number of files
// (2000). It works in the folder TOLVAN_BENCH_DIR names, else the current one. With
// TOLVAN_BENCH_KEEP set it makes the app and one export, keeps them and prints the commands that
// time the whole `tolvanpack export` and `import` against tar from outside, in pairs.

#include "core/apptransfer.h"

#include "packer/bundleformat.h"
#include "packer/packoperation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace tolvan;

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

double processorSeconds(int who)
{
    struct rusage usage { };
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The prefix's files: a third each of DLL-like, text and incompressible bytes.
bool fillPrefix(const QString& prefix, qint64 bytes, int files)
{
    QRandomGenerator random(42);
    const qint64 each = bytes / files;
    for (int i = 0; i < files; ++i) {
        QByteArray data(static_cast<qsizetype>(each), Qt::Uninitialized);
        switch (i % 3) {
        case 0: // code: a few repeated instruction-like patterns with noise
            for (qsizetype at = 0; at < data.size(); ++at)
                data[at] = static_cast<char>((at % 16 < 10) ? (at * 7) & 0x3f : random.generate() & 0xff);
            break;
        case 1: // text
            for (qsizetype at = 0; at < data.size(); ++at)
                data[at] = "abcdefgh ijklmnop\n"[(at * 31 + i + (random.generate() & 3)) % 18];
            break;
        default: // already compressed data
            random.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
            break;
        }
        const QString path = prefix + QStringLiteral("/drive_c/Program Files/Game/") + QString::number(i % 40)
            + QLatin1Char('/') + QString::number(i) + QStringLiteral(".dat");
        if (!writeFile(path, data))
            return false;
    }
    return writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n\n#arch=win64\n");
}

// What the step before wrote is put on the disk before the next is timed: otherwise a step pays
// for its predecessor's writes (the kernel throttles whoever writes while much is dirty), and the
// order of the steps decides the figures.
void settle()
{
    ::sync();
}

double timeCommand(const QString& program, const QStringList& arguments, const QString& folder, double& cpu)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    settle();
    const double before = processorSeconds(RUSAGE_CHILDREN);
    QElapsedTimer timer;
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
    const double wall = seconds(timer);
    cpu = processorSeconds(RUSAGE_CHILDREN) - before;
    return wall;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const qint64 mib = argc > 2 ? std::atoll(argv[2]) : 512;
    const int files = argc > 3 ? std::atoi(argv[3]) : 2000;
    const QByteArray where = qgetenv("TOLVAN_BENCH_DIR");
    QTemporaryDir work(
        QString::fromLocal8Bit(where.isEmpty() ? QByteArray(".") : where) + QStringLiteral("/transfer-bench-XXXXXX"));
    if (!work.isValid())
        return 1;
    const QString home = work.path() + QStringLiteral("/home");
    const QString wine = work.path() + QStringLiteral("/wine");
    writeFile(wine, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(wine, QFile::permissions(wine) | QFile::ExeOwner);
    const QString exe = work.path() + QStringLiteral("/Game.exe");
    writeFile(exe, QByteArray(4 * 1024 * 1024, 'M'));
    PackOperation pack(PackRequest { home, exe, QStringLiteral("Game"), wine, Mode::Dx12Metal });
    const Result<QString> bundle = pack.place();
    if (!bundle)
        return 1;
    (void)pack.removeOlder();
    const QString prefix = bundleLocation(home, QStringLiteral("Game")).prefix;
    if (!fillPrefix(prefix, mib * 1024 * 1024, files))
        return 1;
    std::printf("app: %lld MiB in %d files\n", static_cast<long long>(mib), files);
    if (!qEnvironmentVariableIsEmpty("TOLVAN_BENCH_KEEP")) {
        work.setAutoRemove(false);
        const QString file = work.path() + QStringLiteral("/Game.tolvanapp");
        if (!exportApp(Paths { home }, ExportRequest { *bundle, file, false })) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
        std::printf("kept in %s; from there, with HOME=%s:\n"
                    "  tolvanpack export Game -o Game.tolvanapp  vs  tar --zstd -cf Game.tar.zst -C home "
                    "Desktop/Game.app 'Library/Application Support/TolvanPacker/prefixes/Game'\n"
                    "  tolvanpack import Game.tolvanapp --no-menu-entry (HOME empty each run)  vs  tar --zstd -xf "
                    "Game.tar.zst\n",
            qPrintable(work.path()), qPrintable(home));
        return 0;
    }

    std::vector<double> ours, tars, imports, untars, durable;
    double oursCpu = 0, tarCpu = 0, importCpu = 0, untarCpu = 0;
    const QString file = work.path() + QStringLiteral("/Game.tolvanapp");
    const QString tarFile = work.path() + QStringLiteral("/Game.tar.zst");
    for (int round = 0; round < rounds; ++round) {
        TransferControl control;
        control.durable = false;
        settle();
        double before = processorSeconds(RUSAGE_SELF);
        QElapsedTimer timer;
        timer.start();
        if (!exportApp(Paths { home }, ExportRequest { *bundle, file, false }, control)) {
            std::fprintf(stderr, "export failed\n");
            return 1;
        }
        ours.push_back(seconds(timer));
        oursCpu += processorSeconds(RUSAGE_SELF) - before;

        double cpu = 0;
        tars.push_back(timeCommand(QStringLiteral("tar"),
            { QStringLiteral("--zstd"), QStringLiteral("-cf"), tarFile, QStringLiteral("Desktop/Game.app"),
                QStringLiteral("Library/Application Support/TolvanPacker/prefixes/Game") },
            home, cpu));
        tarCpu += cpu;

        const QString into = work.path() + QStringLiteral("/into-") + QString::number(round);
        settle();
        before = processorSeconds(RUSAGE_SELF);
        timer.restart();
        if (!importApp(Paths { into }, ImportRequest { file, {}, false }, control)) {
            std::fprintf(stderr, "import failed\n");
            return 1;
        }
        imports.push_back(seconds(timer));
        importCpu += processorSeconds(RUSAGE_SELF) - before;
        QDir(into).removeRecursively();

        const QString untarInto = work.path() + QStringLiteral("/untar-") + QString::number(round);
        QDir().mkpath(untarInto);
        untars.push_back(timeCommand(
            QStringLiteral("tar"), { QStringLiteral("--zstd"), QStringLiteral("-xf"), tarFile }, untarInto, cpu));
        untarCpu += cpu;
        QDir(untarInto).removeRecursively();

        settle();
        timer.restart();
        if (!importApp(Paths { into }, ImportRequest { file, {}, false })) {
            std::fprintf(stderr, "durable import failed\n");
            return 1;
        }
        durable.push_back(seconds(timer));
        QDir(into).removeRecursively();
        std::printf("round %d: export %.2f s, tar -c %.2f s, import %.2f s, tar -x %.2f s, durable import %.2f s\n",
            round + 1, ours.back(), tars.back(), imports.back(), untars.back(), durable.back());
        std::fflush(stdout);
    }
    const double exportRatio = median(ours) / median(tars);
    const double importRatio = median(imports) / median(untars);
    std::printf("file sizes: .tolvanapp %lld bytes, tar.zst %lld bytes\n", static_cast<long long>(QFile(file).size()),
        static_cast<long long>(QFile(tarFile).size()));
    std::printf("export: median %.2f s vs tar --zstd -cf %.2f s: ratio %.2f (target at most 1.2) %s\n", median(ours),
        median(tars), exportRatio, exportRatio <= 1.2 ? "met" : "NOT met");
    std::printf("import: median %.2f s vs tar --zstd -xf %.2f s: ratio %.2f (target at most 1.2) %s\n", median(imports),
        median(untars), importRatio, importRatio <= 1.2 ? "met" : "NOT met");
    std::printf("durable import (flushed before it is put in place): median %.2f s\n", median(durable));
    std::printf("processor time per round: export %.2f s, tar -c %.2f s, import %.2f s, tar -x %.2f s\n",
        oursCpu / rounds, tarCpu / rounds, importCpu / rounds, untarCpu / rounds);
    return 0;
}
