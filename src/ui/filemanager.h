#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tolvan {

// Shows the bundle at bundlePath in the desktop's file manager with the bundle selected, and
// tells done, on the main thread, whether the file manager took the request; when it did not,
// the caller opens the bundle's folder instead. done is not called once context is gone. Main
// thread. One implementation per system: filemanager_linux.cpp, filemanager_mac.cpp.
void revealInFileManager(const QString& bundlePath, QObject* context, std::function<void(bool shown)> done);

} // namespace tolvan
