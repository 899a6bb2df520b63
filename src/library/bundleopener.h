#pragma once

#include "base/result.h"

#include <QString>

namespace tolvan {

enum class ChildStreams { Null, Inherit };

// Opens an app bundle as a double click in the file manager would and returns at once; the app
// runs on by itself. On macOS the system opens it. Elsewhere the executable named by
// CFBundleExecutable in Contents/Info.plist (or "launcher" when that cannot be read) is started
// from Contents/MacOS, detached, in a session of its own, with its standard streams on /dev/null
// unless streams says Inherit. Fails, with a reason, only when nothing could be started.
Result<> openBundle(const QString& bundlePath, ChildStreams streams = ChildStreams::Null);

} // namespace tolvan
