#pragma once

#include "base/jobrunner.h"

#include <deque>
#include <functional>

namespace tolvan::test {

// A thread per job, as the programs run them, on a runner that lives as long as the test program
// (it stops and waits for its jobs at exit), for use cases a test builds without an owner.
inline BackgroundStarter threadPerJob()
{
    static JobRunner runner;
    return runner.starter();
}

using JobQueue = std::deque<std::function<void()>>;

// Runs queued jobs as the program's threads would, but one at a time on the test's thread: every
// background job, then every main-thread job, until both queues stay empty (a job may queue more).
inline void runQueuedJobs(JobQueue& background, JobQueue& main)
{
    while (!background.empty() || !main.empty()) {
        while (!background.empty()) {
            auto job = std::move(background.front());
            background.pop_front();
            job();
        }
        while (!main.empty()) {
            auto job = std::move(main.front());
            main.pop_front();
            job();
        }
    }
}

} // namespace tolvan::test
