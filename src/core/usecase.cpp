#include "usecase.h"

#include <QPointer>

namespace tolvan {

UseCase::UseCase(QObject* parent)
    : QObject(parent)
{
}

UseCase::OperationId UseCase::newOperation()
{
    static OperationId last = 0;
    return ++last;
}

void UseCase::report(const Outcome& outcome, OperationId operation)
{
    m_last = outcome;
    m_lastOperation = operation;
    emit reported(outcome, operation);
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

UseCase::PrefixPreparation UseCase::prefixPreparation(
    const Services& services, const Outcome& then, OperationId operation)
{
    if (!services.preparePrefix)
        return [](const QString&, const QString&, const std::atomic<bool>*) {};
    const MainThreadPoster post = postWhileAlive(services.postToMain);
    return [this, post, prepare = services.preparePrefix, then, operation](
               const QString& winePath, const QString& prefix, const std::atomic<bool>* stop) {
        bool told = false;
        prepare(
            winePath, prefix,
            [&] {
                told = true;
                post([this, operation] { report(PrefixOutcome { PrefixOutcome::Kind::PreparingWindows }, operation); });
            },
            stop);
        if (told)
            post([this, then, operation] { report(then, operation); });
    };
}

} // namespace tolvan
