#pragma once

#include <QList>
#include <QUrl>

namespace tolvan {

class PackerModel;

// What the Pack panel does with a chosen or dropped file, apart from any widget.

// Makes url the executable to pack and names the app after it (the model may name it better once
// it has read the item: an installer's product, a folder's program); a name the user typed after
// choosing this same item stays.
void chooseExecutable(PackerModel& model, const QUrl& url);

// A drop of URLs: only the first counts, and only when it is a local file. A bundle named
// *.app (lower case, as bundles are named) is adopted (PackerModel::adoptApp); anything else, folders included,
// becomes the executable. Returns false for an empty list, which refuses the drop.
bool dropUrls(PackerModel& model, const QList<QUrl>& urls);

// A file or folder handed to the window from outside (tolvanpacker PATH, a second start, the
// Finder): taken exactly as a drop of it, on the Pack panel (shown if another tab was). One that
// does not exist, cannot be read, is neither a file nor a folder, or whose name a URL cannot
// carry changes nothing chosen and is reported as OpenFailed.
void openPath(PackerModel& model, const QString& path);

// The last path component of a local file URL, ignoring a trailing "/" that file managers put
// after folders.
QString lastPathComponent(const QUrl& url);

} // namespace tolvan
