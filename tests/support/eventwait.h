#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace tolvan::test {

// Runs the main thread's event loop until done() holds or timeoutMs has passed; returns done().
// Jobs posted to the main thread (a download's result, the end of an install) run meanwhile.
template <typename Predicate>
bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

}  // namespace tolvan::test
