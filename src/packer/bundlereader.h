#pragma once

#include "base/result.h"
#include "packer/bundleformat.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvan {

// What an app bundle says about itself, read from its Info.plist and its launcher in one go. The
// Library, icons, menu entries, runs, the app list and removal all ask this, so that they agree
// on which file is the bundle's launcher and on what it says.
struct BundleInfo {
    QString root; // the bundle's path without a trailing "/"
    bool isFolder = false; // a folder is at root (links followed)
    // Contents/MacOS/<executableName> is what the bundle starts: CFBundleExecutable, or
    // "launcher" when Info.plist does not name one that stays inside Contents/MacOS.
    QString executableName;
    // The absolute path of that executable when it is a regular file that may be run (links
    // followed, as the system follows them when it starts it); else why nothing can be run.
    Result<QString> launcher = failure(FailureKind::Missing, QString());
    // What the launcher says, when TolvanPacker wrote it. It is read without following a link
    // anywhere below root, only as a regular file and only up to Bundle::kLauncherReadLimit: a link says
    // nothing about this bundle (what it leads to belongs to something else), and a named pipe
    // would keep the reader waiting.
    std::optional<LauncherValues> values;
    // Why the launcher could not be read at all (it cannot be run, is a link, a pipe, too
    // large); nothing when it was read, whoever wrote it.
    std::optional<Failure> unread;

    // Whether TolvanPacker wrote the launcher (see Bundle::isOurs() for whether the bundle is
    // ours: marked, which an adopted bundle is with a launcher of its own).
    bool hasOurLauncher() const { return values.has_value(); }

    // The Windows program the app starts: the program the launcher runs when the launcher is
    // ours and that program is a file inside the bundle's Contents/Resources (a single-file or a
    // folder pack) or inside the drive_c of the prefix it runs in (an installed program); else
    // the first file (by name) directly in Contents/Resources whose name ends in ".exe" in any
    // letter case. Empty when there is none. Looks at the disk on each call.
    QString windowsExecutable() const;
};

// Reads the bundle at bundlePath. Never fails: what cannot be read is missing from the answer.
BundleInfo readBundle(const QString& bundlePath);

// What the bundle's launcher says; Refused when TolvanPacker did not write it, as then its Wine
// prefix is not known (guessing it from the app's name could reach another app's prefix).
Result<LauncherValues> ourLauncherValues(const BundleInfo& bundle);

// The CFBundleExecutable of Info.plist text: the string value of that key in the top
// dictionary, or "launcher" when there is none, the text is no plist, or the name would leave
// Contents/MacOS (it holds "/", or is "." or "..").
QString bundleExecutableNameIn(const QByteArray& infoPlist);

// The CFBundleExecutable of the Info.plist of the bundle at bundleRoot, read without following a
// link and bounded (see bundleExecutableNameIn()); "launcher" when it cannot be read.
QString bundleExecutableNameAt(const QString& bundleRoot);

} // namespace tolvan
