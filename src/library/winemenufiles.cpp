#include "winemenufiles.h"

#include "base/fileops.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace tolvan {

namespace {

// A menu file is a few hundred bytes; a larger one is none Wine wrote.
constexpr qint64 kMaxMenuFile = 64 << 10;

struct WineEntry {
    QString path;
    QString id; // as menus name it: wine-Programs-Game-Game.desktop
    QString icon;
    bool ours = false;
};

QString valueOf(const QByteArray& text, const char* key)
{
    const QByteArray start = QByteArray(key) + '=';
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith(start))
            return QString::fromUtf8(line.mid(start.size())).trimmed();
    }
    return {};
}

} // namespace

QStringList wineMenuFilesOf(const Paths& paths, const QString& prefix)
{
    const QString applications = paths.applicationsDir() + QStringLiteral("/wine");
    const QByteArray exactPrefix = "WINEPREFIX=\"" + prefix.toUtf8() + '"';
    QList<WineEntry> entries;
    int budget = 100000;
    QDirIterator walk(
        applications, { QStringLiteral("*.desktop") }, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (walk.hasNext() && budget-- > 0) {
        WineEntry entry;
        entry.path = walk.next();
        const Result<QByteArray> text = readRegularFile(entry.path, kMaxMenuFile);
        if (!text)
            continue;
        entry.id = QStringLiteral("wine-")
            + entry.path.mid(applications.size() + 1).replace(QLatin1Char('/'), QLatin1Char('-'));
        entry.icon = valueOf(*text, "Icon");
        const QByteArray exec = valueOf(*text, "Exec").toUtf8();
        // Exactly this prefix: "prefixes/Game" must not take "prefixes/Game 2"'s entries.
        entry.ours = exec.contains(exactPrefix + ' ');
        entries.append(entry);
    }

    QStringList files;
    QSet<QString> ids;
    QSet<QString> ourIcons;
    QSet<QString> otherIcons;
    for (const WineEntry& entry : std::as_const(entries)) {
        if (entry.ours) {
            files << entry.path;
            ids.insert(entry.id);
            if (!entry.icon.isEmpty())
                ourIcons.insert(entry.icon);
        } else if (!entry.icon.isEmpty()) {
            otherIcons.insert(entry.icon);
        }
    }
    if (ids.isEmpty())
        return files;

    const QString merged = paths.home + QStringLiteral("/.config/menus/applications-merged");
    QDirIterator menus(merged, { QStringLiteral("wine-*.menu") }, QDir::Files | QDir::NoSymLinks);
    while (menus.hasNext()) {
        const QString menu = menus.next();
        const Result<QByteArray> text = readRegularFile(menu, kMaxMenuFile);
        if (!text)
            continue;
        QByteArray lines = *text;
        lines.replace("<Filename>", "\nFilename=").replace("</Filename>", "\n");
        const QString filename = valueOf(lines, "Filename");
        if (ids.contains(filename))
            files << menu;
    }

    // Icons by name (a path is no icon Wine made for the menu), kept while another entry uses them.
    const QString icons = (paths.dataHome.isEmpty() ? paths.home + QStringLiteral("/.local/share") : paths.dataHome)
        + QStringLiteral("/icons/hicolor");
    for (const QString& icon : std::as_const(ourIcons)) {
        if (otherIcons.contains(icon) || icon.contains(QLatin1Char('/')))
            continue;
        QDirIterator sizes(icons, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        while (sizes.hasNext()) {
            const QString file = sizes.next() + QStringLiteral("/apps/") + icon + QStringLiteral(".png");
            const QFileInfo info(file);
            if (info.isFile() && !info.isSymLink())
                files << file;
        }
    }
    return files;
}

} // namespace tolvan
