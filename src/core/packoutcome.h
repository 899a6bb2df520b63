#pragma once

#include "core/outcomebase.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The kinds of a PackOutcome.
enum class PackKind {
    NothingChosen, // pack() without an executable
    Packed, // the bundle named by name is in place
    PackFailed, // packing name failed; failure says why
    PackedOlderLeft, // name is in place, but the older bundle it replaced could not be
                     // removed; failure says what is left and where
    PackedWithoutExtras, // name is in place, but its stored icon or menu entry could not be
                         // written; failure says which and why
};

// What Packing reports of a pack: refused, failed, or the bundle in place (with what it could
// not do besides).
struct TOLVAN_NODISCARD PackOutcome : OutcomeBase<PackKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::Packing)

public:
    using OutcomeBase::OutcomeBase;

    bool operator==(const PackOutcome&) const = default;

    // Whether the bundle is in place, whatever else was left undone.
    bool inPlace() const;
    // Whether the pack did not do what was asked.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

} // namespace tolvan
