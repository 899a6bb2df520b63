#pragma once

#include "processrunner.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace tolvan {

// The background threads of one owner (the window's model, one run of a tolvanpack command):
// every job gets a thread of its own, as a download or a running Steam may block for hours, and
// the owner ends them all the same way: it asks the jobs to stop (cancel), then waits for each
// (join). Its destructor does both, so nothing it started outlives it, and nothing is cut off
// mid-way by the end of the process.
//
// A job stops when its owner's use case tells it to (their stop flags); a job that looks for a
// stop itself takes the runner's stop token.
class JobRunner {
public:
    JobRunner();
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Starts job on a thread of its own and returns at once. After cancel() a job is still
    // started (it may be the clean-up of one that was stopped); after join() began nothing is.
    void start(std::function<void()> job);
    void start(std::function<void(std::stop_token)> job);

    // Services::startInBackground for the owner's use cases: starts jobs here while the runner
    // lives and drops them once it is gone.
    BackgroundStarter starter();

    // Asks every job, running or started later, to stop: their stop tokens turn. Returns at once.
    void cancel();
    bool isCancelled() const;

    // Waits until every job has ended, those that jobs started while it waited included. Called
    // on the owner's thread, never from a job.
    void join();

    // How many jobs run now.
    std::size_t running() const;
    bool isBusy() const { return running() > 0; }

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tolvan
