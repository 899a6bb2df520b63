#include "appsettingsstore.h"

#include "apprun.h"

#include "base/applock.h"
#include "base/atomicwrite.h"
#include "packer/bundle.h"
#include "packer/bundlereader.h"

#include <QFileInfo>

#include <algorithm>

namespace tolvan {

Result<LauncherValues> readLauncherOf(const QString& bundlePath)
{
    BundleInfo bundle = Bundle(bundlePath).read();
    if (bundle.unread)
        return failure(*bundle.unread);
    if (!bundle.values)
        return failure(FailureKind::Refused,
            QStringLiteral("the app's launcher was not written by TolvanPacker, so it has no settings of ours"));
    return std::move(*bundle.values);
}

Result<AppSettings> readAppSettings(const QString& bundlePath, bool withPrefix)
{
    Result<LauncherValues> launcher = readLauncherOf(bundlePath);
    if (!launcher)
        return failure(launcher.error());
    AppSettings settings { std::move(*launcher), {} };
    if (withPrefix) {
        const Result<PrefixSettings> prefix = readPrefixSettings(
            AppWine { settings.launcher.winePath, settings.launcher.prefixPath, QString(), QString() });
        if (!prefix)
            return failure(prefix.error());
        settings.prefix = *prefix;
    }
    return settings;
}

Result<LauncherValues> changedLauncher(
    const LauncherValues& current, const SettingsChange& change, const std::optional<QString>& foundWine)
{
    LauncherValues next = current;
    if (change.reset) {
        next.settings = LaunchSettings {};
        // Back to the Wine a pack would take now; with none found, the one the app has.
        if (foundWine)
            next.winePath = *foundWine;
    }
    LaunchSettings& settings = next.settings;
    if (change.arguments)
        settings.arguments = *change.arguments;
    if (change.environment)
        settings.environment = *change.environment;
    for (const QString& name : change.unsetVariables) {
        // Whatever is set can be taken out, a name refused since it was set included.
        const bool isSet = std::any_of(settings.environment.cbegin(), settings.environment.cend(),
            [&name](const EnvironmentVariable& variable) { return variable.name == name; });
        if (!isSet) {
            if (Result<> checked = checkVariableName(name); !checked)
                return failure(checked.error());
            return failure(FailureKind::Refused,
                name
                    + QStringLiteral(" is not one of the app's variables, so there was nothing to take out; "
                                     "nothing was changed"));
        }
        settings.environment.removeIf([&name](const EnvironmentVariable& variable) { return variable.name == name; });
    }
    // A name given twice keeps its last value, where a shell would leave it too.
    QList<EnvironmentVariable> unique;
    for (const EnvironmentVariable& variable : std::as_const(settings.environment)) {
        unique.removeIf([&variable](const EnvironmentVariable& earlier) { return earlier.name == variable.name; });
        unique.append(variable);
    }
    settings.environment = unique;
    if (change.dllOverrides)
        settings.dllOverrides = *change.dllOverrides;
    if (change.wine) {
        if (change.wine->isEmpty()) {
            if (!foundWine)
                return failure(FailureKind::Missing, QStringLiteral("no Wine executable was found to go back to"));
            next.winePath = *foundWine;
            settings.wineChosen = false;
        } else {
            if (Result<> usable = checkWinePath(*change.wine); !usable)
                return failure(usable.error());
            next.winePath = *change.wine;
            // Choosing the Wine discovery would take anyway chooses nothing: a re-pack follows
            // discovery again, and the launcher stays as the pack writes it.
            settings.wineChosen = !foundWine || *change.wine != *foundWine;
        }
    }
    if (Result<> checked = checkLaunchSettings(settings, next.changesFolder()); !checked)
        return failure(checked.error());
    if (change.windowsVersion) {
        if (Result<> checked = checkWindowsVersion(*change.windowsVersion); !checked)
            return failure(checked.error());
    }
    if (launcherScript(next).size() > kMaxLauncherBytes)
        return failure(FailureKind::Refused,
            QStringLiteral("the settings are too long for the launcher (at most ")
                + QString::number(kMaxLauncherBytes / 1024) + QStringLiteral(" KiB in all)"));
    return next;
}

Result<LauncherValues> changeAppSettings(const Paths& paths, const QString& bundlePath, const SettingsChange& change,
    const std::optional<QString>& foundWine)
{
    // Held until the launcher is written: a pack of the app reads the settings it keeps under the
    // same lock, so a change either lands before that pack reads them or after its bundle is in
    // place, and is never undone by it; two changes at once take turns and both land.
    const Result<FileLock> lock = lockApp(paths, appNameOf(bundlePath));
    if (!lock)
        return failure(lock.error().kind,
            QStringLiteral("the app could not be locked for the change (") + lock.error().reason
                + QStringLiteral("); nothing was changed, try again"));
    const Result<LauncherValues> current = readLauncherOf(bundlePath);
    if (!current)
        return current;
    const Result<LauncherValues> next = changedLauncher(*current, change, foundWine);
    if (!next)
        return next;

    // The prefix first: winecfg is the one that knows which versions this Wine has, and a
    // version it refuses must leave the launcher as it was too.
    const AppWine wine { next->winePath, next->prefixPath, QString(), QString() };
    const std::optional<QString> version = change.windowsVersion
        ? change.windowsVersion
        : (change.reset ? std::optional<QString>(QString::fromLatin1(kDefaultWindowsVersion)) : std::nullopt);
    if (version) {
        if (Result<> set = setWindowsVersion(wine, *version); !set)
            return failure(set.error());
    }
    const std::optional<std::optional<QSize>> desktop = change.virtualDesktop
        ? change.virtualDesktop
        : (change.reset ? std::optional<std::optional<QSize>>(std::optional<QSize>()) : std::nullopt);
    if (desktop) {
        if (Result<> set = setVirtualDesktop(wine, *desktop); !set)
            return failure(set.error());
    }

    // Wine's desktop and settings are taken when its wineserver starts; one still running from the
    // calls above (a first one sets the prefix up, without a display) would hand the app's next
    // start the desktop it made. It ends a few seconds after its last process; waiting for that is
    // bounded, as a running app keeps it up (and sees the change at its next start).
    if (version || desktop) {
        ProgramCall wait = stopCall(wine);
        wait.arguments = { QStringLiteral("-w") };
        (void)runAndWait(wait, 20000);
    }

    const QByteArray before = launcherScript(*current);
    const QByteArray after = launcherScript(*next);
    if (after != before) {
        // A re-pack of the app while Wine ran above put a new launcher in place, with the settings
        // it kept; writing ours over it would undo that pack. Asked again just before the write.
        const BundleInfo now = Bundle(bundlePath).read();
        if (!now.values || !now.launcher || launcherScript(*now.values) != before)
            return failure(FailureKind::Io,
                QStringLiteral("the app was packed again while its settings were changed; "
                               "nothing was written, try again"));
        // A change killed half-way leaves its temporary file beside the launcher; the next one
        // takes it away, once no live writer holds it.
        sweepAbandonedWrites(QFileInfo(*now.launcher).absolutePath());
        if (Result<> written = writeFileAtomically(*now.launcher, after, 0755); !written)
            return failure(
                written.error().kind, QStringLiteral("the launcher could not be written: ") + written.error().reason);
    }
    return next;
}

} // namespace tolvan
