#include "applock.h"

#include "fileops.h"
#include "fsname.h"
#include "platform.h"

#include <QCryptographicHash>

namespace tolvan {

QString appLockPath(const Paths& paths, const QString& appName)
{
    const QString key = sameNameKey(appName, platform::isCaseSensitive(paths.desktop()));
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
    return paths.supportDir() + QStringLiteral("/locks/") + QString::fromLatin1(digest) + QStringLiteral(".lock");
}

Result<FileLock> lockApp(const Paths& paths, const QString& appName, const std::atomic<bool>* cancelled)
{
    if (int error = makeDirectories(paths.supportDir() + QStringLiteral("/locks")); error != 0)
        return failure(kindOfFileError(error),
            QStringLiteral("the support folder could not be written to (") + describeFileError(error)
                + QLatin1Char(')'));
    return FileLock::waitFor(appLockPath(paths, appName), cancelled);
}

Result<FileLock> tryLockApp(const Paths& paths, const QString& appName)
{
    // Cancelled from the start: one try, no wait.
    const std::atomic<bool> now { true };
    Result<FileLock> lock = lockApp(paths, appName, &now);
    if (!lock && lock.error().kind == FailureKind::Interrupted)
        return failure(FailureKind::Interrupted,
            QStringLiteral("the app is being packed, changed or removed right now; try again in a moment"));
    return lock;
}

} // namespace tolvan
