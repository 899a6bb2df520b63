#pragma once

#include "base/signalpipe.h"
#include "core/installing.h"
#include "core/packing.h"
#include "core/wineprovisioning.h"

#include <QSocketNotifier>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tolvan::cli {

// Ctrl-C (SIGINT) or SIGTERM while a pack, an install or a download runs: the pack is stopped
// and its staging folder removed (or, past the swap, the older bundle), the install is stopped
// with every Wine process of its prefix (the prefix is kept, nothing is packed), or the download
// is stopped with everything its command started, and only then does the command return, so
// that it can exit with 128 + the signal's number. With none of them running the signal ends the
// process at once, as it would have.
class StopOnSignals {
public:
    // packing, installing: the pack jobs and the install of the command, when it has them.
    explicit StopOnSignals(WineProvisioning& wine, Packing* packing = nullptr, Installing* installing = nullptr);
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

    // The signal that stopped the work; 0 when none came.
    int signalNumber() const { return m_signal; }

private:
    void takeSignal();

    WineProvisioning& m_wine;
    Packing* m_packing;
    Installing* m_installing;
    SignalPipe m_signals;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};

// Runs work on a thread of its own while this one watches for Ctrl-C (SIGINT) and SIGTERM, which
// turn the flag work is handed to true (it is to give up, leaving nothing). Returns the signal
// that came, 0 when none did. For blocking work outside the use cases (making a prefix from a
// template), where no event loop runs.
int runStoppably(const std::function<void(const std::atomic<bool>* stop)>& work);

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
