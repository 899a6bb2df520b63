// A new app's first start once the template of its Wine exists: its prefix made from the
// template, then a program that prints a line and ends, run in it by Debian's real Wine. Set
// against the floor, interleaved round by round: a copy of a finished prefix (cp -a
// --reflink=auto) plus a later start of the same program. The target is at most 1.5 times the
// floor. With --btrfs (as root) both run on a loop-mounted btrfs, where the copies are clones.
// With --install: a silent NSIS setup (made by makensis) installed into a new app's prefix made
// from the template, against the same install into an empty prefix that Wine makes itself, as
// before templates; the target is at most half. On btrfs it also says what four new apps'
// prefixes hold alone against their total size; the target is at most a third.
//
//   prefixtemplate_bench [rounds] [--btrfs] [--install]

#include "../common/loopbtrfs.h"
#include "base/diskusage.h"
#include "wine/prefixtemplate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace tolvan;

namespace {

const QString kWine = QStringLiteral("/usr/lib/wine/wine64");

int run(const QString& program, const QStringList& arguments, const QStringList& environment = {},
    QByteArray* output = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& assignment : environment)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(-1))
        return -1;
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The program's start in prefix, to its end; false when it did not print its line.
bool start(const QString& prefix, const QString& exe)
{
    QByteArray output;
    run(kWine, { exe }, { QStringLiteral("WINEPREFIX=") + prefix, QStringLiteral("WINEDEBUG=-all") }, &output);
    return output.contains("hello");
}

// Untimed, between rounds: no server of the last round is left to speed up the next.
void endWine(const QString& prefix)
{
    run(QStringLiteral("/usr/lib/wine/wineserver"), { QStringLiteral("-k") },
        { QStringLiteral("WINEPREFIX=") + prefix });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    bool onBtrfs = false;
    bool install = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == QLatin1String("--btrfs"))
            onBtrfs = true;
        else if (argument == QLatin1String("--install"))
            install = true;
        else
            rounds = std::max(1, argument.toInt());
    }
    if (!QFile::exists(kWine)) {
        std::puts("skipped: wine64 is not installed");
        return 0;
    }
    QTemporaryDir scratch;
    std::unique_ptr<bench::LoopBtrfs> disk;
    QString base = scratch.path();
    if (onBtrfs) {
        disk = std::make_unique<bench::LoopBtrfs>(scratch.path());
        if (!disk->mounted()) {
            std::printf("skipped: %s\n", qPrintable(disk->why()));
            return 0;
        }
        base = disk->dir();
    }
    const Paths paths { base + QStringLiteral("/home"), QStringLiteral("/") };
    const QString source = scratch.path() + QStringLiteral("/hello.cpp");
    const QString exe = scratch.path() + QStringLiteral("/hello.exe");
    QFile file(source);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write("#include <cstdio>\nint main() { std::puts(\"hello\"); return 0; }\n");
    file.close();
    if (run(QStringLiteral("x86_64-w64-mingw32-g++"),
            { QStringLiteral("-static"), QStringLiteral("-O2"), source, QStringLiteral("-o"), exe })
        != 0) {
        std::puts("skipped: MinGW could not build the program");
        return 0;
    }

    QElapsedTimer once;
    once.start();
    const Result<QString> made = ensureTemplate(paths, wineBuildOf(kWine));
    if (!made) {
        std::printf("the template could not be made: %s\n", qPrintable(made.error().reason));
        return 1;
    }
    std::printf("template made once in %.1f s (%s)\n", double(once.elapsed()) / 1000, onBtrfs ? "btrfs" : "this disk");

    // The finished prefix of an app that has run once.
    const QString finished = paths.prefixesDir() + QStringLiteral("/Finished");
    if (!makePrefixFromTemplate(paths, kWine, finished) || !start(finished, exe)) {
        std::puts("the program did not run in a prefix from the template");
        return 1;
    }
    endWine(finished);

    if (install) {
        const QString setup = scratch.path() + QStringLiteral("/setup.exe");
        QFile script(scratch.path() + QStringLiteral("/setup.nsi"));
        if (!script.open(QIODevice::WriteOnly))
            return 1;
        script.write(("Unicode true\nTarget amd64-unicode\nName \"Game\"\nOutFile \"" + setup.toUtf8()
            + "\"\nInstallDir \"$PROGRAMFILES64\\Game\"\nRequestExecutionLevel user\nSilentInstall silent\n"
              "Section\nSetOutPath \"$INSTDIR\"\nFile \""
            + exe.toUtf8() + "\"\nCreateShortcut \"$SMPROGRAMS\\Game.lnk\" \"$INSTDIR\\hello.exe\"\nSectionEnd\n"));
        script.close();
        if (run(QStringLiteral("makensis"), { QStringLiteral("-V1"), script.fileName() }) != 0) {
            std::puts("skipped: makensis could not make the setup");
            return 0;
        }
        std::vector<double> ours;
        std::vector<double> today;
        for (int round = 0; round < rounds; ++round) {
            auto installInto = [&](const QString& prefix) {
                run(kWine, { setup, QStringLiteral("/S") },
                    { QStringLiteral("WINEPREFIX=") + prefix, QStringLiteral("WINEDEBUG=-all") });
                run(QStringLiteral("/usr/lib/wine/wineserver"), { QStringLiteral("-w") },
                    { QStringLiteral("WINEPREFIX=") + prefix });
                return QFile::exists(prefix + QStringLiteral("/drive_c/Program Files/Game/hello.exe"));
            };
            const QString fresh = paths.prefixesDir() + QStringLiteral("/Install") + QString::number(round);
            QElapsedTimer timer;
            timer.start();
            const bool installed = makePrefixFromTemplate(paths, kWine, fresh) && installInto(fresh);
            ours.push_back(double(timer.nsecsElapsed()) / 1e6);
            const QString empty = paths.prefixesDir() + QStringLiteral("/Before") + QString::number(round);
            QDir().mkpath(empty);
            timer.restart();
            const bool madeByWine = installInto(empty);
            today.push_back(double(timer.nsecsElapsed()) / 1e6);
            if (!installed || !madeByWine) {
                std::printf("round %d: an install failed\n", round + 1);
                return 1;
            }
            std::printf("round %d: install into a prefix from the template %.0f ms, into a prefix Wine makes %.0f ms, "
                        "ratio %.2f\n",
                round + 1, ours.back(), today.back(), ours.back() / today.back());
            QDir(fresh).removeRecursively();
            QDir(empty).removeRecursively();
        }
        std::printf("median: from the template %.0f ms, as before %.0f ms, ratio %.2f (target at most 0.50)\n",
            median(ours), median(today), median(ours) / median(today));
        return 0;
    }

    std::vector<double> ours;
    std::vector<double> floors;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const QString fresh = paths.prefixesDir() + QStringLiteral("/New") + QString::number(round);
        QDir().mkpath(fresh); // as a pack leaves it
        QElapsedTimer timer;
        timer.start();
        const Result<bool> copied = makePrefixFromTemplate(paths, kWine, fresh);
        const bool ran = copied && *copied && start(fresh, exe);
        const double first = double(timer.nsecsElapsed()) / 1e6;
        endWine(fresh);

        const QString floorCopy = paths.prefixesDir() + QStringLiteral("/Floor") + QString::number(round);
        timer.restart();
        const bool floorRan
            = run(QStringLiteral("cp"), { QStringLiteral("-a"), QStringLiteral("--reflink=auto"), finished, floorCopy })
                == 0
            && start(floorCopy, exe);
        const double floor = double(timer.nsecsElapsed()) / 1e6;
        endWine(floorCopy);
        if (!ran || !floorRan) {
            std::printf("round %d: a start failed (from the template: %s, floor: %s)\n", round + 1,
                ran ? "ran" : "failed", floorRan ? "ran" : "failed");
            return 1;
        }
        ours.push_back(first);
        floors.push_back(floor);
        ratios.push_back(first / floor);
        std::printf("round %d: first start %.0f ms, floor (cp -a --reflink=auto + a later start) %.0f ms, ratio %.2f\n",
            round + 1, first, floor, first / floor);
        QDir(fresh).removeRecursively();
        QDir(floorCopy).removeRecursively();
    }
    std::printf("median: first start %.0f ms, floor %.0f ms, ratio %.2f (target at most 1.50)\n", median(ours),
        median(floors), median(ratios));
    if (onBtrfs) {
        qint64 total = 0;
        qint64 alone = 0;
        for (int n = 0; n < 4; ++n) {
            const QString prefix = paths.prefixesDir() + QStringLiteral("/Shared") + QString::number(n);
            if (!makePrefixFromTemplate(paths, kWine, prefix)) {
                std::puts("a prefix could not be made from the template");
                return 1;
            }
            const DiskUsage usage = diskUsageOf(prefix);
            total += usage.total;
            alone += usage.alone.value_or(usage.total);
        }
        std::printf("four new apps' prefixes: %.1f MB in all, %.1f MB of it held alone, ratio %.3f (target at most "
                    "0.333)\n",
            double(total) / 1e6, double(alone) / 1e6, double(alone) / double(total));
    }
    return 0;
}
