#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of a RunOutcome.
enum class RunKind {
    AppStarting, // a run of the app named by name was started
    AppRunning, // that run's program has started
    AppEnded, // that run ended with status 0
    AppExited, // that run ended with the status in number
    AppKilled, // that run was ended by the signal in number
    AppCrashed, // Wine reported that run's Windows program crashed
    AppStartFailed, // the app could not be started; failure says why
    AppCannotStart, // that run ended before its program got going; failure says why, in words
};

// What a run of an app reports (RunWatch, over Launching): started, running, how it ended, or why
// it could not start.
struct TOLVAN_NODISCARD RunOutcome : OutcomeBase<RunKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::RunWatch)

public:
    using OutcomeBase::OutcomeBase;

    // The exit status (AppExited) or the signal (AppKilled).
    int number = 0;

    bool operator==(const RunOutcome&) const = default;

    // Whether the run went wrong.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
