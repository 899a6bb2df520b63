#include "appiconcache.h"

#include "desktop/appicon.h"
#include "icons/genericicon.h"
#include "icons/storedicon.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tolvan {

namespace {

QImage fitted(const QImage& image, int side)
{
    if (image.width() == side && image.height() == side)
        return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

qint64 modified(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() ? info.lastModified().toMSecsSinceEpoch() : -1;
}

} // namespace

AppIconCache::AppIconCache(Paths paths, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
{
    // Reading icons is small work; two threads keep the window's own thread free without
    // crowding the machine.
    m_pool.setMaxThreadCount(2);
}

AppIconCache::~AppIconCache()
{
    m_pool.clear();
    m_pool.waitForDone();
}

AppIconCache::Stamp AppIconCache::stampOf(const QString& bundlePath, const QString& name) const
{
    // A re-pack replaces both the bundle folder and the stored icon; either changing is enough.
    return { modified(bundlePath), modified(storedIconPath(m_paths, name)) };
}

QImage AppIconCache::icon(const QString& bundlePath, const QString& name, int side)
{
    const Stamp stamp = stampOf(bundlePath, name);
    Entry& entry = m_entries[bundlePath];
    const bool current = !entry.image.isNull() && entry.stamp == stamp && entry.side == side;
    const bool inFlight = entry.loading && entry.wanted == stamp && entry.side == side;
    if (!current && !inFlight) {
        entry.loading = true;
        entry.wanted = stamp;
        entry.side = side;
        ++m_loadsStarted;
        m_pool.start([this, bundlePath, name, stamp, side] {
            QImage image = loadAppIcon(m_paths, bundlePath, name);
            image = image.isNull() ? genericAppIcon(side) : fitted(image, side);
            QMetaObject::invokeMethod(
                this, [this, bundlePath, image, stamp, side] { deliver(bundlePath, image, stamp, side); },
                Qt::QueuedConnection);
        });
    }
    if (!entry.image.isNull())
        return fitted(entry.image, side);
    QImage& generic = m_generic[side];
    if (generic.isNull())
        generic = genericAppIcon(side);
    return generic;
}

void AppIconCache::deliver(const QString& bundlePath, const QImage& image, Stamp stamp, int side)
{
    Entry& entry = m_entries[bundlePath];
    // A newer read was started meanwhile: its image is the one to keep.
    if (entry.wanted != stamp || entry.side != side)
        return;
    entry.image = image;
    entry.stamp = stamp;
    entry.loading = false;
    emit iconReady(bundlePath);
}

void AppIconCache::keepOnly(const QSet<QString>& bundlePaths)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry with a read in flight stays, so its delivery finds it.
        if (!bundlePaths.contains(it.key()) && !it->loading)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

void AppIconCache::waitForLoads()
{
    m_pool.waitForDone();
    QCoreApplication::sendPostedEvents(this);
}

} // namespace tolvan
