// A whole `tolvanpack install` of a small NSIS setup (made here with makensis: one program and
// its Start Menu shortcut) against what a user would do by hand: run the same setup with `wine`
// in a fresh prefix, then `wineserver -w`. The first install, which makes the Wine template, is
// timed on its own; then rounds of the two, interleaved, each in a fresh prefix. Prints the
// medians and their ratio against the target of at most 1.1. Asserts nothing; skips without
// makensis or Wine. Optional argument: rounds (2; each by-hand round makes a whole prefix, tens of
// seconds).

#include "benchhome.h"
#include "timedrun.h"

#include "support/smallprogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

using tolvan::bench::median;
using tolvan::bench::timedRun;
using tolvan::bench::writeFile;

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
    const QString wine = QStringLiteral("/usr/lib/wine/wine64");
    const QString server = QStringLiteral("/usr/lib/wine/wineserver64");
    const QString makensis = QStandardPaths::findExecutable(QStringLiteral("makensis"));
    if (makensis.isEmpty() || !QFileInfo(wine).isExecutable() || !QFileInfo(server).isExecutable()) {
        std::printf("skipped: makensis or Wine (%s) is not installed\n", qPrintable(wine));
        return 0;
    }
    QTemporaryDir dir;
    const QString home = dir.path() + QStringLiteral("/home");
    if (!dir.isValid() || !QDir().mkpath(home + QStringLiteral("/Desktop"))) {
        std::printf("could not make the bench home\n");
        return 1;
    }
    qputenv("HOME", QFile::encodeName(home));
    qputenv("WINEDEBUG", "-all");
    const QString program = dir.path() + QStringLiteral("/Game.exe");
    writeFile(program, tolvan::test::smallWindowsProgram());
    const QString setup = dir.path() + QStringLiteral("/GameSetup.exe");
    const QString script = QStringLiteral(
        "Unicode true\nTarget amd64-unicode\nName \"Bench Game\"\nOutFile \"%1\"\n"
        "InstallDir \"$PROGRAMFILES64\\Bench Game\"\nRequestExecutionLevel user\nSilentInstall silent\n"
        "Section\nSetOutPath \"$INSTDIR\"\nFile \"%2\"\nCreateDirectory \"$SMPROGRAMS\\Bench Game\"\n"
        "CreateShortcut \"$SMPROGRAMS\\Bench Game\\Bench Game.lnk\" \"$INSTDIR\\Game.exe\"\n"
        "WriteUninstaller \"$INSTDIR\\uninstall.exe\"\nSectionEnd\nSection \"Uninstall\"\nSectionEnd\n")
                               .arg(setup, program);
    writeFile(setup + QStringLiteral(".nsi"), script.toUtf8());
    if (!timedRun(
            { makensis.toStdString(), "-V1", "-INPUTCHARSET", "UTF8", (setup + QStringLiteral(".nsi")).toStdString() })
             .ok) {
        std::printf("makensis could not make the setup\n");
        return 1;
    }

    auto install = [&](const QString& name) {
        return timedRun({ TOLVANPACK_PATH, "install", setup.toStdString(), "--name", name.toStdString() });
    };
    // By hand: Wine makes the prefix as the setup starts; then everything it started is waited for.
    auto byHand = [&](const QString& prefix) {
        const QString command = QStringLiteral("export WINEPREFIX='%1' WINEARCH=win64; '%2' '%3' && '%4' -w")
                                    .arg(prefix, wine, setup, server);
        return timedRun({ "/bin/bash", "-c", command.toStdString() });
    };
    auto stop = [&](const QString& prefix) {
        timedRun({ "/bin/bash", "-c", QStringLiteral("WINEPREFIX='%1' '%2' -k").arg(prefix, server).toStdString() });
    };

    const tolvan::bench::TimedRun first = install(QStringLiteral("First"));
    std::printf(
        "first install (makes the Wine template once): %.1f s%s\n", first.ms / 1000, first.ok ? "" : " (failed)");
    std::vector<double> ours;
    std::vector<double> hand;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("Bench %1").arg(round);
        const QString prefix = dir.path() + QStringLiteral("/hand-%1").arg(round);
        // Interleaved, each going first in turn, so that neither has the warmer caches.
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn + round) % 2 == 0) {
                const tolvan::bench::TimedRun run = install(name);
                if (!run.ok)
                    std::printf("round %d: tolvanpack install failed\n", round);
                ours.push_back(run.ms);
            } else {
                const tolvan::bench::TimedRun run = byHand(prefix);
                if (!run.ok)
                    std::printf("round %d: wine by hand failed\n", round);
                hand.push_back(run.ms);
                stop(prefix);
            }
        }
        std::printf("round %d: tolvanpack install %.1f s, wine + wineserver -w by hand %.1f s\n", round,
            ours.back() / 1000, hand.back() / 1000);
    }
    const double ratio = median(hand) > 0 ? median(ours) / median(hand) : 0;
    std::printf("median: tolvanpack install %.1f s, by hand %.1f s: ratio %.2f (target at most 1.10)\n",
        median(ours) / 1000, median(hand) / 1000, ratio);
    return 0;
}
