#pragma once

#include "core/installoutcome.h"
#include "core/libraryoutcome.h"
#include "core/outcomebase.h"
#include "core/packoutcome.h"
#include "core/prefixoutcome.h"
#include "core/runoutcome.h"
#include "core/steamoutcome.h"
#include "core/wineoutcome.h"

#include "base/result.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <optional>
#include <type_traits>
#include <variant>

namespace tolvan {

// The kinds of a GeneralOutcome.
enum class GeneralKind {
    Ready, // nothing has happened yet
    Note, // a status text set directly, outside any operation; name is the text
    OpenFailed, // a file handed to the window from outside (the command line, a second start,
                // the Finder) could not be opened; name is its file name, failure says why
};

// What the front ends say of their own, outside any use case's operation.
struct TOLVAN_NODISCARD GeneralOutcome : OutcomeBase<GeneralKind> {
    Q_DECLARE_TR_FUNCTIONS(tolvan::GeneralOutcome)

public:
    using OutcomeBase::OutcomeBase;
    GeneralOutcome()
        : OutcomeBase(Kind::Ready)
    {
    }

    bool operator==(const GeneralOutcome&) const = default;

    // Whether what was asked could not be done.
    bool failed() const;
    // The status line's text.
    QString text() const;
};

template <typename T, typename Variant> inline constexpr bool isAlternativeOf = false;
template <typename T, typename... Alternatives>
inline constexpr bool isAlternativeOf<T, std::variant<Alternatives...>> = (std::is_same_v<T, Alternatives> || ...);
template <typename Kind, typename Variant> inline constexpr bool isKindOfAlternative = false;
template <typename Kind, typename... Alternatives>
inline constexpr bool isKindOfAlternative<Kind,
    std::variant<Alternatives...>> = (std::is_same_v<Kind, typename Alternatives::Kind> || ...);

// Where the operations have got to, as a value: what one of the use cases reported, in that use
// case's own kinds and words, or what a front end said itself. The status line is made from it,
// and front ends and use cases branch on its kind, never on the status text.
class TOLVAN_NODISCARD Outcome {
    Q_DECLARE_TR_FUNCTIONS(tolvan::Outcome)

public:
    using Of = std::variant<GeneralOutcome, WineOutcome, PackOutcome, SteamOutcome, InstallOutcome, RunOutcome,
        LibraryOutcome, PrefixOutcome>;

    // Ready.
    Outcome() = default;
    // Not explicit: a use case reports its own outcome where an Outcome is asked for.
    template <typename Family>
    requires isAlternativeOf<Family, Of> Outcome(Family family)
        : m_of(std::move(family))
    {
    }

    // The use case's own outcome, whichever it is (for std::visit).
    const Of& of() const { return m_of; }
    // The use case's own outcome, when it is one of Family's.
    template <typename Family>
    requires isAlternativeOf<Family, Of>
    const Family* as() const { return std::get_if<Family>(&m_of); }

    // Whether this is that kind (of the use case the kind belongs to).
    template <typename Kind>
    requires isKindOfAlternative<Kind, Of>
    bool is(Kind kind) const
    {
        return std::visit(
            [kind](const auto& family) {
                if constexpr (std::is_same_v<decltype(family.kind), Kind>)
                    return family.kind == kind;
                else
                    return false;
            },
            m_of);
    }

    // Whether the operation that led here did not do what was asked.
    bool failed() const;
    // Why it failed, or what was left undone, when the use case said.
    const std::optional<Failure>& failure() const;
    // The app, bundle or file it is about; empty where there is none.
    const QString& name() const;

    bool operator==(const Outcome&) const = default;

private:
    Of m_of;
};

// The status line's text for an outcome, in the words of the use case that reported it.
QString statusText(const Outcome& outcome);

// Names as a sentence lists them: "A", "A and B", "A, B and C".
QString listedNames(const QStringList& names);

} // namespace tolvan
