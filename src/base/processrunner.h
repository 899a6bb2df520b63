#pragma once

#include "result.h"

#include <QString>

#include <functional>
#include <memory>

namespace tolvan {

// Runs generated bash text. Every child is /bin/bash with the two arguments "-c" and the
// command; it inherits the environment, working directory and standard streams, and nothing is
// captured. Tests hand the core a runner of their own to see the commands.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the command and blocks the calling thread until it exits. Returns the exit status
    // (128 + signal number when a signal ended it), or why bash could not be started. Safe to
    // call from any thread; never call it on the main thread.
    virtual Result<int> runBash(const QString& command) = 0;
};

// The runner of the shipped programs. onStart, when given, learns on the running thread whether
// each child was started, before the wait for it begins.
class BashRunner final : public ProcessRunner {
public:
    explicit BashRunner(std::function<void(bool started)> onStart = {}) : m_onStart(std::move(onStart)) {}
    Result<int> runBash(const QString& command) override;

private:
    std::function<void(bool started)> m_onStart;
};

// Hands a job to the main thread: it runs there later, in posting order. Callable from any
// thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Hands a job to a background thread and returns at once. The job may block for as long as it
// likes (a download, a running Steam), so it gets a thread of its own rather than a slot in a
// pool that quitting would wait for.
using BackgroundStarter = std::function<void(std::function<void()>)>;

// Posts through the Qt event loop of the application object; jobs posted after the application
// object is gone are dropped.
MainThreadPoster postToApplicationThread();

// Starts a detached thread per job.
BackgroundStarter startDetachedThread();

}  // namespace tolvan
