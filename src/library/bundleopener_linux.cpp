#include "bundleopener.h"

#include <QFileInfo>
#include <QProcess>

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

    QProcess process;
    process.setProgram(executable);
    process.setWorkingDirectory(QStringLiteral("/"));
    if (streams == ChildStreams::Null) {
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // startDetached forks twice and starts a new session, so the app outlives us and is not
    // reaped by, or killed with, this process.
    if (!process.startDetached())
        return failure(FailureKind::NotStarted, QStringLiteral("the app could not be started"));
    return {};
}

}  // namespace tolvan
