#pragma once

#include "base/paths.h"

#include <QImage>
#include <QString>

namespace tolvan {

// The icon to show for the packed app at bundlePath named bundleName: its stored icon when that
// reads as an image, else the icon of the program it holds (a bundle packed before icons were
// stored, or adopted). A null image when neither has one: callers show the generic icon.
// Reads a few small pieces of files; safe on any thread.
QImage loadAppIcon(const Paths& paths, const QString& bundlePath, const QString& bundleName);

} // namespace tolvan
