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

UseCase::PrefixPreparation UseCase::prefixPreparation(const Services& services, const Outcome& then)
{
    if (!services.preparePrefix)
        return [](const QString&, const QString&, const std::atomic<bool>*) {};
    const MainThreadPoster post = postWhileAlive(services.postToMain);
    return [this, post, prepare = services.preparePrefix, then](
               const QString& winePath, const QString& prefix, const std::atomic<bool>* stop) {
        bool told = false;
        prepare(
            winePath, prefix,
            [&] {
                told = true;
                post([this] { report(Outcome { Outcome::Kind::PreparingWindows }); });
            },
            stop);
        if (told)
            post([this, then] { report(then); });
    };
}

} // namespace tolvan
