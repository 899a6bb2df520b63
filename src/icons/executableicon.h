#pragma once

#include <QImage>
#include <QString>

namespace tolvan {

// The icon readPeIcon() finds in the executable at path, decoded, or a null image. Decoding is
// limited to the sizes an icon can have. Blocking; safe on any thread.
QImage readExecutableIcon(const QString& path, int wantedSide = 0);

} // namespace tolvan
