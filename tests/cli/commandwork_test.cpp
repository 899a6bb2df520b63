// A command's work: a signal cancels each use case that is busy, and the command returns only
// once every job of its run has ended.

#include "stoponsignals.h"

#include "support/eventwait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace tolvan;
using namespace tolvan::cli;

namespace {

using namespace std::chrono_literals;

// A use case whose one job runs until it is cancelled, then takes a while to clean up.
class SlowWork final : public UseCase {
public:
    explicit SlowWork(JobRunner& jobs)
        : m_start(jobs.starter())
    {
    }
    void begin()
    {
        *m_running = true;
        m_start([running = m_running, stop = m_stop, cleanedUp = m_cleanedUp] {
            for (int i = 0; i < 3000 && !*stop; ++i)
                std::this_thread::sleep_for(10ms);
            std::this_thread::sleep_for(300ms);
            *cleanedUp = true;
            *running = false;
        });
    }
    bool isBusy() const override { return *m_running; }
    void cancel() override
    {
        ++cancels;
        *m_stop = true;
    }

    int cancels = 0;
    std::shared_ptr<std::atomic<bool>> m_cleanedUp = std::make_shared<std::atomic<bool>>(false);

private:
    BackgroundStarter m_start;
    std::shared_ptr<std::atomic<bool>> m_running = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_stop = std::make_shared<std::atomic<bool>>(false);
};

TEST(CommandWork, ASignalCancelsTheBusyUseCasesAndTheEndWaitsForTheirJobs)
{
    JobRunner jobs;
    SlowWork busy(jobs);
    SlowWork idle(jobs);
    std::shared_ptr<std::atomic<bool>> cleanedUp = busy.m_cleanedUp;
    {
        const CommandWork work(jobs, { &busy, &idle });
        StopOnSignals stop(work);
        busy.begin();
        EXPECT_TRUE(work.isBusy());
        ASSERT_EQ(::raise(SIGTERM), 0);
        ASSERT_TRUE(test::waitUntil([&] { return stop.signalNumber() != 0; }, 5000));
        EXPECT_EQ(stop.signalNumber(), SIGTERM);
        EXPECT_EQ(busy.cancels, 1);
        EXPECT_EQ(idle.cancels, 0) << "an idle use case has nothing to stop";
        EXPECT_FALSE(*cleanedUp) << "the job is still cleaning up";
    }
    // The end of the command's work waited for the job to finish its clean-up.
    EXPECT_TRUE(*cleanedUp);
    EXPECT_FALSE(jobs.isBusy());
}

TEST(CommandWork, TheEndOfACommandStopsWhatStillRunsAndWaitsForIt)
{
    JobRunner jobs;
    SlowWork left(jobs);
    {
        const CommandWork work(jobs, { &left });
        left.begin();
    }
    EXPECT_EQ(left.cancels, 1);
    EXPECT_TRUE(*left.m_cleanedUp);
    EXPECT_FALSE(jobs.isBusy());
}

} // namespace
