#pragma once

#include "core/usecase.h"

#include "app/services.h"

#include "library/installrun.h"
#include "library/prefixprograms.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

namespace tolvan {

class Packing;
class WineProvisioning;

// Which of the programs an install finds get an app: those named (as `tolvanpack programs` names
// them), all of them, or, with neither, the first (by shortcut order).
struct InstallSelection {
    QStringList programs;
    bool all = false;
};

// The programs of found that selection asks for, in the order they are packed. Programs whose
// target lies outside the prefix are left out unless named.
QList<PrefixProgram> selectedPrograms(const QList<PrefixProgram>& found, const InstallSelection& selection);

// Installing a setup program into the Wine prefix of a new app, then packing the programs it
// installed. Owns the install that runs now (its stop flag) and what the last one found; the
// packs themselves are Packing's jobs.
class Installing : public UseCase {
    Q_OBJECT

public:
    Installing(Services services, WineProvisioning& wine, Packing& packing, QObject* parent = nullptr);

    // Installs the setup program at setupPath (an .msi through msiexec /i) into the Wine prefix
    // of the app named as Packing's terms say (or after the setup's file name), with their mode:
    // reports Installing, runs it as a watched run (its log is the app's), waits for it and what
    // it started, and finds the programs it installed. Then packs the selected ones, the first as
    // <name>.app and any other as "<name> - <program>.app". A stopped or failed install, or one
    // that installed nothing, packs nothing and reports InstallFailed, naming the prefix that is
    // kept. A 32-bit setup program with no Wine that runs one is refused at once (packRefusal).
    // Does nothing while an install or a pack runs.
    void installSetup(const QString& setupPath, const InstallSelection& selection = {});
    bool isInstalling() const { return m_isInstalling; }
    // Stops a running install: every Wine process of its prefix is ended.
    void cancelInstall();
    // The programs the last install found; empty before one.
    const QList<PrefixProgram>& installedPrograms() const { return m_installedPrograms; }
    // The app the last install packed its first program as; empty when it packed none.
    QString installedApp() const { return m_installedApp; }

signals:
    // Emitted when an install has ended and its outcome is reported (before the packs of its
    // programs run).
    void installEnded();

private:
    void finishInstall(const QString& name, const QString& prefix, const QString& winePath, Mode mode,
        const Result<InstallResult>& result, const InstallSelection& selection);

    Services m_services;
    WineProvisioning& m_wine;
    Packing& m_packing;
    bool m_isInstalling = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QList<PrefixProgram> m_installedPrograms;
    QString m_installedApp;
};

} // namespace tolvan
