#pragma once

#include <QImage>

namespace tolvan {

// Our own icon for a packed app whose executable carries none: a window on a slate rounded
// square. Drawn with shapes only (no text), so it needs no display or font and can be made by
// the command line too. side is in pixels; the result is premultiplied ARGB.
QImage genericAppIcon(int side);

} // namespace tolvan
