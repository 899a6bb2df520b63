#pragma once

#include "core/transfermanifest.h"

#include "base/paths.h"
#include "base/result.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace tolvan {

// Taking a packed app along: its bundle, its Wine prefix (with every other app on the Desktop
// that shares it), its settings, in one .tolvanapp file, and back onto this or another machine
// or account. Both directions are blocking and run on the caller's thread, which may be any
// thread; neither leaves anything half-made behind when it fails or is stopped.

// What the caller can ask of a transfer while it runs. Every member may be left empty.
struct TransferControl {
    // Told on the working thread how far it has got: bytes of the app's files done of total.
    std::function<void(qint64 done, qint64 total)> progress;
    // Once it holds true the transfer stops, removes what it made and fails with
    // FailureKind::Interrupted.
    const std::atomic<bool>* cancelled = nullptr;
    // Flush what an import wrote to the disk before it is put in place, and an export's file
    // before it gets its name. Only a benchmark that measures what the flush costs turns it off.
    bool durable = true;
};

struct ExportRequest {
    QString bundlePath; // the app to export, a bundle on the Desktop written by TolvanPacker
    QString outputFile; // where the file goes; empty for <Name>.tolvanapp in the working folder
    bool withoutUserData = false; // leave out the user's Documents, Desktop, Downloads, ...
    // This account's user name, as Wine names the user's folder in a prefix; empty for the
    // account the program runs as.
    QString user = {};
};

struct Exported {
    QString file; // the file written
    TransferManifest manifest; // what it holds
    // Items of the prefix or bundle that could not travel and were left out (links that lead
    // elsewhere than the user's own folders, named pipes, sockets, devices), relative to the
    // folder they lay in.
    QStringList leftOut;
};

// Writes the app at request.bundlePath with its prefix, and the other apps on the Desktop that
// share that prefix, into one file: a pax tar compressed with zstd whose first entry is the
// manifest. The file is written under a temporary name beside its final one and renamed at the
// end; on failure or when stopped nothing stays. Refused for a bundle TolvanPacker did not
// write, whose prefix is not known, and for names that are not UTF-8.
Result<Exported> exportApp(const Paths& paths, const ExportRequest& request, const TransferControl& control = {});

struct ImportRequest {
    QString file; // the .tolvanapp file
    QString newName; // the name the app takes; empty for the one it had
    bool withMenuEntry = true; // write the menu entry of each app (on Linux)
    // This account's user name, as Wine names the user's folder in a prefix; empty for the
    // account the program runs as.
    QString user = {};
};

struct Imported {
    QStringList bundles; // the bundles now on the Desktop, the app that was exported first
    QString prefix; // the prefix now in the prefixes folder
    TransferManifest manifest;
    // Something the apps work without but the user should know (no Wine found, an icon or menu
    // entry that could not be written), one sentence each.
    QStringList notes;
};

// The manifest of a .tolvanapp file: its first entry, checked as an import checks it; nothing
// else of the file is read.
Result<TransferManifest> readTransferManifest(const QString& file);

// The first name of the file's apps, or of its prefix, already taken here when the file is
// imported as newName (empty: under the names it had); empty when all are free.
QString importNameInUse(const Paths& paths, const TransferManifest& manifest, const QString& newName);

// Reads the manifest first and refuses a file of a newer format or of a prefix this machine's
// Wine cannot run; then extracts the rest into a staging folder beside the prefixes, following no
// link and refusing the whole file at an absolute path, a ".." part, a hard link, a device, pipe
// or socket, a link that leads anywhere but a user folder of the prefix into the old home, an
// item the manifest does not list (a second manifest included) or lists differently, more
// bytes than the manifest gives, or a checksum that differs. Then makes the old user's folder of
// the prefix this user's, rewrites the old home, prefix and bundle paths in the registry files
// and the launchers, and moves the prefix and the bundles into place, under the lock of each
// name: a name in use is refused (choose another with newName). Last the stored icon and menu
// entry of each app are written as a pack writes them. Anything that fails before the bundles
// are in place leaves nothing: no staging folder, nothing on the Desktop or in the prefixes.
Result<Imported> importApp(const Paths& paths, const ImportRequest& request, const TransferControl& control = {});

// The staging folders of imports whose process is gone (killed half-way), removed from the
// prefixes folder. Returns how many.
int sweepImportStaging(const Paths& paths);

} // namespace tolvan
