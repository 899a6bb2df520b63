#pragma once

#include "base/jobrunner.h"
#include "base/signalpipe.h"
#include "core/packing.h"
#include "core/usecase.h"
#include "core/wineprovisioning.h"

#include <QList>
#include <QSocketNotifier>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace tolvan::cli {

// The work of one run of a command: its use cases and the runner of their background jobs.
// Declared after the use cases, so that it goes first: whatever still runs when the command
// returns (a template being made, a download a failure left behind) is asked to stop and waited
// for, before the use cases it reports to go.
class CommandWork {
public:
    CommandWork(JobRunner& jobs, std::initializer_list<UseCase*> useCases);
    ~CommandWork();
    CommandWork(const CommandWork&) = delete;
    CommandWork& operator=(const CommandWork&) = delete;

    const QList<UseCase*>& useCases() const { return m_useCases; }
    bool isBusy() const;

private:
    JobRunner& m_jobs;
    QList<UseCase*> m_useCases;
};

// Ctrl-C (SIGINT) or SIGTERM while work of the command runs: each use case that is busy is
// cancelled as its own Stop would (a pack's staging folder removed, or past the swap the older
// bundle; an install's Wine processes ended, the prefix kept, nothing packed; a download ended
// with everything its command started), and only then does the command return, so that it can
// exit with 128 + the signal's number. With none of them busy the signal ends the process at
// once, as it would have.
class StopOnSignals {
public:
    explicit StopOnSignals(const CommandWork& work);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The signal that stopped the work; 0 when none came.
    int signalNumber() const { return m_signal; }

private:
    void takeSignal();

    QList<UseCase*> m_useCases;
    SignalPipe m_signals;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

// Runs work on a thread of its own while this one watches for Ctrl-C (SIGINT) and SIGTERM, which
// turn the flag work is handed to true (it is to give up, leaving nothing). Returns the signal
// that came, 0 when none did. For blocking work outside the use cases (making a prefix from a
// template, a transfer), where no event loop runs. tick, when given, runs on this thread every
// tenth of a second or so while the work goes on (to draw its progress); the work's end wakes
// this thread at once rather than at the next tick.
int runStoppably(
    const std::function<void(const std::atomic<bool>* stop)>& work, const std::function<void()>& tick = {});

// A progress bar on standard error while a bundle is written or a download runs, when standard
// error is a terminal; nothing otherwise. The line is cleared again before the outcome is
// printed.
class ProgressBar {
public:
    // packing: the pack jobs of the command, when it packs.
    explicit ProgressBar(WineProvisioning& wine, Packing* packing = nullptr);

private:
    void show();

    WineProvisioning& m_wine;
    Packing* m_packing;
    QByteArray m_shown;
};

} // namespace tolvan::cli
