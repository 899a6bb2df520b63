#pragma once

#include "base/processrunner.h"

#include <QObject>
#include <QPointer>

#include <type_traits>
#include <utility>

namespace tolvan {

// Runs work on a background thread and hands what it returns to done on the main thread, but
// only while receiver still lives: a window closed, or a model destroyed, while the work ran
// gets nothing. work must not touch receiver; done runs on the main thread, where it may.
// A work that returns nothing calls done with no argument.
template <typename Receiver, typename Work, typename Done>
void runInBackground(const BackgroundStarter& startInBackground, const MainThreadPoster& postToMain, Receiver* receiver,
    Work work, Done done)
{
    static_assert(std::is_base_of_v<QObject, Receiver>, "the receiver's life is followed through QPointer");
    QPointer<Receiver> guard(receiver);
    startInBackground([postToMain, guard, work = std::move(work), done = std::move(done)]() mutable {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            postToMain([guard, done]() mutable {
                if (guard)
                    done();
            });
        } else {
            auto result = work();
            postToMain([guard, done, result = std::move(result)]() mutable {
                if (guard)
                    done(std::move(result));
            });
        }
    });
}

} // namespace tolvan
