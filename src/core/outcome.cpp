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
    switch (outcome.kind) {
    case Outcome::Kind::Ready:
        return QStringLiteral("Ready");
    case Outcome::Kind::Note:
        return outcome.name;
    case Outcome::Kind::NothingChosen:
        return QStringLiteral("Choose an .exe file first");
    case Outcome::Kind::NoWine:
        return QStringLiteral("No Wine found: install Wine with your package manager");
    case Outcome::Kind::DownloadingWine:
        return QStringLiteral("Downloading Wine runtime (first time only)...");
    case Outcome::Kind::WineInstalled:
        return QStringLiteral("Wine installed!");
    case Outcome::Kind::WineDownloadFailed:
        return QStringLiteral("Wine download failed");
    case Outcome::Kind::DownloadStopped:
        return QStringLiteral("Download stopped");
    case Outcome::Kind::Packed:
        return QStringLiteral("Packed ") + outcome.name + QStringLiteral(".app on Desktop!");
    case Outcome::Kind::PackedOlderLeft:
        return QStringLiteral("Packed ") + outcome.name + QStringLiteral(".app on Desktop, but ")
            + (outcome.failure ? outcome.failure->reason : QString());
    case Outcome::Kind::PackedWithoutExtras:
        return QStringLiteral("Packed ") + outcome.name + QStringLiteral(".app on Desktop, but ")
            + (outcome.failure ? outcome.failure->reason : QString());
    case Outcome::Kind::PreparingWindows:
        return QStringLiteral("Preparing Windows (once)…");
    case Outcome::Kind::WindowsNotPrepared:
        if (outcome.name.isEmpty())
            return QStringLiteral("Could not prepare Windows for new apps: ") + reason
                + QStringLiteral(". Their first starts will be slower, as Wine sets up each one itself");
        return QStringLiteral("Could not prepare Windows for ") + outcome.name + QStringLiteral(": ") + reason
            + QStringLiteral(". Its first start will be slower, as Wine sets it up itself");
    case Outcome::Kind::Installing:
        return QStringLiteral("Installing ") + outcome.name + QStringLiteral("...");
    case Outcome::Kind::InstallFailed:
        return QStringLiteral("Could not install ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::PackFailed:
        return QStringLiteral("Could not pack ") + outcome.name + QStringLiteral(".app: ")
            + (outcome.failure ? outcome.failure->reason : QString());
    case Outcome::Kind::OpeningSteamApp:
        return QStringLiteral("Launching Steam Tolvan (DX12 MetalFX)...");
    case Outcome::Kind::LaunchingSteam:
        return QStringLiteral("Launching Steam (DX12 MetalFX)...");
    case Outcome::Kind::InstallingSteam:
        return QStringLiteral("Installing Steam (DX12 MetalFX)...");
    case Outcome::Kind::SteamInstallFailed:
        return QStringLiteral("Steam installation failed");
    case Outcome::Kind::Adopted:
        return QStringLiteral("Added ") + outcome.name + QStringLiteral(" to Library!");
    case Outcome::Kind::AdoptFailed:
        return QStringLiteral("Could not add ") + outcome.name + QStringLiteral(" to Library: ") + reason;
    case Outcome::Kind::AppStarting:
        return QStringLiteral("Starting ") + outcome.name + QStringLiteral("...");
    case Outcome::Kind::AppRunning:
        return outcome.name + QStringLiteral(" is running");
    case Outcome::Kind::AppEnded:
        return outcome.name + QStringLiteral(" has quit");
    case Outcome::Kind::AppExited:
        return outcome.name + QStringLiteral(" exited with status ") + QString::number(outcome.number)
            + QStringLiteral(" - see its log");
    case Outcome::Kind::AppKilled:
        return outcome.name + QStringLiteral(" was killed by signal ") + QString::number(outcome.number)
            + QStringLiteral(" - see its log");
    case Outcome::Kind::AppCrashed:
        return outcome.name + QStringLiteral(" crashed - see its log");
    case Outcome::Kind::AppStartFailed:
        return QStringLiteral("Could not start ") + outcome.name + QStringLiteral(": ")
            + (outcome.failure ? outcome.failure->reason : QString());
    case Outcome::Kind::AppCannotStart:
        return outcome.name + QStringLiteral(" can't start: ")
            + (outcome.failure ? outcome.failure->reason : QString());
    case Outcome::Kind::AppStopped:
        if (outcome.others.isEmpty())
            return QStringLiteral("Stopped ") + outcome.name;
        return QStringLiteral("Stopped ") + outcome.name + QStringLiteral(", and with it ")
            + listedNames(outcome.others)
            + (outcome.others.size() == 1 ? QStringLiteral(", which shares its Windows")
                                          : QStringLiteral(", which share its Windows"));
    case Outcome::Kind::AppNotRunning:
        return outcome.name + QStringLiteral(" was not running");
    case Outcome::Kind::AppStopFailed:
        return QStringLiteral("Could not stop ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::OpeningWineSettings:
        return QStringLiteral("Opening Wine settings for ") + outcome.name + QStringLiteral("...");
    case Outcome::Kind::WineSettingsFailed:
        return QStringLiteral("Could not open Wine settings for ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::NoLog:
        return outcome.name + QStringLiteral(" has no log yet: launch it from the Library first");
    case Outcome::Kind::ShowLogFailed:
        return QStringLiteral("Could not show the log of ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::ShowingInFiles:
        return QStringLiteral("Showing ") + outcome.name + QStringLiteral(" in the file manager");
    case Outcome::Kind::ShowInFilesFailed:
        return QStringLiteral("Could not show ") + outcome.name + QStringLiteral(" in the file manager: ") + reason;
    case Outcome::Kind::Removing:
        return QStringLiteral("Removing ") + outcome.name + QStringLiteral("...");
    case Outcome::Kind::Removed:
        return QStringLiteral("Removed ") + outcome.name;
    case Outcome::Kind::RemoveFailed:
        return QStringLiteral("Could not remove ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::SettingsChanged:
        return QStringLiteral("Changed the settings of ") + outcome.name;
    case Outcome::Kind::SettingsFailed:
        return QStringLiteral("Could not change the settings of ") + outcome.name + QStringLiteral(": ") + reason;
    case Outcome::Kind::OpenFailed:
        return QStringLiteral("Could not open ") + outcome.name + QStringLiteral(": ") + reason;
    }
    return QString();
}

QString listedNames(const QStringList& names)
{
    if (names.size() <= 1)
        return names.value(0);
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

} // namespace tolvan
