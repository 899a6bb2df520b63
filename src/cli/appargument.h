#pragma once

#include "base/mode.h"
#include "base/paths.h"
#include "base/result.h"

#include <QCommandLineParser>
#include <QString>

namespace tolvan::cli {

// The bundle an argument names: a path when it holds a "/" or ends in ".app" (relative to the
// working folder), else the app of that name on the Desktop (NAME.app). A path is normalised
// ("A.app/." and "A.app/" name A.app) so that what is decided, and what is written down (the
// trash's record of where an item came from), is about the bundle itself.
QString bundleForArgument(const Paths& paths, const QString& argument);

// The bundle folder an argument names, when there is one (links followed). Missing, with "no
// such app bundle: ARGUMENT", when nothing is there; when the folder it would lie in cannot be
// read (a Desktop without permissions), a failure that says so instead.
Result<QString> existingBundle(const Paths& paths, const QString& argument);

// The packing mode that --mode asks for (the last one given), dx12 when none is; Refused, with
// the words to show, for a value that is neither classic nor dx12.
Result<Mode> modeOption(const QCommandLineParser& parser);

// Says why existingBundle() failed on stderr; the exit status: 2 for a bundle that is not there,
// 1 when it could not be looked for.
int lookupFailed(const Failure& why);

}  // namespace tolvan::cli
