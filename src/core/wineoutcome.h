#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of a WineOutcome.
enum class WineKind {
    NoWine, // no Wine, and this build cannot download one
    DownloadingWine, // a first-time Wine download runs
    WineInstalled, // the download ended with Wine in place
    WineDownloadFailed, // the download ended without Wine; failure says why
    DownloadStopped, // the user stopped the download
};

// What WineProvisioning reports: a Wine to run the apps with, found, fetched or missing.
struct TOLVAN_NODISCARD WineOutcome : OutcomeBase<WineKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::WineProvisioning)

public:
    using OutcomeBase::OutcomeBase;

    bool operator==(const WineOutcome&) const = default;

    // Whether the Wine that was asked for is not there.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
