#pragma once

#include "core/libraryoutcome.h"
#include "core/programcheck.h"
#include "core/services.h"
#include "core/usecase.h"

#include "base/result.h"
#include "library/appdiscovery.h"
#include "library/appremoval.h"
#include "library/apprun.h"
#include "library/appsettingsstore.h"
#include "library/prefixprograms.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace tolvan {

// The packed apps that exist, and everything done to one of them once it is packed: listing
// them, what an app is made of (its Wine, prefix, logs, settings and the programs of its
// prefix), adopting a bundle, removing an app, stopping it and opening Wine's tools on it. The
// window (through PackerModel) and tolvanpack both come here, so that each rule, check and text
// lives once.
//
// Operations that wait for Wine or move whole prefixes run on a background thread and report
// their outcome through reported(), on the main thread, while this object lives; each of them has
// a blocking twin for the command line, which gives the same outcome. Everything quick answers
// at once.
// One Wine prefix as the prefixes folder holds it, with what it takes on the disk and its users.
struct PrefixListing {
    QString name;
    QString path;
    qint64 bytes = 0;
    std::optional<qint64> bytesAlone; // what it holds alone; nothing where that cannot be told
    QStringList usedBy; // the apps on the Desktop whose launchers name it, in name order
};

class AppLibrary : public UseCase {
    Q_OBJECT

public:
    explicit AppLibrary(Services services, QObject* parent = nullptr);

    // While a job of its own runs (a removal, a stop, a settings change, a sweep, a read).
    bool isBusy() const override { return *m_jobsRunning > 0; }
    // Its jobs are not cut: a removal or a settings change is finished rather than left half
    // done, and the others end within moments.
    void cancel() override { }

    const Services& services() const { return m_services; }

    // The packed apps on the Desktop, read from the disk on every call. Menu entries whose bundle
    // is gone are swept too, but at most every ten seconds and on a background thread: a Desktop
    // that changes often is listed often.
    QList<QUrl> myApps();
    // Reads the Desktop now on a background thread, so that the next myApps() answers from that
    // read instead of the disk when nothing was added to, removed from or renamed on the Desktop
    // since (it is read anew otherwise). The window does this once it is up, before the Library is
    // first opened. ended, when given, is told on the main thread what the read found, while
    // this AppLibrary lives: enough to fill a list that is not on screen yet, never in place of
    // the myApps() that shows it.
    void readAppsAhead(std::function<void(const QList<QUrl>& apps)> ended = {});
    // The same apps as the file system names them, byte for byte, for printing; the error of the
    // Desktop's reading is in the listing. Sweeps nothing.
    PackedAppListing listing() const;
    // Follows the Desktop from now on: desktopChanged() is emitted, once the Desktop has been
    // still for a moment, when an app may have been added, removed or renamed there. A second
    // call does nothing.
    void watchDesktop();

    // The Wine prefixes in name order (staging folders of prefixes being made are not prefixes
    // yet), each with its size and the apps that use it; with unusedOnly, only those no app uses.
    // Reads every prefix listed, so it takes a while for large ones.
    QList<PrefixListing> prefixes(bool unusedOnly = false) const;

    // The Wine and prefix of a packed app: those its launcher names, or, for a launcher not
    // written by TolvanPacker, the Wine that discovery finds and the prefix of the app's name.
    // Nothing when neither is known.
    std::optional<AppWine> appWine(const QString& bundlePath) const;

    // The Wine prefix that the app's own launcher names; Refused for a launcher that TolvanPacker
    // did not write, whose prefix cannot be known.
    Result<QString> prefixOf(const QString& bundlePath) const;

    // The programs installed in the app's prefix (see findPrefixPrograms()); fails as prefixOf().
    Result<QList<PrefixProgram>> programsOf(const QString& bundlePath) const;

    // What the app's launcher says (its values, the program it starts), read now.
    BundleInfo launcherOf(const QString& bundlePath) const;

    // Whether the app carries settings of ours to change: only a launcher TolvanPacker wrote does;
    // a tool's own launcher is left to the tool. Reads the launcher.
    bool hasOwnSettings(const QString& bundlePath) const;
    // Whether the app at bundlePath has its menu entry.
    bool hasMenuEntry(const QString& bundlePath) const;
    // Whether Wine's server for prefix answers: something of Wine runs there.
    bool wineRunsIn(const QString& prefix) const;

    // Whether Add Launcher is offered for the app: its launcher starts a program installed in its
    // prefix rather than its own copy, so the prefix's other programs may well want apps too (a
    // single-file app's prefix has nothing of the kind as a rule). Reads the launcher.
    bool canAddLauncher(const QString& bundlePath) const;

    // Where the app's runs are logged (the last run's log first).
    RunFiles runFilesOf(const QString& bundlePath) const;

    // The log of one of the app's kept runs (0 the last, up to kKeptLogs - 1) when there is one
    // to show: a regular file, not a link (a FIFO or a device planted there would hang whoever
    // reads it, a link could show any file). Otherwise the outcome that says why not: NoLog when
    // the run left none, ShowLogFailed with the reason.
    std::expected<QString, LibraryOutcome> logToShow(const QString& bundlePath, int run = 0) const;

    // The text of a log that logToShow() named (a larger file than any log of ours is refused).
    Result<QByteArray> readLog(const QString& log) const;
    // How the app's last watched run stands, as its state file says.
    RunState lastRunOf(const QString& bundlePath) const;

    // What the app's program lacks where its launcher runs it (see checkProgram()), and waits;
    // Refused for a launcher TolvanPacker did not write.
    Result<ProgramCheck> checkNow(const QString& bundlePath) const;
    // The same on a background thread; hands the result to done on the main thread while this
    // object lives.
    void check(const QString& bundlePath, std::function<void(const Result<ProgramCheck>&)> done);

    // Reads the app's settings, with those of its prefix when withPrefix (which runs Wine, so it
    // blocks for a while).
    Result<AppSettings> settingsOf(const QString& bundlePath, bool withPrefix) const;
    // Reads the app's settings with its prefix's on a background thread, and hands them to done
    // on the main thread while this object lives.
    void loadSettings(const QString& bundlePath, std::function<void(const Result<AppSettings>&)> done);

    // Changes the app's settings (see changeAppSettings(); a wine of "" is the one discovery finds
    // now) and waits: SettingsChanged, or SettingsFailed with why. The launcher's new values go
    // to values when the change was made.
    LibraryOutcome changeSettingsNow(
        const QString& bundlePath, const SettingsChange& change, LauncherValues* values = nullptr) const;
    // The same on a background thread: reports the outcome, then hands the result to done.
    void changeSettings(const QString& bundlePath, const SettingsChange& change,
        std::function<void(const Result<LauncherValues>&)> done = {});

    // Marks the bundle as ours (the marker, written in one step). A bundle on the Desktop that
    // becomes ours under the name of an app removed earlier must not show that app's stored icon
    // or keep its menu entry, so those go; a bundle that was ours already keeps both, and one
    // adopted from elsewhere leaves the Desktop app of its name alone. The earlier app's files go
    // even when the marker cannot be written: the bundle is listed all the same.
    Result<> adopt(const QString& bundlePath);
    // The same, as the outcome both front ends report: Adopted, or AdoptFailed with why (a
    // bundle whose marker could not be written is not in the Library; saying it was added would
    // send the user looking for it). Both name the bundle's file name.
    LibraryOutcome adoptNow(const QString& bundlePath);

    // What removing the app takes away (see planAppRemoval()).
    Result<RemovalPlan> planRemoval(const QString& bundlePath, bool withPrefix) const;
    // Carries plan out, to the trash or deleted as disposal says, and waits: Removed, or
    // RemoveFailed with why.
    LibraryOutcome removeNow(const RemovalPlan& plan, Disposal disposal) const;
    // The same on a background thread (a prefix can hold gigabytes, and a trash on another disk
    // copies them): reports Removing at once, then Removed or RemoveFailed, then emits removed()
    // with the bundle's path. While a removal of that bundle runs, a second call does nothing.
    void remove(const RemovalPlan& plan, Disposal disposal);
    bool isRemoving(const QString& bundlePath) const { return m_removing.contains(bundlePath); }

    // What removing the Wine prefix called name (in the prefixes folder) takes away (see
    // planPrefixRemoval()), and the removal itself, waited for.
    Result<PrefixRemovalPlan> planPrefixRemoval(const QString& name) const;
    Result<> removePrefixNow(const PrefixRemovalPlan& plan, Disposal disposal) const;

    // The other packed apps on the Desktop whose launchers name this app's Wine prefix, as bundle
    // paths in name order: a stop of this app ends them too. Empty for a launcher that
    // TolvanPacker did not write.
    QStringList appsSharingPrefix(const QString& bundlePath) const;

    // The apps (bundle paths) that start program, of this app and those sharing its prefix: Add
    // Launcher marks such a program and asks before a second app for it.
    QStringList appsStarting(const QString& bundlePath, const PrefixProgram& program) const;

    // Whether a watched run of the app runs now, wherever it was started (its watcher lives and
    // says so).
    bool isRunning(const QString& bundlePath) const;

    // Ends every Wine process of the app (wineserver -k with its Wine and prefix) and waits:
    // AppStopped (naming the apps sharing the prefix in others), AppNotRunning when nothing of it
    // ran, or AppStopFailed with why. The watched runs it ends, the app's and those of the apps
    // that share its prefix, are recorded as stopped.
    LibraryOutcome stopNow(const QString& bundlePath) const;
    // The same on a background thread (wineserver -k waits for every process of the prefix to
    // go, which can take seconds); reports the outcome.
    void stop(const QString& bundlePath);

    // Starts Wine's settings (winecfg) in the app's prefix with the app's Wine and returns at
    // once: OpeningWineSettings, or WineSettingsFailed when it could not be started.
    LibraryOutcome openWineSettings(const QString& bundlePath) const;

signals:
    // What an operation that ran on a background thread came to comes as reported(), on the main
    // thread. A removal started by remove() has ended, whatever came of it; after its outcome.
    void removed(const QString& bundlePath);
    // The Desktop changed (see watchDesktop()).
    void desktopChanged();

private:
    std::expected<ProgramCall, LibraryOutcome> stopCallFor(const QString& bundlePath) const;

    Services m_services;
    // How many of its jobs run now, counted down when a job ends or its starter drops it.
    std::shared_ptr<std::atomic<int>> m_jobsRunning = std::make_shared<std::atomic<int>>(0);
    QElapsedTimer m_lastSweep;
    QObject* m_desktopWatch = nullptr;
    struct ReadAhead;
    // The read readAppsAhead() started; taken by the next myApps().
    std::shared_ptr<ReadAhead> m_readAhead;
    // Bundles whose removal runs now.
    QSet<QString> m_removing;
};

} // namespace tolvan
