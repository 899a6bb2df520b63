#pragma once

#include "core/applibrary.h"
#include "core/installing.h"
#include "core/outcome.h"
#include "core/packing.h"
#include "core/programcheck.h"
#include "core/runwatch.h"
#include "core/services.h"
#include "core/steamsetup.h"
#include "core/usecases.h"
#include "core/wineprovisioning.h"

#include "library/appremoval.h"
#include "library/appsettingsstore.h"
#include "library/prefixprograms.h"
#include "packer/programfolder.h"
#include "tab.h"

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace tolvan {

// What a change of the model touched, so that a view repaints for what it shows and for nothing
// else: a hover over a tab must not make the Library read the Desktop again.
enum class ModelChange : unsigned {
    Choice = 1u << 0, // exeURL, packScope, chosenProgram, packPlan, appName
    Mode = 1u << 1, // mode, which is also the selected tab
    Status = 1u << 2, // status, outcome, packNote
    Work = 1u << 3, // isBusy, isPacking, packProgress, isInstalling
    Download = 1u << 4, // downloadProgress
    Hover = 1u << 5, // hoverTab, hoverDrop, hoverBtn
};
Q_DECLARE_FLAGS(ModelChanges, ModelChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(ModelChanges)

// The one model of a window: every value the window shows and every operation a user can start.
// It belongs to the main thread: properties are read and written there, operations are called
// there, and changed() is emitted there. The jobs (provisioning, packing, installing, run
// watching, Steam) are use cases it owns and hands on to: what they report becomes the status,
// and the state they show is mirrored into its properties, so changed() tells of it.
class PackerModel : public QObject {
    Q_OBJECT

public:
    explicit PackerModel(Services services, QObject* parent = nullptr);
    ~PackerModel() override;

    // The Windows executable chosen for packing; empty when none is chosen.
    QUrl exeURL() const { return m_exeURL; }
    void setExeURL(const QUrl& url);

    // How much of the chosen program a pack takes; Auto again whenever another item is chosen.
    PackScope packScope() const { return m_packScope; }
    void setPackScope(PackScope scope);

    // For a chosen folder: the program in it that the app starts, relative to the folder; empty
    // for its only program. Cleared whenever another item is chosen.
    QString chosenProgram() const { return m_chosenProgram; }
    void setChosenProgram(const QString& program);

    // What a pack of the current choice will take (the program alone or with its folder, its
    // size, a folder's programs), for the window to show before packing. Worked out on a
    // background thread after each change of the choice once the window asked for plans with
    // setShowsPackPlan(true); nothing until then, while it is worked out, or with nothing chosen.
    const std::optional<PackPlan>& packPlan() const { return m_packPlan; }
    // What the program of packPlan() will lack where it runs (see packWarnings()), worked out with
    // the plan; empty when nothing was found.
    const QStringList& packWarnings() const { return m_packWarnings; }
    void setShowsPackPlan(bool shows);

    // Why a pack of plan would be refused before anything is made (see packRefusal()): the
    // same text that pack() and tolvanpack report. Looks at the disk.
    std::optional<Failure> refusalOf(const PackPlan& plan) const;

    // The name typed for the app to pack.
    QString appName() const { return m_appName; }
    void setAppName(const QString& name);
    // A name the user typed for the item chosen now: it is kept, where a name set for the item
    // (from its file, its product name) gives way to the next choice. setExeURL() forgets it.
    void typeAppName(const QString& name);
    bool isAppNameTyped() const { return m_appNameTyped; }

    // What to ask before pack() replaces an app that starts another program (replaceQuestion());
    // nothing when it replaces none, or the same program. Looks at the disk.
    std::optional<QString> replaceQuestion() const;

    // The selected tab, which is also the packing mode of a pack made now (see packingMode()).
    Tab mode() const { return m_mode; }
    void setMode(Tab mode);

    // The one-line text that tells the user what happened: always statusText(outcome()).
    QString status() const { return m_status; }
    // Shows a text of the caller's own; outcome() becomes a Note with it.
    void setStatus(const QString& status);

    // What the last operation came to, as a value to branch on; status is made from it.
    const Outcome& outcome() const { return m_outcome; }
    // Records what an operation came to; status becomes its text.
    void report(Outcome outcome);

    // True exactly while a Wine runtime download runs: WineProvisioning's, mirrored.
    bool isBusy() const { return m_isBusy; }

    // How far the download that runs now (the Wine runtime, or the Steam installer) has got;
    // none when no download runs. Set the moment one starts, and cleared before its outcome
    // is reported.
    std::optional<DownloadProgress> downloadProgress() const { return m_downloadProgress; }

    // Stops the download that runs now, at once: curl and everything else its command started
    // end, and its temporary and staging folders are removed. The outcome becomes
    // DownloadStopped ("Download stopped"), isBusy turns false, and the next request starts
    // afresh. Does nothing when no download runs.
    void stopDownload();

    // True while a pack job runs: from the moment its bundle starts to be written until the
    // older bundle it replaced is removed, and while packs queued behind it remain. pack() does
    // nothing meanwhile.
    bool isPacking() const { return m_isPacking; }

    // How far the copy of the running pack has got, 0 to 100; none when no bundle is being
    // written (before a pack, and from the moment its outcome is reported).
    std::optional<int> packProgress() const { return m_packProgress; }

    std::optional<int> hoverTab() const { return m_hoverTab; }
    void setHoverTab(std::optional<int> tab);

    bool hoverDrop() const { return m_hoverDrop; }
    void setHoverDrop(bool hovered);

    bool hoverBtn() const { return m_hoverBtn; }
    void setHoverBtn(bool hovered);

    // The path of an installed Wine executable, or nothing. Looks at the disk on every call.
    std::optional<QString> findWine() const;

    // Runs continuation with a Wine path: at once when one is installed; otherwise after a
    // first-time download that ends with Wine in place. After a failed download, or while
    // another download runs, continuation is dropped. Always on the main thread.
    void ensureWineThen(std::function<void(const QString& winePath)> continuation);

    // The packed apps on the Desktop, read from the disk on every call (see AppLibrary::myApps()).
    QList<QUrl> myApps() const;
    // Watches the Desktop folder from now on, so that appsChanged() tells of changes made
    // elsewhere too. Only a view that lists the apps needs it; a command-line run never does.
    void watchApps();

    // Packs exeURL into <name>.app on the Desktop and reports the outcome in status. A program
    // that imports a DLL lying beside it is packed with its folder unless packScope() says
    // otherwise; a chosen folder packs its chosen (or only) program. A 32-bit program with no
    // Wine found that runs one is refused at once, saying what to install, and nothing is made. The bundle
    // is written by one job on a background thread (see isPacking()); the name and the mode are
    // taken when it starts, on the main thread. "Packed" is reported as soon as the new bundle is
    // in place; the older bundle is removed after that, by the same job. While a pack runs, a
    // further call does nothing.
    void pack();

    // Writes one more app for a program installed in the prefix of the app at bundlePath: named
    // newName, or "<app> - <program>", sharing that app's prefix, Wine and mode, its launcher
    // starting the program where it lies in the prefix, from its working folder, with its
    // arguments. Runs as a pack job (isPacking(), packed(), the "Packed" status). Refused at once
    // while a pack runs or when the app's launcher was not written by TolvanPacker.
    Result<> addLauncher(const QString& bundlePath, const PrefixProgram& program, const QString& newName = {});
    // The same for several programs, one pack job after another, each named "<app> - <program>".
    Result<> addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs);
    // The name a new app for program gets unless the user names it, and why a name cannot be
    // taken (see Packing).
    QString launcherNameFor(const QString& bundlePath, const PrefixProgram& program) const;
    std::optional<Failure> launcherNameRefusal(const QString& name) const;

    // Installs the setup program at setupPath (an .msi through msiexec /i) into the Wine prefix
    // of the app named appName (or after the setup's file name), with the mode's environment:
    // reports Installing, runs it as a watched run (its log is the app's), waits for it and what
    // it started, and finds the programs it installed. Then packs the selected ones, the first as
    // <name>.app and any other as "<name> - <program>.app", each launcher starting the program
    // where it lies in the prefix. A stopped or failed install, or one that installed nothing,
    // packs nothing and reports InstallFailed, naming the prefix that is kept. A 32-bit setup
    // program with no Wine that runs one is refused at once. Does nothing while an install or a
    // pack runs.
    void installSetup(const QString& setupPath, const InstallSelection& selection = {});
    bool isInstalling() const { return m_isInstalling; }
    // Whether the running install's setup has started, its prefix ready.
    bool isSetupRunning() const { return m_isSetupRunning; }
    // Stops a running install: every Wine process of its prefix is ended.
    void cancelInstall();
    // The programs the last install found; empty before one.
    const QList<PrefixProgram>& installedPrograms() const { return m_installing.installedPrograms(); }
    // What the last install found and did not pack: what Add Launcher offers.
    QList<PrefixProgram> programsNotPacked() const { return m_installing.programsNotPacked(); }
    // The app the last install packed its first program as; empty when it packed none.
    QString installedApp() const { return m_installing.installedApp(); }
    // What an install started with InstallSelection::choose found, while it waits for the
    // user's answer (see Installing::pendingChoice()).
    const std::optional<Installing::Choice>& pendingChoice() const { return m_installing.pendingChoice(); }
    Result<> packChoice(const QList<Installing::ChosenApp>& apps) { return m_installing.packChoice(apps); }
    void keepUnpacked() { m_installing.keepUnpacked(); }
    // The name of the app the running install is for; empty when none runs.
    QString installName() const { return m_installing.installName(); }
    // The Wine prefix the running install writes into; empty when none runs.
    QString installPrefix() const { return m_installing.installPrefix(); }
    // The processes of the running install (see Installing::installProcesses()).
    QList<qint64> installProcesses() const { return m_installing.installProcesses(); }

    // Asks a running pack to stop: one that has not yet put its bundle in place removes what it
    // made and reports an Interrupted failure; one that has finishes removing the older bundle.
    // Launchers queued behind it (an install's other programs) are dropped. isPacking() turns
    // false once the job has ended.
    void cancelPack();

    // Starts Steam Online and reports in status: opens a "Steam Tolvan.app" when there is one;
    // otherwise runs Steam from its bottle, installing it first when the bottle has no steam.exe.
    // Needs Wine, so it goes through ensureWineThen. The command is started on a background
    // thread and nobody waits for it; an install is watched, and when it ends without a steam.exe
    // in the bottle the status says so (unless another operation wrote a newer status). While an
    // install started here still runs, a further call starts nothing and leaves the status alone.
    void launchSteam();

    // Whether a Steam install command started by this model is still running. launchSteam()
    // starts no second one meanwhile.
    bool isSteamInstallRunning() const { return m_steam.isSteamInstallRunning(); }

    // Starts a packed app (the Library's Launch) and returns at once: a watched run, its output
    // in the app's log, when the services start runs (the run is started by a background job, and
    // runState() says "starting" until its helper has written); else opened as the file manager
    // would. When nothing could be started, status says so and why, then or when the job ends.
    Result<> openApp(const QUrl& bundle);

    // How the last run of the bundle at path that this model started stands, as its helper last
    // recorded it; nothing when none was started here. runChanged() tells when it changes.
    std::optional<RunState> runState(const QString& bundlePath) const;

    // Where the app's runs are logged (the last run's log first).
    RunFiles runFilesOf(const QString& bundlePath) const;

    // The Wine and prefix of a packed app: those its launcher names, or, for a launcher not
    // written by TolvanPacker, the Wine that discovery finds and the prefix of the app's name.
    // Nothing when neither is known.
    std::optional<AppWine> appWine(const QString& bundlePath) const;

    // Ends every Wine process of the app (wineserver -k with its Wine and prefix) on a background
    // thread, and reports AppStopped, AppNotRunning or AppStopFailed.
    void stopApp(const QString& bundlePath);

    // Checks what the app's program lacks where it runs (see checkProgram()) on a background
    // thread, and hands the result to done on the main thread while the model lives.
    void checkApp(const QString& bundlePath, std::function<void(const Result<ProgramCheck>&)> done);

    // Starts Wine's settings (winecfg) in the app's prefix with the app's Wine and returns at
    // once; reports OpeningWineSettings, or WineSettingsFailed when it could not be started.
    void openWineSettings(const QString& bundlePath);

    // The log of the app's last run, when there is one to show: a regular file, not a link (a
    // FIFO or a device planted there would hang the reader). Otherwise reports NoLog or
    // ShowLogFailed and gives nothing.
    std::optional<QString> logToShow(const QString& bundlePath);
    // The text of the log logToShow() named.
    Result<QByteArray> readLog(const QString& log) const;

    // Carries out plan (see planRemoval) on a background thread: reports Removing, then Removed
    // or RemoveFailed, and emits removed() with the bundle's path. The run state of the app is
    // forgotten. While a removal of that bundle runs, a second call does nothing.
    void removeApp(const RemovalPlan& plan, Disposal disposal);
    bool isRemoving(const QString& bundlePath) const { return m_library->isRemoving(bundlePath); }

    // Whether a pack writes a menu entry for the app (on Linux; never on macOS). On by default.
    void setWritesMenuEntries(bool write) { m_writesMenuEntries = write; }

    // Adopts an existing app bundle (see AppLibrary::adoptNow()), shows the Library and says in
    // status whether it was added: a bundle that cannot be marked is reported as a failure.
    void adoptApp(const QString& bundlePath);

    // Whether a pack drops the settings of the app it replaces (they are kept by default).
    bool resetsSettings() const { return m_resetsSettings; }
    void setResetsSettings(bool reset) { m_resetsSettings = reset; }

    // What the last pack did with the settings of the app it replaced, in a sentence ("Kept its
    // settings: 2 arguments, DLL overrides"), or empty when it had none. Set when "Packed" is
    // reported; the status text itself stays as it is.
    QString packNote() const { return m_packNote; }

    // The Wine executables discovery finds, the one it picks first.
    QStringList allWines() const;

    // Reads the app's settings on a background thread (the prefix's need Wine) and hands them to
    // done on the main thread, while this model lives.
    void loadAppSettings(const QString& bundlePath, std::function<void(const Result<AppSettings>&)> done);

    // Changes the app's settings on a background thread (see changeAppSettings()), reports
    // SettingsChanged or SettingsFailed, and hands the result to done on the main thread.
    void changeSettings(const QString& bundlePath, const SettingsChange& change,
        std::function<void(const Result<LauncherValues>&)> done = {});

    const Services& services() const { return m_services; }

    // The use case behind the Library's operations on packed apps, which reports through this
    // model's status.
    AppLibrary& library() { return *m_library; }

    // Whether any work of the window runs now: a use case's, or any background job. The window
    // waits for none to run before it closes.
    bool isWorking() const;
    // Asks every use case to end its work (see UseCase::cancel) and returns at once.
    void cancelWork();

signals:
    // Emitted on the main thread after properties took a new value, saying which; observers read
    // the new values from the model. Assignments of an equal value are not announced.
    void changed(tolvan::ModelChanges what);

    // Emitted on the main thread when the packed apps on the Desktop may have changed: after a
    // pack, a removal or an adoption of this model's, and, once watchApps() was called, when
    // anything changes the Desktop folder (a bundle copied there by hand, a pack of another
    // process). Readers call myApps() again.
    void appsChanged();

    // Emitted on the main thread when a Steam install command started by launchSteam() has
    // ended and its outcome is in status.
    void steamInstallEnded();

    // Emitted on the main thread when the state of a run started here changed.
    void runChanged(const QString& bundlePath);

    // Emitted on the main thread when a removal started by removeApp() has ended, whatever came
    // of it.
    void removed(const QString& bundlePath);

    // Emitted on the main thread when an install started by installSetup() has ended and its
    // outcome is reported (before the packs of its programs run).
    void installEnded();

    // Emitted on the main thread right after "Packed" was reported for a bundle now in place.
    void packed(const QString& bundlePath, const QString& bundleName);

private:
    template <typename T> void assign(T& member, const T& value, ModelChange what);
    void setBusy(bool busy);
    void refreshPackPlan();
    void setPackProgress(std::optional<int> percent);
    void setDownloadProgress(std::optional<DownloadProgress> progress);
    // Copies the state the use cases show into the properties, each announced as it changes.
    void mirrorUseCases();
    // Shows what an operation came to (0: of none).
    void show(Outcome outcome, quint64 operation);

    // The use cases, built once; what they report becomes this model's outcome. Destroyed
    // last: the pack job's destructor stops a job that runs and waits for it, so a closing window
    // never leaves a staging folder or an older bundle behind.
    UseCases m_useCases;
    const Services& m_services = m_useCases.services();
    AppLibrary* const m_library = &m_useCases.library();
    WineProvisioning& m_provisioning = m_useCases.wine();
    Packing& m_packing = m_useCases.packing();
    Installing& m_installing = m_useCases.installing();
    RunWatch& m_runWatch = m_useCases.runs();
    SteamSetup& m_steam = m_useCases.steam();

    QUrl m_exeURL;
    QString m_appName;
    bool m_appNameTyped = false;
    Tab m_mode = Tab::Dx12Metal;
    Outcome m_outcome;
    quint64 m_shownOperation = 0; // the operation m_outcome belongs to
    QString m_status = statusText(Outcome {});
    bool m_isBusy = false;
    bool m_isPacking = false;
    std::optional<int> m_packProgress;
    std::optional<DownloadProgress> m_downloadProgress;
    std::optional<int> m_hoverTab;
    bool m_hoverDrop = false;
    bool m_hoverBtn = false;
    bool m_writesMenuEntries = true;
    bool m_resetsSettings = false;
    QString m_packNote;
    PackScope m_packScope = PackScope::Auto;
    QString m_chosenProgram;
    std::optional<PackPlan> m_packPlan;
    QStringList m_packWarnings;
    bool m_showsPackPlan = false;
    bool m_isInstalling = false;
    bool m_isSetupRunning = false;
    quint64 m_planRequests = 0;
};

} // namespace tolvan
