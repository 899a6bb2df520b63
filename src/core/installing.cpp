#include "installing.h"

#include "core/packing.h"
#include "core/wineprovisioning.h"

#include "base/background.h"
#include "base/fsname.h"
#include "base/paths.h"
#include "icons/peicon.h"
#include "packer/bundleformat.h"
#include "packer/setupkind.h"
#include "wine/winediscovery.h"

#include <QFileInfo>
#include <QScopeGuard>

namespace tolvan {

QList<PrefixProgram> selectedPrograms(const QList<PrefixProgram>& found, const InstallSelection& selection)
{
    QList<PrefixProgram> chosen;
    if (selection.all) {
        for (const PrefixProgram& program : found) {
            if (!program.outside)
                chosen << program;
        }
    } else if (!selection.programs.isEmpty()) {
        for (const QString& wanted : selection.programs) {
            if (const std::optional<PrefixProgram> program = programNamed(found, wanted))
                chosen << *program;
        }
    } else {
        for (const PrefixProgram& program : found) {
            if (!program.outside) {
                chosen << program;
                break;
            }
        }
    }
    return chosen;
}

Installing::Installing(Services services, WineProvisioning& wine, Packing& packing, QObject* parent)
    : UseCase(parent)
    , m_services(std::move(services))
    , m_wine(wine)
    , m_packing(packing)
{
}

void Installing::installSetup(const QString& setupPath, const InstallSelection& selection)
{
    if (m_isInstalling || m_packing.isPacking())
        return;
    const QString setup = withoutTrailingSlash(setupPath);
    const QString name = bundleNameFor(m_packing.terms().appName, QFileInfo(setup).fileName());
    const bool msi = setupKindOf(setup) == SetupKind::Msi;
    if (!QFileInfo(setup).isFile()) {
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("the setup program is gone") } });
        return;
    }
    if (!msi) {
        PackPlan plan;
        plan.programPath = setup;
        const std::optional<PeProgram> pe = readPeProgram(setup);
        plan.is32Bit = pe && pe->is32Bit();
        if (const std::optional<Failure> refused = packRefusal(m_services.paths, plan)) {
            report(Outcome { Outcome::Kind::InstallFailed, name, *refused });
            return;
        }
    }
    m_wine.ensureWineThen([this, setup, name, msi, selection](const QString& winePath) {
        if (m_isInstalling || m_packing.isPacking())
            return;
        const std::optional<PeProgram> pe = msi ? std::nullopt : readPeProgram(setup);
        const QString wine = pe && pe->is32Bit() ? findWine32(m_services.paths).value_or(winePath) : winePath;
        const Mode mode = m_packing.terms().mode;
        InstallRequest request { m_services.paths, Services::runHelper(), setup, msi, name,
            bundleLocation(m_services.paths.home, name).prefix, wine, mode };
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        m_cancelled = cancelled;
        m_isInstalling = true;
        emit stateChanged();
        report(Outcome { Outcome::Kind::Installing, name });
        runInBackground(
            m_services.startInBackground, m_services.postToMain, this,
            [request, cancelled, prepare = prefixPreparation(m_services, Outcome { Outcome::Kind::Installing, name })] {
                prepare(request.winePath, request.prefix);
                return runInstall(request, cancelled.get());
            },
            [this, request, selection](const Result<InstallResult>& result) {
                finishInstall(request.appName, request.prefix, request.winePath, request.mode, result, selection);
            });
    });
}

void Installing::cancelInstall()
{
    if (m_cancelled)
        *m_cancelled = true;
}

void Installing::finishInstall(const QString& name, const QString& prefix, const QString& winePath, Mode mode,
    const Result<InstallResult>& result, const InstallSelection& selection)
{
    m_cancelled.reset();
    m_installedPrograms.clear();
    m_installedApp.clear();
    // isInstalling turns false only once what follows has started, so that the end of the
    // install is not taken for the end of everything.
    auto ended = qScopeGuard([this] {
        m_isInstalling = false;
        emit stateChanged();
    });
    const QString kept = QStringLiteral(" (its Wine prefix is kept: ") + prefix + QLatin1Char(')');
    if (!result) {
        Failure why = result.error();
        why.reason += kept;
        report(Outcome { Outcome::Kind::InstallFailed, name, why });
        emit installEnded();
        return;
    }
    m_installedPrograms = result->programs;
    if (result->status != 0 || result->programs.isEmpty()) {
        const QString reason = QStringLiteral("the installer ended with status ") + QString::number(result->status)
            + (result->programs.isEmpty() ? QStringLiteral(" and installed no program") : QString()) + kept;
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { result->status != 0 ? FailureKind::Io : FailureKind::Missing, reason } });
        emit installEnded();
        return;
    }
    const QList<PrefixProgram> chosen = selectedPrograms(result->programs, selection);
    if (chosen.isEmpty()) {
        report(Outcome { Outcome::Kind::InstallFailed, name,
            Failure { FailureKind::Missing, QStringLiteral("none of the programs asked for was installed") + kept } });
        emit installEnded();
        return;
    }
    m_installedApp = bundleLocation(m_services.paths.home, name).root;
    emit installEnded();
    QList<std::pair<PackRequest, QString>> requests;
    for (qsizetype i = 0; i < chosen.size(); ++i) {
        const PrefixProgram& program = chosen.at(i);
        const QString bundleName
            = bundleNameFor(i == 0 ? name : name + QStringLiteral(" - ") + program.name, QString());
        requests.append({ installedProgramRequest(m_services.paths.home, prefix, winePath, mode, program, bundleName),
            bundleName });
    }
    m_packing.packInTurn(requests);
}

} // namespace tolvan
