#pragma once

#include <QList>
#include <QUrl>

namespace tolvan {

class PackerModel;

// What the Pack panel does with a chosen or dropped file, apart from any widget.

// Makes url the executable to pack; fills the app name from the file name while it is empty
// (a name of only spaces was typed on purpose and stays).
void chooseExecutable(PackerModel& model, const QUrl& url);

// A drop of URLs: only the first counts, and only when it is a local file. A bundle named
// *.app (lower case, as bundles are named) is adopted (PackerModel::adoptApp); anything else, folders included,
// becomes the executable. Returns false for an empty list, which refuses the drop.
bool dropUrls(PackerModel& model, const QList<QUrl>& urls);

// The last path component of a local file URL, ignoring a trailing "/" that file managers put
// after folders.
QString lastPathComponent(const QUrl& url);

} // namespace tolvan
