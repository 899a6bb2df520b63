// The Library scan over a crowded Desktop: 10,000 entries of which 1,000 are packed apps. Prints
// the time of one myApps() call, the same with the 9,000 other entries taken away, and, under
// strace when it is installed, how many existence tests fell on entries not ending in ".app".
// Asserts nothing.

#include "library/appdiscovery.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void makeDesktop(const QString& home, int bundles, int others)
{
    const QString desktop = home + QStringLiteral("/Desktop");
    QDir().mkpath(desktop);
    for (int i = 0; i < bundles; ++i) {
        const QString markerPath = tolvan::Bundle(desktop + QStringLiteral("/Game %1.app").arg(i)).marker();
        QDir().mkpath(QFileInfo(markerPath).path());
        QFile marker(markerPath);
        if (marker.open(QIODevice::WriteOnly))
            marker.write(tolvan::markerContent());
    }
    for (int i = 0; i < others; ++i) {
        // Files and folders, some with dots, none ending in ".app".
        const QString name = desktop
            + (i % 3 == 0        ? QStringLiteral("/Folder %1").arg(i)
                    : i % 3 == 1 ? QStringLiteral("/notes %1.txt").arg(i)
                                 : QStringLiteral("/setup.app %1.zip").arg(i));
        if (i % 3 == 0) {
            QDir().mkpath(name);
        } else {
            QFile file(name);
            if (file.open(QIODevice::WriteOnly))
                file.write("x");
        }
    }
}

struct Timing {
    double median;
    double best;
    qsizetype found;
};

Timing timeScan(const QString& home, int rounds)
{
    const tolvan::Paths paths { home, QStringLiteral("/") };
    tolvan::myApps(paths); // warm the dentry cache, as every later redraw finds it
    std::vector<double> times;
    qsizetype found = 0;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        found = tolvan::myApps(paths).size();
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return { times[times.size() / 2], times.front(), found };
}

// Counts the stat-family calls of one scan that name a path on the Desktop, split into those
// under a ".app" entry and those under any other entry.
void countStats(const QString& self, const QString& home)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        std::printf("  strace is not installed: existence tests not counted\n");
        return;
    }
    const QString log = home + QStringLiteral("/strace.log");
    QProcess process;
    process.start(strace,
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
            QStringLiteral("trace=stat,lstat,newfstatat,statx,access,faccessat,faccessat2,openat"),
            QStringLiteral("-o"), log, self, QStringLiteral("--scan-once"), home });
    if (!process.waitForStarted() || !process.waitForFinished(120000) || process.exitCode() != 0) {
        std::printf("  strace run failed: existence tests not counted\n");
        return;
    }
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray desktop = QFile::encodeName(home + QStringLiteral("/Desktop/"));
    int onApps = 0;
    int onOthers = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // The path is the first quoted argument: absolute, or relative to the open Desktop
        // (fstatat on its descriptor).
        const qsizetype open = line.indexOf('"');
        const qsizetype close = open < 0 ? -1 : line.indexOf('"', open + 1);
        if (close < 0)
            continue;
        QByteArray path = line.mid(open + 1, close - open - 1);
        if (path.startsWith(desktop))
            path = path.mid(desktop.size());
        else if (path.startsWith('/') || line.contains("AT_FDCWD"))
            continue;
        const qsizetype slash = path.indexOf('/');
        if (slash < 0)
            continue; // the listing itself, or an entry named without looking inside it
        if (path.left(slash).endsWith(".app"))
            ++onApps;
        else
            ++onOthers;
    }
    std::printf("  file-system calls on paths inside Desktop entries, one scan (strace):\n");
    std::printf("    under the 1,000 \".app\" entries:  %d\n", onApps);
    std::printf("    under the 9,000 other entries:    %d (should be 0)\n", onOthers);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args.at(1) == QStringLiteral("--scan-once")) {
        const qsizetype found = tolvan::myApps(tolvan::Paths { args.at(2), QStringLiteral("/") }).size();
        return found > 0 ? 0 : 1;
    }

    QTemporaryDir base(QStringLiteral("/var/tmp/tolvan-myapps-bench-XXXXXX"));
    if (!base.isValid())
        return 1;
    const QString crowded = base.path() + QStringLiteral("/crowded");
    const QString appsOnly = base.path() + QStringLiteral("/apps-only");
    std::printf("Making Desktops ...\n");
    makeDesktop(crowded, 1000, 9000);
    makeDesktop(appsOnly, 1000, 0);

    const int rounds = 200;
    const Timing full = timeScan(crowded, rounds);
    const Timing bare = timeScan(appsOnly, rounds);
    std::printf("myApps() over 10,000 entries (1,000 packed apps): median %.3f ms, best %.3f ms, %lld found "
                "(target < 10 ms)\n",
        full.median, full.best, static_cast<long long>(full.found));
    std::printf("myApps() over 1,000 entries (the same apps only):  median %.3f ms, best %.3f ms, %lld found\n",
        bare.median, bare.best, static_cast<long long>(bare.found));
    std::printf("  cost of the 9,000 other entries: %.3f ms in all, %.1f ns each\n", full.median - bare.median,
        (full.median - bare.median) * 1e6 / 9000.0);
    countStats(args.at(0), crowded);
    return 0;
}
