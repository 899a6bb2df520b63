/*
 * Checks runInBackground() with a real thread per job and delivery posted to the main thread. The
 * tests run on that main thread, so a result can arrive only while waitUntil() waits. One test
 * follows a result to a living receiver, the other destroys the receiver while its job is still
 * running.
 */
#include "base/background.h"

#include "support/eventwait.h"
#include "support/jobqueues.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace tolvan {
namespace {

using test::waitUntil;

TEST(RunInBackground, HandsTheResultToTheMainThreadWhileTheReceiverLives)
{
    QObject receiver;
    QThread* workedOn = nullptr;
    QThread* deliveredOn = nullptr;
    std::optional<int> got;
    runInBackground(
        test::threadPerJob(), postToApplicationThread(), &receiver,
        [&workedOn] {
            workedOn = QThread::currentThread();
            return 42;
        },
        [&](int result) {
            deliveredOn = QThread::currentThread();
            got = result;
        });
    // Must hold before got is read below; an empty one ends the test here.
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(*got, 42);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(deliveredOn, QThread::currentThread());

    bool doneWithoutResult = false;
    // A job that returns nothing has a done callback without arguments.
    runInBackground(
        test::threadPerJob(), postToApplicationThread(), &receiver, [] {},
        [&doneWithoutResult] { doneWithoutResult = true; });
    EXPECT_TRUE(waitUntil([&] { return doneWithoutResult; }, 5000));
}

TEST(RunInBackground, DropsTheResultOfAReceiverThatIsGone)
{
    auto receiver = std::make_unique<QObject>();
    // Shared with the job by value, so both flags outlive this test if the job does.
    auto worked = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    bool delivered = false;
    runInBackground(
        test::threadPerJob(), postToApplicationThread(), receiver.get(),
        [worked, release] {
            while (!*release)
                QThread::msleep(5);
            *worked = true;
            return 1;
        },
        [&delivered](int) { delivered = true; });
    // Gone before the job is let go, so the result is sure to come too late.
    receiver.reset();
    *release = true;
    // The flag is set before the job returns, so its result may not be posted yet.
    ASSERT_TRUE(waitUntil([&] { return worked->load(); }, 5000));
    // The posted delivery, if any, has had every chance to run.
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace tolvan
