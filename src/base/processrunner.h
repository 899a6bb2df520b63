#pragma once

#include "downloadcommand.h"
#include "result.h"

#include <QString>

#include <atomic>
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

    // Starts the command in a session of its own and returns once it is started: it runs on
    // for as long as it likes (a Steam client), after we exit too, and nobody waits for it. The
    // default runs it with runBash, for runners that only record.
    virtual Result<> startBash(const QString& command);

    // Runs a download command (see downloadcommand.h) and blocks until it exits: in a process
    // group of its own, its report channel read as it goes. While the channel is open, progress
    // learns every pollMs how far the download has got, and a stop request ends the whole
    // group at once (TERM, then KILL after a grace of two seconds) and removes the command's
    // temporary and staging folders. Once the command closes the channel (what follows the
    // download, such as a Steam client, may run for hours) it is only waited for. The default
    // runs the command with runBash and reports nothing, for runners that only record.
    struct DownloadWatch {
        std::shared_ptr<std::atomic<bool>> stop;
        std::function<void(const DownloadProgress&)> progress;
        // Called once, when the command has closed its report channel (or ended).
        std::function<void()> channelClosed;
        int pollMs = 200;
    };
    virtual Result<DownloadRecord> runDownload(const QString& command, const DownloadWatch& watch);
};

// The runner of the shipped programs. onStart, when given, learns on the running thread whether
// each child was started, before the wait for it begins.
class BashRunner final : public ProcessRunner {
public:
    explicit BashRunner(std::function<void(bool started)> onStart = {})
        : m_onStart(std::move(onStart))
    {
    }
    Result<int> runBash(const QString& command) override;
    Result<> startBash(const QString& command) override;
    Result<DownloadRecord> runDownload(const QString& command, const DownloadWatch& watch) override;

private:
    std::function<void(bool started)> m_onStart;
};

// Hands a job to the main thread: it runs there later, in posting order. Callable from any
// thread.
using MainThreadPoster = std::function<void(std::function<void()>)>;

// Hands a job to a background thread and returns at once. The job may block for as long as it
// likes (a download, a running Steam); its owner stops and waits for it (see JobRunner).
using BackgroundStarter = std::function<void(std::function<void()>)>;

// Posts through the Qt event loop of the application object; jobs posted after the application
// object is gone are dropped. Made on the main thread once the application object exists (else
// every job is dropped).
MainThreadPoster postToApplicationThread();

} // namespace tolvan
