#pragma once

#include "core/services.h"

#include "base/result.h"
#include "library/apprun.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

#include <sys/types.h>

namespace tolvan {

// Starting a packed app: the one way the Library's Launch and `tolvanpack launch` (through which
// a menu entry's run goes too) start one, detached or waited. A value: a background job takes a
// copy, so a start under way outlives whoever asked for it. Every step blocks; the window calls
// them on a background thread, the command line on its own.
class Launching {
public:
    explicit Launching(Services services);

    // Gets the app's prefix ready before its launcher first starts Wine in it: a prefix whose
    // first start was stopped half-way is made again, and a new one is made from its Wine's
    // template (Services::preparePrefix; making is told, on the calling thread, when the
    // template itself must be made first). A launcher that TolvanPacker did not write is left
    // alone, and so is the making when it cannot be done: Wine then makes the prefix itself.
    // Fails only when a half-made prefix could not be cleared away. stop, turning true, gives
    // the making up.
    Result<> preparePrefix(
        const QString& bundlePath, const std::function<void()>& making, const std::atomic<bool>* stop) const;

    // Starts a detached watched run of the app (Services::startRun), its output in the app's log,
    // the arguments handed to the Windows program, and returns at once. The caller reaps
    // StartedRun::helper. Fails when the bundle has nothing to run or runs cannot be watched.
    Result<StartedRun> startDetached(const QString& bundlePath, const QStringList& arguments = {}) const;

    // startDetached() for a caller that goes right away: waits for the helper's first process,
    // which exits at once, leaving the run to go on by itself.
    Result<> startAndLeave(const QString& bundlePath, const QStringList& arguments = {}) const;

    // A run that is waited for: the run helper in the caller's process group, its output shown on
    // the caller's standard output as well as logged, and the wait for it. begin is given the
    // helper's pid before the wait and end is called after it (to pass signals on meanwhile).
    struct WaitedRun {
        int status = 0; // the program's exit status, 128 + the signal number when a signal ended it
        QString cannotStart; // why the program never got going, when a check after the run found it
    };
    struct WhileWaiting {
        std::function<void(pid_t helper)> begin;
        std::function<void()> end;
    };
    Result<WaitedRun> runWaited(
        const QString& bundlePath, const QStringList& arguments, const WhileWaiting& whileWaiting = {}) const;

private:
    Services m_services;
};

} // namespace tolvan
