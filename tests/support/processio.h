#pragma once

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace tolvan::test {

// How many bytes this process has read through read() and its kin so far, page cache included:
// what a test of a bounded reader measures. Linux counts it (rchar in /proc/self/io); where the
// system does not (macOS counts disk reads only), nullopt, and such a test skips.
std::optional<qint64> bytesReadSoFar();

// Whether the process pid is there and not only waiting to be reaped. A pid that is empty or not
// a number is not running.
bool processIsRunning(const QByteArray& pid);

// The processes whose command line holds text (a download's bash and curl, by their URL), by
// process id.
QStringList processesWhoseCommandHolds(const QByteArray& text);

} // namespace tolvan::test
