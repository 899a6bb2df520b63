// The check of a program whose imports reach 200 DLLs: a MinGW program that imports one function
// from each of 200 DLLs beside it (each a real DLL, which imports Wine's own in turn), looked up
// against Debian's real Wine. Prints the time per check (median and worst of 20) against the
// 50 ms it must stay under, off the window's thread as it always runs.

#include "common/files.h"
#include "core/programcheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kDlls = 200;
constexpr double kTargetMs = 50;

} // namespace

using tolvan::bench::runTool;
using tolvan::bench::writeFile;

int main()
{
    const QString wine = QStringLiteral("/usr/lib/wine/wine64");
    if (!QFile::exists(wine)) {
        std::printf("programcheck_bench: Wine is not installed\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString folder = root + QStringLiteral("/Big");
    QDir().mkpath(folder);
    QByteArray dllSource, exeSource = "int wmain(int argc, wchar_t** argv) { int sum = 0; (void)argv;\n";
    QByteArray declarations;
    QStringList libraries;
    for (int i = 0; i < kDlls; ++i) {
        const QByteArray n = QByteArray::number(i);
        dllSource += "__declspec(dllexport) int value_" + n + "(void) { return " + n + "; }\n";
        declarations += "__declspec(dllimport) int value_" + n + "(void);\n";
        exeSource += "if (argc > 100) sum += value_" + n + "();\n";
        const QString def = root + QStringLiteral("/d") + QString::number(i) + QStringLiteral(".def");
        if (!writeFile(def, "LIBRARY d" + n + ".dll\nEXPORTS\nvalue_" + n + "\n"))
            return 1;
        const QString library = root + QStringLiteral("/libd") + QString::number(i) + QStringLiteral(".a");
        if (!runTool(QStringLiteral("x86_64-w64-mingw32-dlltool"),
                { QStringLiteral("--input-def"), def, QStringLiteral("--output-lib"), library }))
            return 1;
        libraries << library;
    }
    exeSource = "#include <stddef.h>\n" + declarations + exeSource + "return sum; }\n";
    if (!writeFile(root + QStringLiteral("/base.c"), dllSource)
        || !writeFile(root + QStringLiteral("/big.c"), exeSource))
        return 1;
    const QString base = root + QStringLiteral("/base.dll");
    const QString program = folder + QStringLiteral("/Big.exe");
    if (!runTool(QStringLiteral("x86_64-w64-mingw32-gcc"),
            { QStringLiteral("-shared"), QStringLiteral("-O1"), root + QStringLiteral("/base.c"), QStringLiteral("-o"),
                base })
        || !runTool(QStringLiteral("x86_64-w64-mingw32-gcc"),
            QStringList { QStringLiteral("-municode"), QStringLiteral("-O1"), root + QStringLiteral("/big.c") }
                + libraries + QStringList { QStringLiteral("-o"), program })) {
        std::printf("programcheck_bench: MinGW could not build the program\n");
        return 1;
    }
    for (int i = 0; i < kDlls; ++i)
        QFile::copy(base, folder + QStringLiteral("/d") + QString::number(i) + QStringLiteral(".dll"));

    tolvan::CheckPlace place;
    place.program = program;
    place.winePath = wine;
    place.home = root;
    std::vector<double> ms;
    std::vector<double> cpuMs;
    int looked = 0;
    bool clean = true;
    for (int round = 0; round < 20; ++round) {
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpu = std::clock();
        const tolvan::Result<tolvan::ProgramCheck> checked = tolvan::checkProgram(place);
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        cpuMs.push_back(double(std::clock() - cpu) * 1000.0 / CLOCKS_PER_SEC);
        if (!checked)
            return 1;
        looked = checked->dllsLookedUp;
        clean = clean && !checked->hasProblems();
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    const double median = ms[ms.size() / 2];
    // On a shared, busy machine the wall time waits for the processor; the processor time of the
    // check itself is what the machine's load does not change.
    std::printf("processor time per check: median %.1f ms\n", cpuMs[cpuMs.size() / 2]);
    std::printf("check of a program reaching %d DLLs (%s): median %.1f ms, worst %.1f ms; target %.0f ms, "
                "median/target %.2f\n",
        looked, clean ? "no problem found" : "problems found", median, ms.back(), kTargetMs, median / kTargetMs);
    return 0;
}
