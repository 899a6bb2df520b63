#pragma once

// A home folder for a benchmark of tolvanpack: a Desktop, and a Wine engine that does nothing,
// so that packing needs no Wine. HOME is set to it for this process and what it starts.

#include "common/files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

namespace tolvan::bench {

// False when the Desktop or the engine could not be written.
inline bool makeBenchHome(const QString& home)
{
    if (!QDir().mkpath(home + QStringLiteral("/Desktop")))
        return false;
    qputenv("HOME", QFile::encodeName(home));
    const QString wine = home + QStringLiteral("/Library/Application Support/Highball/engines/bench/engine/bin/wine");
    QDir().mkpath(wine.section(QLatin1Char('/'), 0, -2));
    QFile engine(wine);
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    if (!engine.open(QIODevice::WriteOnly) || engine.write(script) != script.size())
        return false;
    engine.close();
    return engine.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace tolvan::bench
