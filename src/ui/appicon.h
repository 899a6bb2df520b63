#pragma once

#include <QIcon>
#include <QImage>

class QPainter;
class QRectF;

namespace tolvan {

// The application's mark: a gold package on a dark rounded square. Drawn in code so every size
// is sharp and the installed PNGs, the window icon and the header all come from one drawing.
void paintAppIcon(QPainter& painter, const QRectF& rect);

// The mark as a square image of side pixels, transparent around the rounded square.
QImage appIconImage(int side);

// The window icon, at the sizes desktops ask for.
QIcon appIcon();

}  // namespace tolvan
