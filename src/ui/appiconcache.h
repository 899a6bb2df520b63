#pragma once

#include "base/paths.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <utility>

namespace tolvan {

// The icons the Library shows, loaded once per packed app and kept until the app's files
// change. An icon is read on a worker thread the first time a row asks for it (only rows on
// screen ask), so a Library of a thousand apps opens without reading a thousand files; until it
// arrives the row shows the generic icon (or the app's previous one). Lives on the main thread.
class AppIconCache : public QObject {
    Q_OBJECT

public:
    explicit AppIconCache(Paths paths, QObject* parent = nullptr);
    ~AppIconCache() override;

    // The icon of the bundle at bundlePath (shown as name) as a side × side image. Checks, with
    // two stats, whether the bundle or its stored icon changed since the icon was read, and if
    // so reads it again in the background; iconReady() tells when the new one is there.
    QImage icon(const QString& bundlePath, const QString& name, int side);

    // Blocks until every read that has been started is done and delivered. For tests and
    // pictures, which must show the real icons, not the placeholder.
    void waitForLoads();

    // How many icon reads have been started: a repaint that finds everything current starts none.
    int loadsStarted() const { return m_loadsStarted; }

    // Drops the icons of bundles that are no longer listed.
    void keepOnly(const QSet<QString>& bundlePaths);

signals:
    void iconReady(const QString& bundlePath);

private:
    // When the bundle folder and its stored icon were last modified (-1: absent).
    using Stamp = std::pair<qint64, qint64>;
    struct Entry {
        QImage image;
        Stamp stamp; // of the files the image was read from
        Stamp wanted; // of the read in flight, or of the image when none runs
        int side = 0;
        bool loading = false;
    };
    Stamp stampOf(const QString& bundlePath, const QString& name) const;
    void deliver(const QString& bundlePath, const QImage& image, Stamp stamp, int side);

    Paths m_paths;
    QHash<QString, Entry> m_entries;
    QHash<int, QImage> m_generic;
    QThreadPool m_pool;
    int m_loadsStarted = 0;
};

} // namespace tolvan
