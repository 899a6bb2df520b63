#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of an InstallOutcome.
enum class InstallKind {
    Installing, // a setup program runs in the Wine prefix of the app named by name
    InstallFailed, // that install was stopped, failed or installed nothing; failure says
                   // why (and where the prefix is kept)
    InstalledToChoose, // name is installed with several programs to pack: the user chooses
    InstalledNothingPacked, // the choice was left with nothing packed; prefix is kept
};

// What Installing reports of a setup program run into a prefix of its own.
struct TOLVAN_NODISCARD InstallOutcome : OutcomeBase<InstallKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::Installing)

public:
    using OutcomeBase::OutcomeBase;

    // The Wine prefix kept with the install in it (InstalledNothingPacked).
    QString prefix;

    bool operator==(const InstallOutcome&) const = default;

    // Whether the install did not do what was asked.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
