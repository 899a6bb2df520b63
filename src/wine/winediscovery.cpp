#include "winediscovery.h"

#include "base/fileops.h"
#include "base/fsname.h"
#include "base/hostplatform.h"

#include <QFile>

#include <dirent.h>

namespace tolvan {

QStringList fixedWineCandidates(const Paths& paths)
{
    const QString support = paths.supportDir();
    QStringList candidates {
        support + QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine64"),
        support + QStringLiteral("/Wine Stable.app/Contents/Resources/wine/bin/wine"),
        support + QStringLiteral("/Wine.app/Contents/Resources/wine/bin/wine64"),
        paths.system(QStringLiteral("/Applications/Whisky.app/Contents/Resources/Libraries/Wine/bin/wine64")),
        paths.system(QStringLiteral("/opt/homebrew/bin/wine64")),
        paths.system(QStringLiteral("/opt/homebrew/bin/wine")),
        paths.system(QStringLiteral("/usr/local/bin/wine64")),
        paths.system(QStringLiteral("/usr/local/bin/wine")),
    };
    if (hostPlatform() == HostPlatform::Linux) {
        candidates << paths.system(QStringLiteral("/usr/bin/wine64")) << paths.system(QStringLiteral("/usr/bin/wine"))
                   << paths.system(QStringLiteral("/usr/lib/wine/wine64"));
    }
    return candidates;
}

namespace {

// The engines' Wines in directory order.
QStringList engineWines(const Paths& paths, bool firstOnly)
{
    QStringList found;
    const QString engines = paths.home + QStringLiteral("/Library/Application Support/Highball/engines");
    // readdir rather than QDir: QDir sorts and filters, and the first engine the file system
    // lists is the one that wins.
    if (DIR* dir = ::opendir(encodeFsName(engines).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QString candidate
                = engines + QLatin1Char('/') + QFile::decodeName(name) + QStringLiteral("/engine/bin/wine");
            if (pathExists(candidate)) {
                found.append(candidate);
                if (firstOnly)
                    break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

} // namespace

QStringList findAllWines(const Paths& paths)
{
    QStringList found = engineWines(paths, false);
    for (const QString& candidate : fixedWineCandidates(paths)) {
        if (pathExists(candidate))
            found.append(candidate);
    }
    return found;
}

std::optional<QString> findWine(const Paths& paths)
{
    if (const QStringList engine = engineWines(paths, true); !engine.isEmpty())
        return engine.first();
    for (const QString& candidate : fixedWineCandidates(paths)) {
        if (pathExists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> findWine32(const Paths& paths)
{
    // A macOS Wine is a WoW64 build: the one Wine runs 32-bit programs too.
    if (hostPlatform() == HostPlatform::MacOS)
        return findWine(paths);
    // Untested here: these machines cannot execute 32-bit code at all, so wine32 cannot start.
    const QString loader = paths.system(QStringLiteral("/usr/lib/wine/wine"));
    const QString wine = paths.system(QStringLiteral("/usr/bin/wine"));
    if (pathExists(loader) && pathExists(wine))
        return wine;
    return std::nullopt;
}

QString wine32InstallHint()
{
    if (hostPlatform() == HostPlatform::MacOS)
        return QStringLiteral("install a WoW64 build of Wine");
    return QStringLiteral("on Debian: dpkg --add-architecture i386 && apt install wine32:i386");
}

} // namespace tolvan
