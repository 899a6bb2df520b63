#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace tolvan {

// The kinds of a LibraryOutcome.
enum class LibraryKind {
    Adopted, // the bundle named by name (its file name) was added to the Library
    AdoptFailed, // that bundle could not be added; failure says why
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
};

// What AppLibrary reports of the apps it holds: adopting, stopping, Wine settings, logs, the file
// manager, removal and settings.
struct TOLVAN_NODISCARD LibraryOutcome : OutcomeBase<LibraryKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::AppLibrary)

public:
    using OutcomeBase::OutcomeBase;

    // The other apps sharing the Wine prefix that the stop ended too (AppStopped).
    QStringList others;

    bool operator==(const LibraryOutcome&) const = default;

    // Whether the operation did not do what was asked.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
