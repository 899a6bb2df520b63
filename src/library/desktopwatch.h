#pragma once

#include "base/paths.h"

#include <QObject>

class QFileSystemWatcher;
class QTimer;

namespace tolvan {

// Tells when the Desktop folder changed: a bundle appeared, went or was renamed there, by this
// program or any other. A burst of changes (a pack swapping its bundle in, a copy of many
// files) is told once, a moment after it settles. A Desktop that does not exist yet is watched
// for from the home folder.
class DesktopWatch : public QObject {
    Q_OBJECT

public:
    explicit DesktopWatch(const Paths& paths, QObject* parent = nullptr);

signals:
    void changed();

private:
    void follow();

    Paths m_paths;
    QFileSystemWatcher* m_watcher;
    QTimer* m_settle;
};

} // namespace tolvan
