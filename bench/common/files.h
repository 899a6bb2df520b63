#pragma once

// What benchmarks do to set their scene: write a file, run a tool (a compiler, makensis) to its end.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tolvan::bench {

// Writes bytes to a new file at path, with permissions when given; false when it could not be
// written whole.
inline bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFile::Permissions {} || file.setPermissions(permissions);
}

// Runs program to its end (at most five minutes), its errors on ours; whether it exited with 0.
inline bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace tolvan::bench
