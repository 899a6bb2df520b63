#pragma once

#include "paths.h"
#include "result.h"

#include <QString>

namespace tolvan {

// Moves path (a file, a folder with all in it, or a link itself) to the user's trash, where the
// file manager can put it back. On Linux this is the freedesktop trash in $XDG_DATA_HOME/Trash
// (home + "/.local/share/Trash" when that is not set): the item goes to files/ under a name no
// other item has, and info/<that name>.trashinfo says where it came from and when. Qt's own
// QFile::moveToTrash is not used there: where the trash folder does not exist yet it can move
// the item into files/ under the working folder and write no .trashinfo. An item on another
// disk than the home trash goes to that disk's own trash, as desktops keep it: $topdir/.Trash/$uid
// where the administrator made a shared .Trash (sticky, not a link), else $topdir/.Trash-$uid.
// Fails, moving nothing and making nothing in the home, when no trash on the item's disk can be
// had or written. On macOS the Finder's trash is used (trash_mac.cpp), or, for a home that is
// not the user's own, as in tests, that home's .Trash folder.
Result<> moveToTrash(const Paths& paths, const QString& path);

} // namespace tolvan
