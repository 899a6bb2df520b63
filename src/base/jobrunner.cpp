#include "jobrunner.h"

#include <condition_variable>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>

namespace tolvan {

struct JobRunner::State {
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::stop_source stop;
    // Every thread not yet joined; a thread that ended moves its entry to finished.
    std::list<std::jthread> threads;
    std::list<std::jthread> finished;
    std::size_t running = 0;
    bool joining = false;
    bool gone = false;
};

JobRunner::JobRunner()
    : m_state(std::make_shared<State>())
{
}

JobRunner::~JobRunner()
{
    cancel();
    join();
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->gone = true;
    }
    // A job another thread started between the two.
    join();
}

namespace {

void startOn(const std::shared_ptr<JobRunner::State>& state, std::function<void(std::stop_token)> job)
{
    // Threads that ended are joined as this returns, so that a long-lived owner gathers none;
    // that waits for nothing, as they only have their last lines to run.
    std::list<std::jthread> ended;
    std::unique_lock lock(state->mutex);
    if (state->gone)
        return;
    ended.swap(state->finished);
    ++state->running;
    state->threads.emplace_back();
    const auto entry = std::prev(state->threads.end());
    // The thread is made under the lock, so its entry is set before it can move it.
    *entry = std::jthread([state, entry, job = std::move(job), token = state->stop.get_token()]() mutable {
        job(token);
        job = nullptr; // what the job holds goes before the owner hears it ended
        const std::lock_guard ending(state->mutex);
        // Its handle moves to the finished; the list nodes of the others stay where they are.
        state->finished.push_back(std::move(*entry));
        state->threads.erase(entry);
        --state->running;
        state->ended.notify_all();
    });
}

} // namespace

void JobRunner::start(std::function<void()> job)
{
    startOn(m_state, [job = std::move(job)](std::stop_token) { job(); });
}

void JobRunner::start(std::function<void(std::stop_token)> job)
{
    startOn(m_state, std::move(job));
}

BackgroundStarter JobRunner::starter()
{
    const std::weak_ptr<State> weak = m_state;
    return [weak](std::function<void()> job) {
        // A starter copied into a service that outlives the runner must not reach it.
        if (const std::shared_ptr<State> state = weak.lock())
            startOn(state, [job = std::move(job)](std::stop_token) { job(); });
    };
}

void JobRunner::cancel()
{
    m_state->stop.request_stop();
}

bool JobRunner::isCancelled() const
{
    return m_state->stop.stop_requested();
}

void JobRunner::join()
{
    std::list<std::jthread> joined;
    std::unique_lock lock(m_state->mutex);
    m_state->ended.wait(lock, [this] { return m_state->running == 0; });
    joined.swap(m_state->finished);
    lock.unlock();
    for (std::jthread& thread : joined)
        thread.join();
}

std::size_t JobRunner::running() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->running;
}

} // namespace tolvan
