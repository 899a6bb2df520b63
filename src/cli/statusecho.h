#pragma once

#include "core/usecase.h"

#include <QList>
#include <QString>

#include <functional>
#include <initializer_list>

namespace tolvan::cli {

// Prints each new status text that the use cases of a command report on stdout, one a line, as
// the window's status line would show it; when a download failed, its reason follows on stderr.
// The operation of the last outcome reported is also the one the use cases see as shown (see
// UseCase::setShownOperation), as in the window.
class StatusEcho {
public:
    explicit StatusEcho(std::initializer_list<UseCase*> sources);

    // What the last report said; Ready before any.
    const Outcome& outcome() const { return m_outcome; }
    // Every failure reported, in order: a command of several steps fails when any of them did.
    const QList<Outcome>& failures() const { return m_failures; }

    // Runs the event loop until running() is false, looked at whenever a use case reported or
    // its state changed. The work that follows a download (the continuation, which may start a
    // pack) runs in the same main-thread job that ends the download, so it is done, or its pack
    // job under way, by the time a zero-delay timer fires after it; running() is asked again
    // then.
    void waitUntilSettled(const std::function<bool()>& running);

private:
    void echo(const Outcome& outcome);

    QList<UseCase*> m_sources;
    Outcome m_outcome;
    quint64 m_operation = 0;
    QList<Outcome> m_failures;
    QString m_last;
};

} // namespace tolvan::cli
