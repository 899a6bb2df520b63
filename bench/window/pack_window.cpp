// The window while a 1 GiB executable is packed: the pack runs as a job on a background thread,
// and this measures the longest gap between two turns of the window's event loop (a 1 ms timer
// that records how late it comes) from the press of the pack button to the end of the job, and
// how often the progress moved. Offscreen unless QT_QPA_PLATFORM says otherwise. Prints figures;
// asserts nothing. Optional arguments: the size in MiB (1024) and the number of rounds (3).

#include "common/largefile.h"
#include "contentview.h"
#include "goldbutton.h"
#include "packpanel.h"
#include "support/smallprogram.h"
#include "theme.h"

#include "packermodel.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

using tolvan::bench::kMiB;

// A timer that asks for a turn of the event loop every millisecond and notes how late it comes.
class LoopGaps {
public:
    LoopGaps()
    {
        m_turns.setTimerType(Qt::PreciseTimer);
        m_turns.setInterval(1);
        QObject::connect(&m_turns, &QTimer::timeout, [this] {
            const qint64 gap = m_sinceLastTurn.restart();
            longestMs = std::max(longestMs, gap);
            if (gap > 16) {
                ++over16;
                lateTurns.push_back({ m_sinceStart.elapsed(), gap });
            }
            ++turns;
        });
    }
    void start()
    {
        m_sinceLastTurn.start();
        m_sinceStart.start();
        m_turns.start();
    }
    void stop() { m_turns.stop(); }

    qint64 longestMs = 0;
    qint64 over16 = 0;
    qint64 turns = 0;
    // Each gap over 16 ms: when it ended, counted from start(), and how long it was.
    std::vector<std::pair<qint64, qint64>> lateTurns;

private:
    QElapsedTimer m_sinceLastTurn;
    QElapsedTimer m_sinceStart;
    QTimer m_turns;
};

struct Round {
    qint64 packedMs = 0;
    qint64 endedMs = 0;
    int progressSteps = 0;
    bool shownOnButton = false;
    bool failed = false;
};

Round packOnce(tolvan::ContentView& view, const QString& exe, LoopGaps& gaps)
{
    tolvan::PackerModel& model = *view.store();
    tolvan::GoldButton* button = view.packPanel()->packButton();
    model.setExeURL(QUrl::fromLocalFile(exe));
    model.setStatus(QStringLiteral("Ready"));

    Round round;
    QElapsedTimer clock;
    std::optional<int> lastProgress;
    const QMetaObject::Connection watch = QObject::connect(&model, &tolvan::PackerModel::changed, [&] {
        if (model.packProgress() && model.packProgress() != lastProgress) {
            ++round.progressSteps;
            lastProgress = model.packProgress();
        }
        if (button->progress())
            round.shownOnButton = true;
        if (round.packedMs == 0 && model.status().startsWith(QLatin1String("Packed ")))
            round.packedMs = clock.elapsed();
    });

    clock.start();
    gaps.start();
    button->click();
    while (model.isPacking())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    round.endedMs = clock.elapsed();
    gaps.stop();
    QObject::disconnect(watch);
    if (!model.status().startsWith(QLatin1String("Packed "))) {
        std::printf("  pack failed: %s\n", qPrintable(model.status()));
        round.failed = true;
    }
    return round;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tolvan::theme::applyApplicationAppearance(app);
    const qint64 size = (argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 1024) * kMiB;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;

    // /var/tmp rather than /tmp: it is on the disk, never a tmpfs.
    QTemporaryDir base(QStringLiteral("/var/tmp/tolvan-pack-window-XXXXXX"));
    const QString home = base.path() + QStringLiteral("/home");
    const QString root = base.path() + QStringLiteral("/root");
    QDir().mkpath(home + QStringLiteral("/Desktop"));
    QDir().mkpath(root + QStringLiteral("/usr/bin"));
    QFile wine(root + QStringLiteral("/usr/bin/wine64"));
    if (!wine.open(QIODevice::WriteOnly) || wine.write("#!/bin/sh\n") < 0)
        return 1;
    wine.close();
    wine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString exe = base.path() + QStringLiteral("/Game.exe");
    std::printf("Writing a %lld MiB executable in %s ...\n", size / kMiB, qPrintable(base.path()));
    // A Windows program's headers at its start: the pack refuses a file that is none.
    if (!tolvan::bench::makeLargeFile(exe, size, tolvan::test::smallWindowsProgram()))
        return 1;

    tolvan::Services services = tolvan::Services::inert(tolvan::Paths { home, root });
    services.startInBackground = {}; // the model's own jobs
    tolvan::ContentView view(std::move(services));
    view.resize(860, 600);
    view.show();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    std::printf("Platform %s; a timer asks for a turn of the event loop every 1 ms.\n",
        qPrintable(QGuiApplication::platformName()));
    {
        // The same timer in an idle window: what this machine gives without any pack.
        LoopGaps idleGaps;
        QElapsedTimer idle;
        idle.start();
        idleGaps.start();
        while (idle.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        std::printf("  idle for 2 s: longest gap %3lld ms, %lld of %lld gaps over 16 ms\n",
            static_cast<long long>(idleGaps.longestMs), static_cast<long long>(idleGaps.over16),
            static_cast<long long>(idleGaps.turns));
    }
    for (int i = 0; i < rounds; ++i) {
        LoopGaps gaps;
        const Round r = packOnce(view, exe, gaps);
        // A pack that failed measured nothing worth a figure.
        if (r.failed)
            return 1;
        std::printf("  round %d: \"Packed\" after %5lld ms, job ended after %5lld ms; longest gap %3lld ms "
                    "(target < 16), %lld of %lld gaps over 16 ms; progress moved %d times, on the button: %s\n",
            i + 1, static_cast<long long>(r.packedMs), static_cast<long long>(r.endedMs),
            static_cast<long long>(gaps.longestMs), static_cast<long long>(gaps.over16),
            static_cast<long long>(gaps.turns), r.progressSteps, r.shownOnButton ? "yes" : "no");
        if (!gaps.lateTurns.empty()) {
            std::printf("    gaps over 16 ms (ended at, in ms from the press: length):");
            for (const auto& [at, length] : gaps.lateTurns)
                std::printf(" %lld:%lld", static_cast<long long>(at), static_cast<long long>(length));
            std::printf("\n");
        }
    }
    std::printf("A pack on the GUI thread, as before, would have stopped the loop for the whole pack.\n");
    return 0;
}
