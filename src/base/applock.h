#pragma once

#include "filelock.h"
#include "paths.h"
#include "result.h"

#include <QString>

#include <atomic>

namespace tolvan {

// The lock of one app's name. Every change to an app (a pack, a launcher added for an installed
// program, a settings change, a removal, an adoption, an install into its prefix) holds it from
// the moment it reads what it changes until its change is in place, so that two changes of one
// app, from any process, never work on the same bundle at once and neither undoes the other.
//
// The lock file lives in the support folder's locks/, named by a digest of the name (names can
// be as long as the file system allows and hold any character). On a Desktop that does not tell
// case apart, "Game" and "game" are one bundle and take one lock.
QString appLockPath(const Paths& paths, const QString& appName);

// Waits for the lock of appName and takes it, making the locks folder when it is missing. While
// another process holds it, waits until it is given up, or until cancelled (if given) holds true:
// then fails with FailureKind::Interrupted. Fails when the support folder cannot be written.
// Blocking: not on the main thread. flock() locks belong to an open file, so a second take in
// the same process waits for the first as another process would.
Result<FileLock> lockApp(const Paths& paths, const QString& appName, const std::atomic<bool>* cancelled = nullptr);

// The same without waiting, for a step the user waits on: while another process (or another
// change in this one) holds the lock, fails with FailureKind::Interrupted, saying that the app is being
// changed and to try again.
Result<FileLock> tryLockApp(const Paths& paths, const QString& appName);

} // namespace tolvan
