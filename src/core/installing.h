#pragma once

#include "core/usecase.h"

#include "core/services.h"

#include "library/installrun.h"
#include "library/prefixprograms.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace tolvan {

class Packing;
class WineProvisioning;

// Which of the programs an install finds get an app: those named (as `tolvanpack programs` names
// them), all of them, or, with neither, the main one (the first of the install's findings).
struct InstallSelection {
    QStringList programs;
    bool all = false;
    // The user picks: an install that finds more than one program that can be packed packs
    // nothing yet and waits for packChoice() or keepUnpacked() (see Installing::pendingChoice()).
    bool choose = false;
};

// The name an installed program's app takes unless the user gives another: the install's own name
// for the main program, "<name> - <program>" for any other.
QString installedAppName(const QString& installName, const PrefixProgram& program, bool main);

// The programs of found that selection asks for, in the order they are packed. Programs whose
// target lies outside the prefix are left out unless named; programs whose file is missing are
// always left out. Names asked for that found has not are added to unknown, when given.
QList<PrefixProgram> selectedPrograms(
    const QList<PrefixProgram>& found, const InstallSelection& selection, QStringList* unknown = nullptr);

// The name an app installed from setupPath takes when the user gives none: the setup's product
// name where its version resource has one, else its file name without the extension and without
// the words that only say it is a setup ("SketchpadSetup" and "Sketchpad Installer" give
// "Sketchpad").
QString defaultInstallName(const QString& setupPath);

// Why the file at setupPath cannot be run as a setup: empty, no Windows program (no PE header),
// or, named .msi, no Windows Installer package. nullopt for one that can.
std::optional<Failure> setupRefusal(const QString& setupPath);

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
    // kept, or, when the install made the prefix and the setup installed nothing in it, the trash
    // it went to. A prefix that Wine began and never finished is made again first. A setup that is
    // no program (no PE header, an .msi that is no package) and a 32-bit setup program with no
    // Wine that runs one are refused at once (setupRefusal, packRefusal), before any prefix.
    // Does nothing while an install or a pack runs.
    void installSetup(const QString& setupPath, const InstallSelection& selection = {});
    // Whether the file at setupPath can be run as a setup (setupRefusal() finds nothing against
    // it) and yet is no kind of setup program we know; such a file is run all the same when asked.
    static bool isUnknownSetup(const QString& setupPath);
    bool isInstalling() const { return m_isInstalling; }
    // Whether the running install's setup has started (its prefix is ready); false before and
    // when none runs.
    bool isSetupRunning() const { return m_isInstalling && m_setupRunning; }
    // The name of the app the running install is for; empty when none runs.
    QString installName() const { return m_isInstalling ? m_installName : QString(); }
    // The Wine prefix the running install writes into; empty when none runs.
    QString installPrefix() const { return m_isInstalling ? m_installPrefix : QString(); }
    // The processes that run in the running install's prefix, the setup and Wine's own among
    // them (an .msi's window is msiexec's): whose windows the installer's may be. Empty when
    // none runs. Reads the system's process list; quick.
    QList<qint64> installProcesses() const;
    // Stops a running install: every Wine process of its prefix is ended.
    void cancelInstall();
    bool isBusy() const override { return m_isInstalling; }
    void cancel() override { cancelInstall(); }
    // The programs the last install found; empty before one.
    const QList<PrefixProgram>& installedPrograms() const { return m_installedPrograms; }
    // The app the last install packed its first program as; empty when it packed none.
    QString installedApp() const { return m_installedApp; }
    // The programs the last install found and did not pack (what Add Launcher offers), leaving
    // out those whose file is missing.
    QList<PrefixProgram> programsNotPacked() const;
    // The programs the last install found that cannot be packed, each with why in a few words:
    // shortcuts to files the setup never installed, 32-bit programs without a Wine that runs them.
    struct Skipped {
        PrefixProgram program;
        QString reason;
    };
    QList<Skipped> skippedPrograms() const;
    // The programs the last install's setup left running past the wait for it, by file name;
    // they were ended.
    QStringList programsEnded() const { return m_programsEnded; }

    // What an install's background part hands back: the install's result, and what became of a
    // prefix it made and that holds nothing the setup installed.
    struct Run {
        Result<InstallResult> result = failure(FailureKind::Interrupted, QString());
        QString discardedPrefix; // moved to the trash
        QString discardFailure; // why it could not be
    };

    // What an install that asked the user to choose found, while it waits for the answer: each
    // program that could get an app, the main one first.
    struct Choice {
        QString installName; // the main app's default name
        QString prefix;
        struct Item {
            PrefixProgram program;
            QString appName; // installedAppName()
            bool main = false; // preselected as the app the install is named for
            QString refusal; // why it cannot be packed here (a 32-bit program without its Wine)
        };
        QList<Item> items;
    };
    const std::optional<Choice>& pendingChoice() const { return m_choice; }
    // One app to make of an answered choice.
    struct ChosenApp {
        PrefixProgram program;
        QString appName;
    };
    // Packs the apps the user chose from pendingChoice() (the first is the main one, whose
    // bundle installedApp() becomes), one pack job after another. Refused, with the choice still
    // waiting, when nothing is chosen, a name is empty or given twice, or a program is not one of
    // the choice's.
    Result<> packChoice(const QList<ChosenApp>& apps);
    // Answers the choice with nothing: no app is made, and the prefix stays, named, for
    // `tolvanpack programs` and `add`. The status says so, naming the prefix.
    void keepUnpacked();

signals:
    // Emitted when an install has ended and its outcome is reported (before the packs of its
    // programs run).
    void installEnded();

private:
    // The background part of an install: the app's lock, the prefix made ready, the setup run,
    // a prefix it made and left empty discarded. On a background thread; post reaches this
    // use case on the main thread.
    Run installJob(const InstallRequest& request, const std::shared_ptr<std::atomic<bool>>& cancelled,
        const PrefixPreparation& prepare, const MainThreadPoster& post);
    void finishInstall(const InstallRequest& request, bool named, const Run& run, const InstallSelection& selection);

    Services m_services;
    WineProvisioning& m_wine;
    Packing& m_packing;
    bool m_isInstalling = false;
    bool m_setupRunning = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    QList<PrefixProgram> m_installedPrograms;
    QList<PrefixProgram> m_packedPrograms;
    QList<PrefixProgram> m_32BitPrograms; // chosen, and not packed for want of a Wine that runs them
    QString m_installedApp;
    QStringList m_programsEnded;
    std::optional<Choice> m_choice;
    QString m_installName;
    QString m_installPrefix;
    InstallRequest m_choiceRequest; // the install the choice is about
};

} // namespace tolvan
