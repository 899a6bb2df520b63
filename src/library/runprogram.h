#pragma once

#include <QString>
#include <QStringList>

namespace tolvan {

// What a watched run of a bundle starts under the tolvan-run helper: its program and arguments.
// On Linux, the bundle's launcher itself (BundleInfo::launcher) with the arguments, as the file
// manager would start it. On macOS, the system opens the bundle (LaunchServices reads its
// Info.plist, registers it and shows it in the Dock) and the helper still gets the output and
// sees the end: see launchServicesRunScript. One implementation per system, runprogram_linux.cpp
// and runprogram_mac.cpp.
QStringList runCommandLine(const QString& bundlePath, const QString& launcher, const QStringList& arguments);

// The bash program that opens a bundle through LaunchServices and stays until the app has ended,
// with the app's standard output and error coming out of its own: open(1) with -W (wait until
// the app quits), -n (a new instance, so the wait is for this run) and --stdout/--stderr on a
// FIFO that the script copies to its output. It is run as
//   /bin/bash -c SCRIPT tolvan-open BUNDLE [ARGS...]
// and ends with open's status (the app's own status does not come back through LaunchServices).
// Where no FIFO can be made, it opens the bundle unwatched, as a double click does, and says so.
// openProgram is /usr/bin/open on macOS; tests pass a stand-in.
QString launchServicesRunScript(const QString& openProgram);

} // namespace tolvan
