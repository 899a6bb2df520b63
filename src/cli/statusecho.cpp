#include "statusecho.h"

#include "output.h"

#include <QCoreApplication>
#include <QTimer>

namespace tolvan::cli {

StatusEcho::StatusEcho(std::initializer_list<UseCase*> sources)
    : m_sources(sources)
    , m_last(statusText(m_outcome))
{
    for (UseCase* source : m_sources) {
        source->setShownOperation([this] { return m_operation; });
        QObject::connect(source, &UseCase::reported, source, [this](const Outcome& outcome, quint64 operation) {
            m_operation = operation;
            echo(outcome);
        });
    }
}

void StatusEcho::echo(const Outcome& outcome)
{
    m_outcome = outcome;
    if (outcome.failed())
        m_failures.append(outcome);
    const QString text = statusText(outcome);
    if (text == m_last)
        return;
    m_last = text;
    printLine(stdout, m_last);
    // The fixed failure texts of a download say that it failed; why goes to stderr, on a line of
    // its own.
    if ((outcome.is(WineOutcome::Kind::WineDownloadFailed) || outcome.is(SteamOutcome::Kind::SteamInstallFailed))
        && outcome.failure())
        printLine(stderr, QStringLiteral("tolvanpack: ") + outcome.failure()->reason);
}

void StatusEcho::waitUntilSettled(const std::function<bool()>& running)
{
    if (!running())
        return;
    const auto check = [running] {
        if (!running())
            QTimer::singleShot(0, QCoreApplication::instance(), [running] {
                if (!running())
                    QCoreApplication::exit(0);
            });
    };
    for (UseCase* source : m_sources) {
        QObject::connect(source, &UseCase::reported, source, check);
        QObject::connect(source, &UseCase::stateChanged, source, check);
    }
    QCoreApplication::exec();
}

} // namespace tolvan::cli
