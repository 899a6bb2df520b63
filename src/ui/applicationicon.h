#pragma once

#include <QIcon>
#include <QImage>

class QPainter;
class QWidget;
class QRectF;

namespace tolvan {

// TolvanPacker's own icon (a packed app's is desktop/appicon.h's): a gold package on a dark
// rounded square. Drawn in code so every size is sharp and the installed PNGs, the window icon
// and the header all come from one drawing.
void paintAppIcon(QPainter& painter, const QRectF& rect);

// The mark as a square image of side pixels, transparent around the rounded square.
QImage appIconImage(int side);

// The window icon, at the sizes desktops ask for.
QIcon appIcon();

// Makes appIcon() the application's window icon once window has painted its first frame. On
// X11, setting a window icon draws and converts it at every size it offers, which costs more
// than drawing the whole window; the icon is not part of what the user waits to see.
void setWindowIconAfterFirstFrame(QWidget& window);

} // namespace tolvan
