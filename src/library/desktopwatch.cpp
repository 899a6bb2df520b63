#include "desktopwatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

namespace tolvan {

namespace {

// Long enough to take a pack's swap and the removal of its staging folder as one change, short
// enough that a bundle copied by hand shows at once.
constexpr int kSettleMs = 150;

} // namespace

DesktopWatch::DesktopWatch(const Paths& paths, QObject* parent)
    : QObject(parent)
    , m_paths(paths)
    , m_watcher(new QFileSystemWatcher(this))
    , m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(kSettleMs);
    connect(m_settle, &QTimer::timeout, this, &DesktopWatch::changed);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& folder) {
        // The home folder is watched only while there is no Desktop in it, for the Desktop to
        // appear; other changes there say nothing of the apps.
        const bool desktopChanged = folder == m_paths.desktop() || QFileInfo(m_paths.desktop()).isDir();
        follow();
        if (desktopChanged)
            m_settle->start();
    });
    follow();
}

void DesktopWatch::follow()
{
    // A watch ends when its folder goes; the Desktop made again (or made for the first time)
    // is seen from the home folder and watched anew.
    const QString desktop = m_paths.desktop();
    const QStringList watched = m_watcher->directories();
    if (QFileInfo(desktop).isDir()) {
        if (!watched.contains(desktop))
            m_watcher->addPath(desktop);
        if (watched.contains(m_paths.home))
            m_watcher->removePath(m_paths.home);
    } else if (!watched.contains(m_paths.home) && QFileInfo(m_paths.home).isDir()) {
        m_watcher->addPath(m_paths.home);
    }
}

} // namespace tolvan
