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
    ChildProcess opener(ProgramCall { QStringLiteral("/usr/bin/open"), { bundlePath }, {} });
    opener.setName(QStringLiteral("the app"));
    if (streams == ChildStreams::Null)
        opener.setOutput(ChildProcess::Streams::Null);
    return opener.startDetached();
}

} // namespace tolvan
