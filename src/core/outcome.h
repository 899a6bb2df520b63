#pragma once

#include "base/result.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan {

// Where the model's operations have got to, as a value: the status line is made from it, and
// front ends and the model itself branch on its kind, never on the status text.
struct [[nodiscard]] Outcome {
    Q_DECLARE_TR_FUNCTIONS(tolvan::Outcome)

public:
    enum class Kind {
        Ready, // nothing has happened yet
        Note, // a status text set directly, outside any operation
        NothingChosen, // pack() without an executable
        NoWine, // no Wine, and this build cannot download one
        DownloadingWine, // a first-time Wine download runs
        WineInstalled, // the download ended with Wine in place
        WineDownloadFailed, // the download ended without Wine; failure says why
        DownloadStopped, // the user stopped a download (Wine runtime or Steam installer)
        Packed, // the bundle named by name is in place
        PackFailed, // packing name failed; failure says why
        PackedOlderLeft, // name is in place, but the older bundle it replaced could not be
                         // removed; failure says what is left and where
        PackedWithoutExtras, // name is in place, but its stored icon or menu entry could not be
                             // written; failure says which and why
        OpeningSteamApp, // a "Steam Tolvan.app" was handed to the system
        LaunchingSteam, // the Steam command from the bottle was started
        InstallingSteam, // the Steam install command runs
        SteamInstallFailed, // the install ended without steam.exe in the bottle; failure
                            // says why
        Adopted, // the bundle named by name was added to the Library
        AdoptFailed, // that bundle could not be added; failure says why
        AppStarting, // a run of the app named by name was started
        AppRunning, // that run's program has started
        AppEnded, // that run ended with status 0
        AppExited, // that run ended with the status in number
        AppKilled, // that run was ended by the signal in number
        AppCrashed, // Wine reported that run's Windows program crashed
        AppStartFailed, // the app could not be started; failure says why
        AppCannotStart, // that run ended before its program got going; failure says why, in words
        AppStopped, // the Wine processes of the app named by name were ended
        AppNotRunning, // a stop found no Wine process of that app
        AppStopFailed, // the app could not be stopped; failure says why
        OpeningWineSettings, // winecfg was started in the app's prefix
        WineSettingsFailed, // winecfg could not be started; failure says why
        NoLog, // the app has no log to show yet
        ShowLogFailed, // the app's log could not be shown; failure says why
        ShowingInFiles, // the app's folder was handed to the file manager
        ShowInFilesFailed, // no file manager could be opened; failure says why
        Removing, // the app named by name is being removed
        Removed, // that app is gone (to the trash or deleted)
        RemoveFailed, // the app, or part of it, could not be removed; failure says why
        SettingsChanged, // the settings of the app named by name were changed
        SettingsFailed, // the settings of that app could not be changed; failure says why
        Installing, // a setup program runs in the Wine prefix of the app named by name
        InstallFailed, // that install was stopped, failed or installed nothing; failure says
                       // why (and where the prefix is kept)
        OpenFailed, // a file handed to the window from outside (the command line, a second start,
                    // the Finder) could not be opened; name is its file name, failure says why
        PreparingWindows, // Wine makes the template that new prefixes are copied from
        WindowsNotPrepared, // Windows could not be made ahead for new apps (name empty: the
                            // template) or for the app named by name (its copy); failure says why
    };

    Outcome() = default;
    explicit Outcome(Kind what, QString subject = {}, std::optional<Failure> why = std::nullopt)
        : kind(what)
        , name(std::move(subject))
        , failure(std::move(why))
    {
    }

    Kind kind = Kind::Ready;
    // The bundle name (Packed, PackFailed), the bundle's file name (Adopted, OpenFailed), the app's name (the
    // App*, log, settings and removal kinds), or the text (Note).
    QString name;
    // Why it failed (the *Failed kinds).
    std::optional<Failure> failure;
    // The exit status (AppExited) or the signal (AppKilled).
    int number = 0;
    // The other apps sharing the Wine prefix that the stop ended too (AppStopped).
    QStringList others;

    bool operator==(const Outcome&) const = default;

    // Whether the operation that led here did not do what was asked.
    bool failed() const;
};

// The status line's text for an outcome.
QString statusText(const Outcome& outcome);

// Names as a sentence lists them: "A", "A and B", "A, B and C".
QString listedNames(const QStringList& names);

} // namespace tolvan
