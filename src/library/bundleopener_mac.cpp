#include "bundleopener.h"

#include <QFileInfo>
#include <QProcess>

namespace tolvan {

// The system opens the bundle exactly as the Finder does: it reads Info.plist, registers the app
// and runs its executable.
Result<> openBundle(const QString& bundlePath, ChildStreams streams)
{
    if (!QFileInfo(bundlePath).isDir())
        return failure(FailureKind::Missing, QStringLiteral("there is no app at ") + bundlePath);
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/open"));
    process.setArguments({bundlePath});
    if (streams == ChildStreams::Null) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    if (!process.startDetached())
        return failure(FailureKind::NotStarted, QStringLiteral("the app could not be opened"));
    return {};
}

}  // namespace tolvan
