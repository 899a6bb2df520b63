#include "statusecho.h"

#include "output.h"

#include <QCoreApplication>
#include <QTimer>

namespace tolvan::cli {

StatusEcho::StatusEcho(PackerModel& model) : m_model(model), m_last(model.status())
{
    QObject::connect(&model, &PackerModel::changed, [this] { echo(); });
}

void StatusEcho::echo()
{
    if (m_model.status() != m_last) {
        m_last = m_model.status();
        printLine(stdout, m_last);
        // The fixed failure texts of a download say that it failed; why goes to stderr, on a
        // line of its own.
        const Outcome& outcome = m_model.outcome();
        if ((outcome.kind == Outcome::Kind::WineDownloadFailed || outcome.kind == Outcome::Kind::SteamInstallFailed) && outcome.failure)
            printLine(stderr, QStringLiteral("tolvanpack: ") + outcome.failure->reason);
    }
}

void StatusEcho::waitUntilSettled()
{
    if (!m_model.isBusy() && !m_model.isPacking() && !m_model.isInstalling())
        return;
    QObject::connect(&m_model, &PackerModel::changed, [this] {
        if (!m_model.isBusy() && !m_model.isPacking() && !m_model.isInstalling())
            QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    });
    QCoreApplication::exec();
}

}  // namespace tolvan::cli
