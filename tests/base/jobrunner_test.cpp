// The owner of background jobs: it starts each on a thread of its own, and its cancel and join
// (its destructor does both) leave nothing running behind it.

#include "base/jobrunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace tolvan;

namespace {

using namespace std::chrono_literals;

// Waits on a stop token as a long job (a download) waits on its stop flag, for at most 30 s.
bool waitForStop(const std::stop_token& stop)
{
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    (void)woken.wait_for(lock, stop, 30s, [] { return false; });
    return stop.stop_requested();
}

TEST(JobRunner, ItsDestructorCancelsAndWaitsForEveryJob)
{
    auto stoppedWhenAsked = std::make_shared<std::atomic<int>>(0);
    auto finishedAfterALongWhile = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<int>>(0);
    {
        JobRunner jobs;
        for (int i = 0; i < 3; ++i) {
            jobs.start([stoppedWhenAsked, started](std::stop_token stop) {
                ++*started;
                if (waitForStop(stop))
                    ++*stoppedWhenAsked;
            });
        }
        // A job that takes no stop token is finished, not cut off.
        jobs.start([finishedAfterALongWhile, started] {
            ++*started;
            std::this_thread::sleep_for(300ms);
            *finishedAfterALongWhile = true;
        });
        while (*started < 4)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(jobs.running(), 4u);
        EXPECT_TRUE(jobs.isBusy());
    }
    EXPECT_EQ(*stoppedWhenAsked, 3);
    EXPECT_TRUE(*finishedAfterALongWhile);
}

TEST(JobRunner, JoinWaitsForJobsThatJobsStartAndCancelReachesThemToo)
{
    JobRunner jobs;
    const BackgroundStarter start = jobs.starter();
    std::atomic<int> ended { 0 };
    std::atomic<bool> innerSawStop { false };
    jobs.start([&](std::stop_token) {
        std::this_thread::sleep_for(50ms);
        // The clean-up of a stopped job may be a job of its own.
        start([&] {
            std::this_thread::sleep_for(100ms);
            ++ended;
        });
        ++ended;
    });
    jobs.start([&](std::stop_token stop) {
        innerSawStop = waitForStop(stop);
        ++ended;
    });
    jobs.cancel();
    EXPECT_TRUE(jobs.isCancelled());
    jobs.join();
    EXPECT_EQ(ended, 3);
    EXPECT_TRUE(innerSawStop);
    EXPECT_FALSE(jobs.isBusy());

    // After a join the runner takes jobs again; a job started after cancel gets a stopped token.
    std::atomic<bool> stoppedAtOnce { false };
    jobs.start([&](std::stop_token stop) { stoppedAtOnce = stop.stop_requested(); });
    jobs.join();
    EXPECT_TRUE(stoppedAtOnce);
}

TEST(JobRunner, AStarterThatOutlivesItsRunnerDropsTheJob)
{
    BackgroundStarter start;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        JobRunner jobs;
        start = jobs.starter();
    }
    start([ran] { *ran = true; });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(*ran);
}

TEST(JobRunner, ThreadsThatEndedAreJoinedAsMoreStart)
{
    // A window that runs for days starts thousands of jobs; what ended is not kept.
    JobRunner jobs;
    std::atomic<int> done { 0 };
    for (int i = 0; i < 2000; ++i)
        jobs.start([&done] { ++done; });
    jobs.join();
    EXPECT_EQ(done, 2000);
    EXPECT_EQ(jobs.running(), 0u);
}

} // namespace
