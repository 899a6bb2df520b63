#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of a PrefixOutcome.
enum class PrefixKind {
    PreparingWindows, // Wine makes the template that new prefixes are copied from
    WindowsNotPrepared, // Windows could not be made ahead for new apps (name empty: the
                        // template) or for the app named by name (its copy); failure says why
};

// What making Windows ahead reports, for whichever use case it was made for (see
// UseCase::prefixPreparation and Services::preparePrefix): the template that new prefixes are
// copied from, or an app's copy of it.
struct TOLVAN_NODISCARD PrefixOutcome : OutcomeBase<PrefixKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::UseCase)

public:
    using OutcomeBase::OutcomeBase;

    bool operator==(const PrefixOutcome&) const = default;

    // Whether Windows could not be made ahead.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
