#pragma once

#include "base/filelock.h"
#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"
#include "packer/appsettings.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace tolvan {

struct LauncherValues;

struct PackRequest {
    QString home; // the user's home directory, no trailing "/"
    QString executablePath; // the file (or folder) to copy into the bundle
    QString bundleName; // already made safe by bundleNameFor()
    QString winePath;
    Mode mode = Mode::Dx12Metal;
    // A re-pack keeps the settings that the older bundle's launcher carries (and the Wine chosen
    // in them, while it can still be run) unless this asks for the defaults.
    bool resetSettings = false;
    // When executablePath is a folder, the program in it that the launcher starts, relative to
    // the folder ("bin/Game.exe"); empty for the folder's only program. The folder is copied
    // whole into Contents/Resources/<its name>/ and the launcher starts the program from its own
    // folder there.
    QString program = {};
    // A program installed in a Wine prefix rather than copied: the launcher starts it there, in
    // that prefix (shared with the app it was installed for), and nothing is copied;
    // executablePath is not used.
    struct Installed {
        QString prefix;
        QString program; // its path on this machine
        QString workingDirectory;
        QStringList arguments;
    };
    std::optional<Installed> installed = {};
    // A new app beside the ones there (a launcher added for a program of a prefix): refused,
    // under the name's lock, when anything of its name is on the Desktop, where a pack of a
    // name replaces an older bundle of ours.
    bool newOnly = false;
};

// What the caller can ask of a pack while it runs. Every member may be left empty.
struct PackControl {
    // Told, on the packing thread, how far the copy has got: bytes copied of total.
    std::function<void(qint64 done, qint64 total)> progress;
    // Once it holds true the pack stops before the bundle is swapped in, removes what it made
    // and fails with FailureKind::Interrupted. After the swap it has no effect.
    const std::atomic<bool>* cancelled = nullptr;
    // Flush every file of the bundle to the disk before it is swapped in, so a power cut after
    // "Packed" never leaves a bundle with empty files. Only a benchmark that measures what the
    // flush costs turns it off.
    bool durable = true;
};

// One pack of one bundle, in two steps: place() writes the bundle and puts it where it belongs;
// removeOlder() then removes the bundle it replaced, off the path the user waits on.
//
// The bundle is built in a hidden staging folder on the Desktop (".tolvan-staging-XXXXXX"),
// owned by this object through an flock() on it that the kernel drops when the process dies.
// Before it starts, place() sweeps the Desktop of staging folders whose owner is gone (a pack
// that was killed, and the older bundles such packs had swapped out); a folder whose lock is held
// is never touched. Packs of one bundle name are serialised, across processes too, by a lock per
// name in the support folder, so each of them either succeeds or fails for a true reason.
//
// Blocking; runs on the caller's thread, which may be any thread.
class PackOperation {
public:
    explicit PackOperation(PackRequest request);
    // Removes whatever of the staging folder is left (after a failure, or an older bundle that
    // removeOlder() was not called for) and releases the locks.
    ~PackOperation();
    PackOperation(const PackOperation&) = delete;
    PackOperation& operator=(const PackOperation&) = delete;

    // Refuses at once, before anything is created, what cannot be packed: an executable that is
    // neither a regular file nor a folder (a FIFO, a socket, a device such as /dev/null); a folder
    // that is, holds or lies inside the Desktop or the support folder once every symbolic link
    // is resolved (asked before the folder is walked); a folder holding such an entry, or a link
    // out of it to one, to a file larger than 4 GiB or into the Desktop or the support folder;
    // a folder without the program asked for, or, when none is asked for, with no program or
    // several (never a launcher that runs a folder); a program whose path in the folder is not
    // UTF-8; a name the file system cannot hold. Links inside a folder stay links (see
    // linksOut() for those that lead out). Then
    // writes the bundle and its per-app prefix, flushes every file to the disk, and swaps the
    // bundle in, in one step. Returns the bundle's path. On failure, any older bundle (and an
    // executable chosen from inside it) is left exactly as it was and nothing half-written stays.
    Result<QString> place(const PackControl& control = {});

    // After a successful place(): gives up the lock on the bundle's name, which place() keeps so
    // that the caller can describe the new bundle (icon, menu entry) before another pack of the
    // name replaces it; then removes the older bundle it swapped out, making read-only
    // folders in it writable first. Fails (saying what remains and where) only when something
    // could not be removed even so; the leftover stays in a staging folder that a later pack
    // sweeps. Does nothing when there was no older bundle.
    Result<> removeOlder();

    // After a successful place(): the settings the new launcher took over from the bundle it
    // replaced; default when there were none (or resetSettings asked for none).
    const LaunchSettings& keptSettings() const { return m_keptSettings; }
    // After a successful place(): the settings of the older bundle that resetSettings dropped.
    bool droppedSettings() const { return m_droppedSettings; }
    // After a successful place(): why the older bundle's launcher could not be read for its
    // settings (changed by hand, say), so that the new one has the defaults; empty when it was
    // read, or there was none.
    const QString& unreadSettings() const { return m_unreadSettings; }

    // A symbolic link in a packed folder that leads out of it. The file it leads to is copied in
    // its place (the launcher cannot reach outside the bundle through a relative link); a folder
    // it leads to stays where it is, the copy a link to it.
    struct LinkOut {
        QString link; // the link, relative to the folder's parent ("Game/foo.dll")
        QString target; // where it leads, every link resolved
        bool copied = false; // a file copied in, not a folder linked to
    };
    // After place(): the links out of the packed folder, in no particular order.
    const QList<LinkOut>& linksOut() const { return m_linksOut; }

    // What a pack learns of a folder before it copies it.
    struct FolderSurvey {
        qint64 bytes = 0; // of the regular files, and of those that links out bring in
        QHash<QByteArray, QByteArray> links; // as CopyControl::links
        QList<LinkOut> linksOut;
    };

private:
    // The steps of place(), in their order: what is asked of the request and the disk before
    // anything is written; the name's lock and the settings of the bundle it replaces; the staging
    // folder and the prefix; the copy; Info.plist, the marker and the launcher; the flush; the swap
    // into place. Each fails with what went wrong and leaves what it made to abandon().
    Result<> check(const PackControl& control);
    Result<> lock(const PackControl& control);
    Result<> stage(const PackControl& control);
    Result<> copy(const PackControl& control);
    Result<> write(const PackControl& control);
    Result<> flush(const PackControl& control);
    Result<> swap(const PackControl& control);
    // Undoes what the steps made: the staging folder, a prefix made for this pack and still
    // empty, the locks.
    void abandon();
    void takeOverSettings(const QString& root, QString& winePath);
    LauncherValues launcherValues() const;
    QString stagedBundle() const;
    QString stagedResources() const;

    // What the steps of one place() hand on to each other.
    struct Placing {
        QString root; // where the bundle goes
        QString prefix;
        QString winePath; // the request's, or the Wine the older bundle chose
        QString executableName; // the copy's path inside Contents/Resources; empty for an installed program
        QString program; // in a folder pack, the program's path inside the folder
        FolderSurvey survey;
        bool madePrefix = false;
        bool flushAtOnce = false;
    };
    Placing m_placing;

    PackRequest m_request;
    QString m_staging; // the staging folder, while this object owns one
    FileLock m_stagingLock;
    FileLock m_nameLock;
    LaunchSettings m_keptSettings;
    bool m_droppedSettings = false;
    QList<LinkOut> m_linksOut;
    QString m_unreadSettings;
};

// The lock file that serialises everything that writes the app of one bundle name (a pack, an
// import), across processes: take it with FileLock::waitFor before the name's bundle or prefix
// is made or replaced. Its folder (support/locks) must exist.
QString nameLockPath(const Paths& paths, const QString& bundleName);

// The hidden staging folders on a Desktop that belong to no live pack, removed. Returns how many.
int sweepStagingFolders(const QString& desktop);

// A new hidden staging folder in folder (the Desktop, or wherever a bundle on its way out lies),
// stamped as ours and locked through lock. A bundle moved into it as "older" is out of the user's
// sight; sweepStagingFolders() of that folder removes the lot once lock is given up.
Result<QString> makeStagingFolderIn(const QString& folder, FileLock& lock);

// The prefix of every staging folder's name; such folders hold a bundle being written or an
// older bundle being removed.
inline constexpr char kStagingPrefix[] = ".tolvan-staging-";
// The file a pack puts into its staging folder first. A sweep removes only folders that hold it
// (or nothing at all): a folder that merely has such a name, an app the user packed under it
// included, is not ours.
inline constexpr char kStagingStamp[] = ".tolvan-staging-stamp";

} // namespace tolvan
