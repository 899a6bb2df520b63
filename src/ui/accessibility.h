#pragma once

class QWidget;

namespace tolvan {

// Gives the window's own controls the accessibility interfaces that screen readers expect:
// the tab bar as a page tab list with page tabs, the main window as a frame, the status line as a
// status bar that announces each new status. Call before the window is shown; calling it
// again does nothing.
void installAccessibleInterfaces();

// Marks a container that only arranges its children (the stack of panels, for one), so that
// screen readers pass through it silently instead of naming its kind each time focus enters.
void setLayoutOnly(QWidget* container);

} // namespace tolvan
