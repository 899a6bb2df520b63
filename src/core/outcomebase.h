#pragma once

#include "base/result.h"

#include <QString>

#include <optional>

// [[nodiscard]] for the outcome types: lupdate reads no attribute between "struct" and the name,
// and would file a type's texts under its bare name instead of the context its tr() looks them
// up in; a macro there it reads as it reads an export macro.
#define TOLVAN_NODISCARD [[nodiscard]]

namespace tolvan {

// What every use case's outcome holds: its kind (the use case's own enum), what it is about, and
// why it failed. Each use case's outcome adds its texts, which of its kinds are failures, and
// anything more one of its kinds tells.
template <typename UseCaseKind> struct OutcomeBase {
    using Kind = UseCaseKind;

    explicit OutcomeBase(Kind what, QString subject = {}, std::optional<Failure> why = std::nullopt)
        : kind(what)
        , name(std::move(subject))
        , failure(std::move(why))
    {
    }

    Kind kind;
    // The app, bundle or file it is about; empty where there is none.
    QString name;
    // Why it failed, or what was left undone, when that is known.
    std::optional<Failure> failure;

    bool operator==(const OutcomeBase&) const = default;
};

} // namespace tolvan
