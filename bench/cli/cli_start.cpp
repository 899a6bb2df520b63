// How fast tolvanpack starts, against a bare Qt Core program that prints a line: `tolvanpack
// --version` and `tolvanpack list` (in a home of its own holding a few packed apps), each run to
// its exit, interleaved with the bare program, many rounds. Prints the median and fastest times
// and their ratios to the bare program's. Asserts nothing. Optional argument: rounds (40).

#include "benchhome.h"
#include "timedrun.h"

#include <QCoreApplication>
#include <QDir>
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
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const std::string tolvanpack = TOLVANPACK_PATH;
    const std::string bare = QCoreApplication::applicationDirPath().toStdString() + "/bench_cli_probe_core";

    QTemporaryDir home;
    const QString root = home.path();
    if (!makeBenchHome(root)) {
        std::fprintf(stderr, "bench_cli_start: could not write the engine\n");
        return 1;
    }
    const char* names[] = { "Chess", "Mines", "Notes", "Paint", "Solitaire" };
    for (const char* name : names) {
        const QString exe = root + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".exe");
        if (!writeFile(exe, "MZ") || !timedRun({ tolvanpack, "pack", exe.toStdString() }).ok) {
            std::fprintf(stderr, "bench_cli_start: could not pack %s\n", name);
            return 1;
        }
    }

    struct Probe {
        const char* title;
        std::vector<std::string> argv;
        std::vector<double> ms;
    };
    Probe probes[] = {
        { "bare Qt Core program", { bare }, {} },
        { "tolvanpack --version", { tolvanpack, "--version" }, {} },
        { "tolvanpack list (5 apps)", { tolvanpack, "list" }, {} },
    };
    // One unmeasured run of each, so that all start with warm caches.
    for (Probe& p : probes) {
        if (!timedRun(p.argv).ok) {
            std::fprintf(stderr, "bench_cli_start: %s failed\n", p.title);
            return 1;
        }
    }
    for (int i = 0; i < rounds; ++i) {
        for (Probe& p : probes)
            p.ms.push_back(timedRun(p.argv).ms);
    }

    std::printf("Start to exit, %d rounds each, interleaved\n", rounds);
    std::printf("%-28s %10s %10s %14s %14s\n", "", "median", "fastest", "ratio median", "ratio fastest");
    const Probe& base = probes[0];
    for (const Probe& p : probes) {
        std::printf("%-28s %7.1f ms %7.1f ms", p.title, median(p.ms), fastest(p.ms));
        if (&p != &base)
            std::printf(" %14.2f %14.2f   (target: at most 1.20)", median(p.ms) / median(base.ms),
                fastest(p.ms) / fastest(base.ms));
        std::printf("\n");
    }
    return 0;
}
