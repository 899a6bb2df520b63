#include "bundleopener.h"

#include "base/childprocess.h"

#include <QFileInfo>

namespace tolvan {

Result<> openBundle(const QString& bundlePath, ChildStreams streams)
{
    if (!QFileInfo(bundlePath).isDir())
        return failure(FailureKind::Missing, QStringLiteral("there is no app at ") + bundlePath);

    const QString executable =
        bundlePath + QStringLiteral("/Contents/MacOS/") + bundleExecutableName(bundlePath + QStringLiteral("/Contents/Info.plist"));
    const QFileInfo info(executable);
    if (!info.isFile() || !info.isExecutable())
        return failure(FailureKind::Refused, QStringLiteral("the app has no program that can be run"));

    ChildProcess app(ProgramCall{executable, {}, {}});
    app.setName(QStringLiteral("the app")).setWorkingDirectory(QStringLiteral("/"));
    if (streams == ChildStreams::Null)
        app.setInput(ChildProcess::Streams::Null).setOutput(ChildProcess::Streams::Null);
    // A session of its own, so the app outlives us and is not killed with this process.
    return app.startDetached();
}

}  // namespace tolvan
