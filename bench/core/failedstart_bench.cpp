// How long after a program's end the Library says why it could not start. A packed app whose
// program (built now with MinGW) imports a DLL that is nowhere is started through the real run
// helper, as the window starts it; its Wine is a stand-in that notes the moment and ends with
// Wine's status for a DLL not found, so each round measures what TolvanPacker adds after the end
// (the helper recording it, the watch noticing, the check, the note in the log) and not Wine's
// own start. Prints the median and worst of the rounds against the 1 s the explanation must
// appear within.

#include "core/runwatch.h"
#include "core/services.h"
#include "packer/bundle.h"
#include "packer/bundleformat.h"

#include "base/atomicwrite.h"
#include "base/bashquote.h"

#include "common/files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRounds = 15;
constexpr double kTargetMs = 1000;

} // namespace

using tolvan::bench::runTool;
using tolvan::bench::writeFile;

int main(int argc, char** argv)
{
    if (!QFile::exists(QStringLiteral("/usr/lib/wine/wine64"))) {
        std::printf("failedstart_bench: Wine is not installed (its DLL folder tells what Wine has)\n");
        return 0;
    }
    QTemporaryDir dir;
    const QString root = dir.path();
    qputenv("HOME", root.toUtf8());
    qunsetenv("XDG_DATA_HOME");
    QCoreApplication app(argc, argv);

    // A program that imports value() from nosuch.dll.
    if (!writeFile(root + QStringLiteral("/nosuch.def"), "LIBRARY nosuch.dll\nEXPORTS\nvalue\n")
        || !writeFile(root + QStringLiteral("/miss.c"),
            "__declspec(dllimport) int value(void);\n"
            "int wmain(void) { return value(); }\n")
        || !runTool(QStringLiteral("x86_64-w64-mingw32-dlltool"),
            { QStringLiteral("--input-def"), root + QStringLiteral("/nosuch.def"), QStringLiteral("--output-lib"),
                root + QStringLiteral("/libnosuch.a") })
        || !runTool(QStringLiteral("x86_64-w64-mingw32-gcc"),
            { QStringLiteral("-municode"), root + QStringLiteral("/miss.c"), root + QStringLiteral("/libnosuch.a"),
                QStringLiteral("-o"), root + QStringLiteral("/Miss.exe") })) {
        std::printf("failedstart_bench: MinGW could not build the program\n");
        return 1;
    }

    const tolvan::Result<tolvan::Services> found = tolvan::Services::forCurrentUser();
    if (!found || !found->startRun) {
        std::printf("failedstart_bench: the run helper was not found\n");
        return 1;
    }
    const tolvan::Services services = *found;
    // The stand-in ends as Wine does when a DLL is missing; the exec line below its exit is never
    // reached, and leads the check to Wine's own DLL folder as a wrapper script would.
    const QString wine = root + QStringLiteral("/wine");
    const QString ended = root + QStringLiteral("/ended");
    const QFile::Permissions runnable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString prefix = services.paths.prefixesDir() + QStringLiteral("/Miss");
    const QString bundle = services.paths.desktop() + QStringLiteral("/Miss.app");
    const QString exe = bundle + QStringLiteral("/Contents/Resources/Miss.exe");
    const bool set = writeFile(wine,
                         "#!/bin/sh\ndate +%s%N > " + tolvan::singleQuotedForBash(ended).toUtf8()
                             + "\nexit 53\nexec /usr/lib/wine/wine64 \"$@\"\n",
                         runnable)
        && QDir().mkpath(prefix)
        // A prefix Wine has made already: nothing is made from a template for the stand-in.
        && writeFile(prefix + QStringLiteral("/system.reg"), "WINE REGISTRY Version 2\n")
        && QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"))
        && QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"))
        && QFile::copy(root + QStringLiteral("/Miss.exe"), exe)
        && tolvan::writeFileAtomically(tolvan::Bundle(bundle).marker(), tolvan::markerContent())
        && writeFile(bundle + QStringLiteral("/Contents/MacOS/launcher"),
            tolvan::launcherScript(prefix, wine, exe, tolvan::Mode::Classic), runnable);
    if (!set) {
        std::printf("failedstart_bench: the app could not be written\n");
        return 1;
    }

    tolvan::RunWatch watch(services);
    std::vector<double> ms;
    QString said;
    for (int round = 0; round < kRounds; ++round) {
        QFile::remove(ended);
        const std::optional<tolvan::RunState> last = watch.runState(bundle);
        const QString lastRun = last ? last->runId : QString();
        qint64 explainedAt = 0;
        QObject context;
        QObject::connect(&watch, &tolvan::RunWatch::runChanged, &context, [&](const QString& path) {
            const std::optional<tolvan::RunState> state = watch.runState(path);
            if (qEnvironmentVariableIsSet("FAILEDSTART_BENCH_TRACE") && state)
                std::printf("run %s: kind %d status %d cannot start \"%s\"\n", qPrintable(state->runId),
                    int(state->kind), state->status, qPrintable(state->cannotStart));
            if (explainedAt == 0 && state && !state->cannotStart.isEmpty() && state->runId != lastRun) {
                explainedAt = QDateTime::currentMSecsSinceEpoch();
                said = state->cannotStart;
                QCoreApplication::exit(0);
            }
        });
        QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(1); });
        if (!watch.openApp(QUrl::fromLocalFile(bundle))) {
            std::printf("failedstart_bench: the app could not be started\n");
            return 1;
        }
        if (QCoreApplication::exec() != 0 || explainedAt == 0) {
            std::printf("failedstart_bench: no explanation within 60 s\n");
            return 1;
        }
        QFile endedFile(ended);
        if (!endedFile.open(QIODevice::ReadOnly)) {
            std::printf("failedstart_bench: the stand-in Wine did not run\n");
            return 1;
        }
        const double endedMs = endedFile.readAll().trimmed().toDouble() / 1e6;
        ms.push_back(double(explainedAt) - endedMs);
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("said: %s\n", qPrintable(said));
    std::printf("explanation after the program's end (%d rounds): median %.0f ms, worst %.0f ms; target %.0f ms, "
                "worst/target %.2f\n",
        kRounds, median, ms.back(), kTargetMs, ms.back() / kTargetMs);
    return 0;
}
