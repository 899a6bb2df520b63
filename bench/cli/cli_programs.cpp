// `tolvanpack programs` of a prefix whose Start Menu holds 1,000 shortcuts into one folder of
// 100,000 files, the shortcuts naming their targets in another letter case than the folder
// holds them (as Windows shortcuts often do), so each path part is looked up case-insensitively.
// Runs the command to its exit a few times and prints the median and fastest times against the
// 1 s target. Asserts nothing. Optional arguments: the number of files (100000), of shortcuts
// (1000), of runs (5).

#include "benchhome.h"
#include "timedrun.h"

#include "library/lnkbuilder.h"
#include "support/smallprogram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using tolvan::bench::fastest;
using tolvan::bench::makeBenchHome;
using tolvan::bench::median;
using tolvan::bench::timedRun;
using tolvan::bench::writeFile;

int main(int argc, char** argv)
{
    const int files = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 100000;
    const int shortcuts = argc > 2 ? std::max(1, std::min(files, std::atoi(argv[2]))) : 1000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    if (!dir.isValid() || !makeBenchHome(home)) {
        std::printf("could not make the bench home\n");
        return 1;
    }
    const QString exe = dir.path() + QStringLiteral("/Host.exe");
    writeFile(exe, tolvan::test::smallWindowsProgram());
    if (!timedRun({ TOLVANPACK_PATH, "pack", exe.toStdString() }).ok) {
        std::printf("could not pack the app whose prefix is listed\n");
        return 1;
    }
    const QString prefix = home + QStringLiteral("/Library/Application Support/TolvanPacker/prefixes/Host");
    const QString games = prefix + QStringLiteral("/drive_c/Games/Many");
    const QString menu
        = prefix + QStringLiteral("/drive_c/users/me/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Many");
    QDir().mkpath(games);
    QDir().mkpath(menu);
    writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n");
    QElapsedTimer making;
    making.start();
    const int every = files / shortcuts;
    for (int i = 0; i < files; ++i) {
        const bool target = i % every == 0 && i / every < shortcuts;
        const QString name = target ? QStringLiteral("Tool %1.exe").arg(i) : QStringLiteral("data %1.pak").arg(i);
        writeFile(games + QLatin1Char('/') + name, target ? QByteArray("MZ") : QByteArray());
        if (target) {
            tolvan::test::LnkParts link { QStringLiteral("C:\\GAMES\\many\\TOOL %1.EXE").arg(i), {}, {},
                QStringLiteral("C:\\Games\\Many"), {} };
            writeFile(menu + QStringLiteral("/Tool %1.lnk").arg(i), tolvan::test::buildLnk(link).file);
        }
    }
    std::printf("made %d files and %d shortcuts in %.1f s\n", files, shortcuts, double(making.elapsed()) / 1000.0);

    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const tolvan::bench::TimedRun listed = timedRun({ TOLVANPACK_PATH, "programs", "Host" });
        if (!listed.ok) {
            std::printf("tolvanpack programs failed\n");
            return 1;
        }
        times.push_back(listed.ms);
    }
    std::printf("tolvanpack programs, %d shortcuts into a folder of %d files: median %.0f ms, fastest %.0f ms "
                "(target under 1000 ms: %.2f of it)\n",
        shortcuts, files, median(times), fastest(times), median(times) / 1000.0);
    return 0;
}
