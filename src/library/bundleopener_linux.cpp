#include "bundleopener.h"

#include "packer/bundlereader.h"

#include <QProcess>

namespace tolvan {

Result<> openBundle(const QString& bundlePath, ChildStreams streams)
{
    const BundleInfo bundle = readBundle(bundlePath);
    if (!bundle.isFolder)
        return failure(bundle.launcher.error());
    // A folder with nothing to start is there, but not something that can be opened.
    if (!bundle.launcher)
        return failure(FailureKind::Refused, bundle.launcher.error().reason);

    QProcess process;
    process.setProgram(*bundle.launcher);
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
