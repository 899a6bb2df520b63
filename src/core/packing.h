#pragma once

#include "core/usecase.h"

#include "core/services.h"

#include "base/mode.h"
#include "library/prefixprograms.h"
#include "packer/packoperation.h"
#include "packer/programfolder.h"

#include <QList>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tolvan {

class WineProvisioning;

// What a pack takes from whoever asked for it at the moment its bundle starts to be written,
// not at the moment it was asked for: a Wine download may come between, and the window lets the
// name and the mode be changed meanwhile.
struct PackTerms {
    QString appName; // as typed; empty for the program's own name
    Mode mode = Mode::Dx12Metal;
    bool resetSettings = false; // drop the settings of the app a pack replaces
    bool withMenuEntry = true; // write a menu entry for the app (on Linux; never on macOS)
};

// How far a preview of a pack looks (see Packing::preview()).
enum class PreviewDepth {
    Quick, // as a pack plans: the program, the DLLs beside it, a folder's programs
    Whole, // also the folder's size, whether a file is a setup program, a folder that can never be
           // packed refused before it is walked, and the name the app would take
};

// What a pack of a chosen item would take, and what its program lacks where it will run.
struct PackPreview {
    PackPlan plan;
    QStringList warnings; // packWarnings() of the program's check; none when it has no program
    QString suggestedName; // Whole only: the name the app takes unless one is typed; may be empty
};

// Why a pack of plan would be refused before anything is made: a program file that is empty or
// is no Windows program at all (its app would only fail at its first start), or a 32-bit program
// with no Wine found that runs one (the reason says what to install). Looks at the disk. The
// window, the command line and an install of a setup program all refuse with this one text.
std::optional<Failure> packRefusal(const Paths& paths, const PackPlan& plan);

// What to ask before a pack of plan named appName replaces an app on the Desktop that starts
// another program ("Game.app exists and starts Editor.exe. Replace it?"); nothing when no app of
// that name is there, or when it starts a program of the same file name (a re-pack asks nothing).
// A bundle whose launcher TolvanPacker did not write is asked about too: what it starts is unknown.
std::optional<QString> replaceQuestion(const Paths& paths, const QString& appName, const PackPlan& plan);

// Why the file at path can be no Windows program: it is empty, or it does not begin as every
// Windows program does ("MZ"). Nothing for a file that may be one, or that cannot be read (its
// reading fails later with its own reason).
std::optional<Failure> notAProgram(const QString& path);

// The pack job: writes app bundles on the Desktop, one job at a time on a background thread, and
// what a new bundle brings along outside itself (its stored icon and menu entry). Owns the job
// that runs now (cancel, progress, the note about kept settings) and the packs queued behind it.
// Its destructor stops a job that runs and waits for it, so a closing window or an interrupted
// command never leaves a staging folder or an older bundle behind.
class Packing : public UseCase {
    Q_OBJECT

public:
    Packing(Services services, WineProvisioning& wine, QObject* parent = nullptr);
    ~Packing() override;

    // Where the terms of each pack come from (see PackTerms); the defaults until told.
    void setTerms(std::function<PackTerms()> terms) { m_terms = std::move(terms); }
    PackTerms terms() const { return m_terms ? m_terms() : PackTerms {}; }

    // Packs chosen (a program or a folder; empty reports NothingChosen) into <name>.app on the
    // Desktop. A program that imports a DLL lying beside it is packed with its folder unless
    // scope says otherwise; a folder packs program (relative to it), or its only one. What it
    // takes is decided now; the name and the mode when the job starts, after Wine was found or
    // downloaded. A refused plan (packRefusal) reports PackFailed at once and makes nothing.
    // "Packed" is reported as soon as the new bundle is in place; the older bundle is removed
    // after that, by the same job. While a pack runs, a further call does nothing.
    void pack(const QString& chosen, PackScope scope, const QString& program);

    // What a pack of chosen (with scope and program as for pack()) would take, read from the disk
    // now, and what its program lacks where it will run. Blocking, on any thread: a folder of
    // many files takes a moment to walk, and the window asks on a background thread.
    PackPreview preview(const QString& chosen, PackScope scope, const QString& program, PreviewDepth depth) const;
    // The Whole preview on a background thread; hands it to done on the main thread while this
    // object lives.
    void previewSoon(
        const QString& chosen, PackScope scope, const QString& program, std::function<void(const PackPreview&)> done);
    // What to ask before a pack of chosen named appName replaces an app on the Desktop (see
    // replaceQuestion()); nothing when there is nothing to ask.
    std::optional<QString> replaceQuestionFor(
        const QString& appName, const QString& chosen, PackScope scope, const QString& program) const;
    // Why no folder at folder can be packed (the home folder, the Desktop, the system's own
    // folders); nothing when it can.
    std::optional<Failure> folderRefusal(const QString& folder) const;
    // The programs of folder to choose one from, when a pack of it failed as failed says because
    // it holds several and none of them stands out; empty otherwise. A folder that can never be
    // packed is not walked.
    QStringList programChoices(const QString& folder, const Failure& failed) const;

    // Writes one more app for a program installed in the prefix of the app at bundlePath: named
    // newName, or launcherNameFor(), sharing that app's prefix, Wine and mode, its launcher
    // starting the program where it lies in the prefix, from its working folder, with its
    // arguments. Refused at once while a pack runs, when the app's launcher was not written by
    // TolvanPacker, or when the name is taken (see launcherNameRefusal()).
    Result<> addLauncher(const QString& bundlePath, const PrefixProgram& program, const QString& newName = {});
    // The same for several programs, one job after another, each named by launcherNameFor().
    Result<> addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs);
    // The name a new app for program gets unless the user names it: "<app> - <program>", or with
    // " 2", " 3", ... after it while an app of that name is on the Desktop.
    QString launcherNameFor(const QString& bundlePath, const PrefixProgram& program) const;
    // Why a new app cannot be named name: something of that name is on the Desktop already (an
    // app would be replaced by one that was meant to come beside it); nothing when it can.
    std::optional<Failure> launcherNameRefusal(const QString& name) const;

    // Runs the packs of requests (each with its bundle name) one job after another; the outcome
    // of each is reported. isPacking() stays true from the first to the end of the last.
    void packInTurn(const QList<std::pair<PackRequest, QString>>& requests);

    // Asks the running job to stop: one that has not yet put its bundle in place removes what it
    // made and reports an Interrupted failure; one that has finishes removing the older bundle.
    void cancelPack();

    // True while a job runs: from the moment its bundle starts to be written until the older
    // bundle it replaced is removed, and while queued packs remain.
    bool isPacking() const { return m_isPacking; }
    // Packing, or making a Wine's template in the background.
    bool isBusy() const override { return m_isPacking || m_aheadMaking->running > 0; }
    // Drops the packs queued behind the one that runs, stops that one (cancelPack) and gives up
    // the template being made.
    void cancel() override;
    // How far the copy of the running job has got, 0 to 100; none when no bundle is being
    // written (before a pack, and from the moment its outcome is reported).
    std::optional<int> packProgress() const { return m_packProgress; }
    // What the last pack did with the settings of the app it replaced, in a sentence ("Kept its
    // settings: 2 arguments, DLL overrides"), and with links that led out of the folder it packed
    // (one line each), or empty when there was nothing to say. Set when "Packed" is reported.
    QString packNote() const { return m_packNote; }

signals:
    // Emitted right after "Packed" was reported for a bundle now in place.
    void packed(const QString& bundlePath, const QString& bundleName);

private:
    struct Job;
    void startPack(const PackPlan& plan, const QString& winePath);
    void runJob(const PackRequest& request, const QString& bundleName);
    void finishPlacing(
        const std::shared_ptr<Job>& job, const Result<QString>& placed, const QString& bundleName, const QString& note);
    void reportMissingExtras(OperationId operation, const QString& bundleName, const Failure& why);
    void finishJob(const std::shared_ptr<Job>& job, const Result<>& olderRemoved, const QString& bundleName);
    Result<> addLaunchers(const QString& bundlePath, const QList<PrefixProgram>& programs, const QString& firstName);
    Result<std::pair<PackRequest, QString>> launcherRequest(
        const QString& bundlePath, const PrefixProgram& program, const QString& newName) const;
    void setPackProgress(std::optional<int> percent);

    Services m_services;
    WineProvisioning& m_wine;
    std::function<PackTerms()> m_terms;
    bool m_isPacking = false;
    std::optional<int> m_packProgress;
    QString m_packNote;
    // Packs still to be written after the one that runs, one job after another.
    QList<std::pair<PackRequest, QString>> m_pending;
    // The job that runs now, shared with its thread.
    std::shared_ptr<Job> m_job;

public:
    // Makes the prefix of the packed app at bundle from its Wine's template now, blocking, as
    // costs allow (see makePrefixAhead); making is told when the template itself is made first;
    // stop gives it up, leaving nothing. Nothing when the bundle names no Wine and prefix of ours.
    std::optional<AheadResult> prepareAheadNow(const QString& bundle, const AheadCosts& costs,
        const std::function<void()>& making, const std::atomic<bool>* stop) const;

private:
    // A new app's prefix made from its Wine's template in the background after its pack, each on
    // a thread of its own (they take turns at the templates' lock); given up when the use case goes.
    void prepareAheadSoon(
        const QString& winePath, const QString& appName, const QString& bundlePath, const QString& prefix);
    void finishAhead(const QString& winePath, const QString& appName, const AheadResult& result);
    struct AheadMaking {
        std::atomic<bool> stop { false };
        std::atomic<int> running { 0 };
    };
    std::shared_ptr<AheadMaking> m_aheadMaking = std::make_shared<AheadMaking>();
    // The Wines whose template could not be made, said once each.
    QSet<QString> m_templateFailureSaid;
};

// The request for an app whose launcher starts program where it lies in prefix.
PackRequest installedProgramRequest(const QString& home, const QString& prefix, const QString& winePath, Mode mode,
    const PrefixProgram& program, const QString& bundleName);

} // namespace tolvan
