#pragma once

#include "icons/peicon.h"

#include <QByteArray>

#include <optional>

namespace tolvan {

// The chosen image of an executable's icon as a PNG file, made with Qt Core and zlib alone so
// that a command which stores icons never loads Qt Gui. A PNG-compressed image is taken as it
// is, once its structure and compressed rows check out; a bitmap becomes 8-bit RGBA with the
// same pixels Qt's icon decoder gives it (32-bit: its own alpha; 24-bit: opaque; 1-, 4- and
// 8-bit: the palette, the AND mask as alpha). Nothing for what that decoder would not read
// either (16-bit bitmaps), or for data that does not hold together.
std::optional<QByteArray> peIconPng(const PeIcon& icon);

// An image of width × height as a PNG file: rgba holds its rows top down, 4 bytes a pixel in
// the order R, G, B, A, not premultiplied.
QByteArray rgbaPng(int width, int height, const QByteArray& rgba);

// Our generic icon (genericAppIcon) at 256 × 256 as a PNG file, drawn when the program is built.
QByteArray genericIconPng();

} // namespace tolvan
