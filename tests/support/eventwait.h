#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QString>
#include <QThread>

namespace tolvan::test {

// Runs the main thread's event loop until done() holds or timeoutMs has passed; returns done().
// Jobs posted to the main thread (a download's result, the end of an install) run meanwhile.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs)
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

// Waits until a file that another process makes is there, then gives the writer a moment to
// finish what it writes into it. False when timeoutMs passes first.
inline bool waitForFile(const QString& path, int timeoutMs = 20000)
{
    if (!waitUntil([&path] { return QFileInfo::exists(path); }, timeoutMs))
        return false;
    QThread::msleep(100);
    return true;
}

} // namespace tolvan::test
