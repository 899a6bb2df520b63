#include "usecase.h"

#include <QPointer>

namespace tolvan {

UseCase::UseCase(QObject* parent)
    : QObject(parent)
{
}

void UseCase::report(const Outcome& outcome)
{
    m_last = outcome;
    emit reported(outcome);
}

MainThreadPoster UseCase::postWhileAlive(const MainThreadPoster& postToMain)
{
    const QPointer<UseCase> guard(this);
    return [postToMain, guard](std::function<void()> job) {
        postToMain([guard, job = std::move(job)] {
            if (guard)
                job();
        });
    };
}

} // namespace tolvan
