#include "bundleopener.h"

#include "base/childprocess.h"

#include <QFileInfo>

namespace tolvan {

// The system opens the bundle exactly as the Finder does: it reads Info.plist, registers the app
// and runs its executable.
Result<> openBundle(const QString& bundlePath, ChildStreams streams)
{
    if (!QFileInfo(bundlePath).isDir())
        return failure(FailureKind::Missing, QStringLiteral("there is no app at ") + bundlePath);
    ChildProcess open(ProgramCall{QStringLiteral("/usr/bin/open"), {bundlePath}, {}});
    open.setName(QStringLiteral("the app"));
    if (streams == ChildStreams::Null)
        open.setOutput(ChildProcess::Streams::Null);
    return open.startDetached();
}

}  // namespace tolvan
