#pragma once

#include <QColor>
#include <QFont>
#include <QMarginsF>

class QApplication;
class QPainter;
class QRectF;
class QWidget;

namespace tolvan::theme {

// Every colour, font, radius and distance of the window lives here, so a change of look is one
// edit. Sizes are logical pixels (the unit of the window's minimum size as well), so the window
// looks the same at every screen scale.

inline QColor rgb(qreal r, qreal g, qreal b, qreal alpha = 1.0)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(alpha));
}
inline QColor white(qreal alpha)
{
    return rgb(1, 1, 1, alpha);
}

// The window
inline const QColor windowBackground = rgb(0.12, 0.12, 0.13);
inline const QColor card = rgb(0.21, 0.21, 0.22);
inline const QColor titleText = Qt::white;
// A mid-tone neutral gray for subtitles, captions and the status line.
inline const QColor secondaryText = QColor(142, 142, 147);
inline const QColor gold = rgb(0.90, 0.76, 0.26);

// Tabs
inline const QColor tabTextSelected = rgb(0.92, 0.78, 0.28);
inline const QColor tabText = white(0.85);
inline const QColor tabFillSelected = rgb(0.25, 0.22, 0.13);
inline const QColor tabFillHovered = white(0.16);
inline const QColor tabFill = rgb(0.17, 0.17, 0.18);
inline const QColor tabBorderHovered = white(0.55);
inline const QColor tabBorderSelected = rgb(0.72, 0.60, 0.20);
inline const QColor tabBorder = white(0.08);

// Drop zone
inline const QColor dropFill = card;
inline const QColor dropFillHovered = white(0.14);
inline const QColor dropOutline = white(0.1);
inline const QColor dropOutlineHovered = white(0.6);
inline const QColor dropOutlineChosen = rgb(0.85, 0.72, 0.24);
inline const QColor dropModeLabel = gold;

// Text field
inline const QColor fieldBackground = rgb(0.20, 0.20, 0.21);
inline const QColor fieldOutline = white(0.1);

// Gold buttons
inline const QColor goldStart = rgb(0.96, 0.80, 0.26);
inline const QColor goldEnd = rgb(0.78, 0.62, 0.18);
inline const qreal goldHoverOverlay = 0.22;

// Library rows
inline const QColor rowBackground = white(0.06);
inline const QColor launchTint = gold;
// The row's lesser buttons (the log, the actions menu): quiet beside Launch.
inline const QColor rowButtonFill = white(0.14);
// A run that ended badly, in the row.
inline const QColor runFailedText = rgb(1.0, 0.55, 0.50);
// The one warning style: what a program will lack where it runs, said before packing, and a
// status that says something went wrong (a path that cannot be opened).
inline const QColor warningText = rgb(1.0, 0.74, 0.38);

// Keyboard focus: drawn on every self-drawn control, in a colour that reads on dark and gold.
inline const QColor focusRing = QColor(120, 170, 255);

// Radii
inline constexpr qreal cardRadius = 12;
inline constexpr qreal controlRadius = 8;
inline constexpr qreal tabRadius = 7;
inline constexpr qreal iconRadius = 9;
inline constexpr qreal launchRadius = 6;

// Distances
inline constexpr int windowInset = 18;
inline constexpr int columnSpacing = 12;
inline constexpr int tabSpacing = 8;
inline constexpr int tabVerticalPadding = 7;
inline constexpr int headerSpacing = 10;
inline constexpr int iconSize = 42;
inline constexpr int dropTextSpacing = 5;
inline constexpr int buttonVerticalPadding = 9;
inline constexpr int steamButtonSidePadding = 22;
inline constexpr int libraryInset = 12;
inline constexpr int librarySpacing = 8;
inline constexpr int libraryEmptyTop = 40;
inline constexpr int rowInset = 10;
inline constexpr qreal dropOutlineWidth = 1.2;

inline constexpr int minimumWidth = 780;
inline constexpr int minimumHeight = 540;

// Hover fades
inline constexpr int hoverFadeMs = 120;

// Fonts: the system sans serif at a pixel size and weight.
QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
inline QFont tabFont()
{
    return font(11, QFont::DemiBold);
}
inline QFont titleFont()
{
    return font(14, QFont::Bold);
}
inline QFont subtitleFont()
{
    return font(10);
}
inline QFont statusFont()
{
    return font(10);
}
inline QFont dropTitleFont()
{
    return font(13, QFont::DemiBold);
}
inline QFont dropModeFont()
{
    return font(10, QFont::DemiBold);
}
inline QFont fieldFont()
{
    return font(12);
}
inline QFont goldButtonFont()
{
    return font(12, QFont::Bold);
}
inline QFont headlineFont()
{
    return font(13, QFont::DemiBold);
}
inline QFont captionFont()
{
    return font(10);
}
inline QFont rowNameFont()
{
    return font(13, QFont::DemiBold);
}
inline QFont launchFont()
{
    return font(12, QFont::DemiBold);
}

// a + (b - a) * t, per channel including alpha.
QColor mix(const QColor& a, const QColor& b, qreal t);

// The Fusion style and a dark palette for the whole application, whatever the desktop theme says.
void applyApplicationAppearance(QApplication& app);

// Sets the colour a label's text is drawn in.
void setTextColour(QWidget* widget, const QColor& colour);

// A focus ring just inside rect, for self-drawn controls.
void drawFocusRing(QPainter& painter, const QRectF& rect, qreal radius);

} // namespace tolvan::theme
