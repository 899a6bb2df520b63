#pragma once

#include "librarydelegate.h"

namespace tolvan {

class LibraryView;

// The Library's rows are painted, not widgets, so assistive technology learns of them through
// interfaces of our own: the view is a list, each row a list item named after its app and
// described by its last run, and each row's buttons are buttons ("Launch Game", "Show log of
// Game", and the menu button "Actions for Game") with a press action.

// Makes Qt use those interfaces for every LibraryView. Idempotent.
void installLibraryAccessibility();

// The view's rows were replaced: the interfaces of the old rows are withdrawn.
void libraryRowsReset(LibraryView* view);

// Tells assistive technology that the run state of row changed: the row's description and its
// Launch button's say how the app's last run stands, and the Log button may have come or gone.
void announceRunState(LibraryView* view, int row);

// Tells assistive technology that the keyboard is now on control of row.
void announceLibraryFocus(LibraryView* view, int row, RowControl control);

} // namespace tolvan
