#include "outcome.h"

namespace tolvan {

bool Outcome::failed() const
{
    switch (kind) {
    case Kind::NothingChosen:
    case Kind::NoWine:
    case Kind::WineDownloadFailed:
    case Kind::DownloadStopped:
    case Kind::PackFailed:
    case Kind::SteamInstallFailed:
    case Kind::AppExited:
    case Kind::AppKilled:
    case Kind::AppCrashed:
    case Kind::AppStartFailed:
    case Kind::AppCannotStart:
    case Kind::AppStopFailed:
    case Kind::WineSettingsFailed:
    case Kind::NoLog:
    case Kind::ShowLogFailed:
    case Kind::ShowInFilesFailed:
    case Kind::RemoveFailed:
    case Kind::SettingsFailed:
    case Kind::InstallFailed:
    case Kind::OpenFailed:
    case Kind::AdoptFailed:
    case Kind::WindowsNotPrepared:
        return true;
    case Kind::Ready:
    case Kind::Note:
    case Kind::DownloadingWine:
    case Kind::WineInstalled:
    case Kind::Packed:
    case Kind::PackedOlderLeft:
    case Kind::PackedWithoutExtras:
    case Kind::OpeningSteamApp:
    case Kind::LaunchingSteam:
    case Kind::InstallingSteam:
    case Kind::Adopted:
    case Kind::AppStarting:
    case Kind::AppRunning:
    case Kind::AppEnded:
    case Kind::AppStopped:
    case Kind::AppNotRunning:
    case Kind::OpeningWineSettings:
    case Kind::ShowingInFiles:
    case Kind::Removing:
    case Kind::Removed:
    case Kind::SettingsChanged:
    case Kind::Installing:
    case Kind::PreparingWindows:
        return false;
    }
    return false;
}

QString statusText(const Outcome& outcome)
{
    const QString reason = outcome.failure ? outcome.failure->reason : QString();
    const QString& name = outcome.name;
    // Whole sentences with their places marked, so that a translation may order them its own way.
    switch (outcome.kind) {
    case Outcome::Kind::Ready:
        return Outcome::tr("Ready");
    case Outcome::Kind::Note:
        return name;
    case Outcome::Kind::NothingChosen:
        return Outcome::tr("Choose an .exe file first");
    case Outcome::Kind::NoWine:
        return Outcome::tr("No Wine found: install Wine with your package manager");
    case Outcome::Kind::DownloadingWine:
        return Outcome::tr("Downloading Wine runtime (first time only)...");
    case Outcome::Kind::WineInstalled:
        return Outcome::tr("Wine installed!");
    case Outcome::Kind::WineDownloadFailed:
        return Outcome::tr("Wine download failed");
    case Outcome::Kind::DownloadStopped:
        return Outcome::tr("Download stopped");
    case Outcome::Kind::Packed:
        return Outcome::tr("Packed %1.app on Desktop!").arg(name);
    case Outcome::Kind::PackedOlderLeft:
    case Outcome::Kind::PackedWithoutExtras:
        return Outcome::tr("Packed %1.app on Desktop, but %2").arg(name, reason);
    case Outcome::Kind::PreparingWindows:
        return Outcome::tr("Preparing Windows (once)\u2026");
    case Outcome::Kind::WindowsNotPrepared:
        if (outcome.name.isEmpty())
            return Outcome::tr("Could not prepare Windows for new apps: %1. Their first starts will be slower, as "
                               "Wine sets up each one itself")
                .arg(reason);
        return Outcome::tr(
            "Could not prepare Windows for %1: %2. Its first start will be slower, as Wine sets it up itself")
            .arg(name, reason);
    case Outcome::Kind::Installing:
        return Outcome::tr("Installing %1...").arg(name);
    case Outcome::Kind::InstallFailed:
        return Outcome::tr("Could not install %1: %2").arg(name, reason);
    case Outcome::Kind::PackFailed:
        return Outcome::tr("Could not pack %1.app: %2").arg(name, reason);
    case Outcome::Kind::OpeningSteamApp:
        return Outcome::tr("Launching Steam Tolvan (DX12 MetalFX)...");
    case Outcome::Kind::LaunchingSteam:
        return Outcome::tr("Launching Steam (DX12 MetalFX)...");
    case Outcome::Kind::InstallingSteam:
        return Outcome::tr("Installing Steam (DX12 MetalFX)...");
    case Outcome::Kind::SteamInstallFailed:
        return Outcome::tr("Steam installation failed");
    case Outcome::Kind::Adopted:
        return Outcome::tr("Added %1 to Library!").arg(name);
    case Outcome::Kind::AdoptFailed:
        return Outcome::tr("Could not add %1 to Library: %2").arg(name, reason);
    case Outcome::Kind::AppStarting:
        return Outcome::tr("Starting %1...").arg(name);
    case Outcome::Kind::AppRunning:
        return Outcome::tr("%1 is running").arg(name);
    case Outcome::Kind::AppEnded:
        return Outcome::tr("%1 has quit").arg(name);
    case Outcome::Kind::AppExited:
        return Outcome::tr("%1 exited with status %2 - see its log").arg(name, QString::number(outcome.number));
    case Outcome::Kind::AppKilled:
        return Outcome::tr("%1 was killed by signal %2 - see its log").arg(name, QString::number(outcome.number));
    case Outcome::Kind::AppCrashed:
        return Outcome::tr("%1 crashed - see its log").arg(name);
    case Outcome::Kind::AppStartFailed:
        return Outcome::tr("Could not start %1: %2").arg(name, reason);
    case Outcome::Kind::AppCannotStart:
        return Outcome::tr("%1 can't start: %2").arg(name, reason);
    case Outcome::Kind::AppStopped:
        if (outcome.others.isEmpty())
            return Outcome::tr("Stopped %1").arg(name);
        return (outcome.others.size() == 1 ? Outcome::tr("Stopped %1, and with it %2, which shares its Windows")
                                           : Outcome::tr("Stopped %1, and with it %2, which share its Windows"))
            .arg(name, listedNames(outcome.others));
    case Outcome::Kind::AppNotRunning:
        return Outcome::tr("%1 was not running").arg(name);
    case Outcome::Kind::AppStopFailed:
        return Outcome::tr("Could not stop %1: %2").arg(name, reason);
    case Outcome::Kind::OpeningWineSettings:
        return Outcome::tr("Opening Wine settings for %1...").arg(name);
    case Outcome::Kind::WineSettingsFailed:
        return Outcome::tr("Could not open Wine settings for %1: %2").arg(name, reason);
    case Outcome::Kind::NoLog:
        return Outcome::tr("%1 has no log yet: launch it from the Library first").arg(name);
    case Outcome::Kind::ShowLogFailed:
        return Outcome::tr("Could not show the log of %1: %2").arg(name, reason);
    case Outcome::Kind::ShowingInFiles:
        return Outcome::tr("Showing %1 in the file manager").arg(name);
    case Outcome::Kind::ShowInFilesFailed:
        return Outcome::tr("Could not show %1 in the file manager: %2").arg(name, reason);
    case Outcome::Kind::Removing:
        return Outcome::tr("Removing %1...").arg(name);
    case Outcome::Kind::Removed:
        return Outcome::tr("Removed %1").arg(name);
    case Outcome::Kind::RemoveFailed:
        return Outcome::tr("Could not remove %1: %2").arg(name, reason);
    case Outcome::Kind::SettingsChanged:
        return Outcome::tr("Changed the settings of %1").arg(name);
    case Outcome::Kind::SettingsFailed:
        return Outcome::tr("Could not change the settings of %1: %2").arg(name, reason);
    case Outcome::Kind::OpenFailed:
        return Outcome::tr("Could not open %1: %2").arg(name, reason);
    }
    return QString();
}

QString listedNames(const QStringList& names)
{
    if (names.size() <= 1)
        return names.value(0);
    return Outcome::tr("%1 and %2").arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.last());
}

} // namespace tolvan
