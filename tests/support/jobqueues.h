#pragma once

#include <deque>
#include <functional>

namespace tolvan::test {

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
