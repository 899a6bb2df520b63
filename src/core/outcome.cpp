/*
 * Words the general kinds and lets Outcome answer for whichever use case's outcome it holds, by
 * visiting the variant and reading the matching member there.
 */
#include "outcome.h"

namespace tolvan {

bool GeneralOutcome::failed() const
{
    switch (kind) {
    case Kind::OpenFailed:
        return true;
    case Kind::Ready:
    case Kind::Note:
        return false;
    }
    return false;
}

QString GeneralOutcome::text() const
{
    switch (kind) {
    case Kind::Ready:
        return tr("Ready");
    case Kind::Note:
        return name;
    case Kind::OpenFailed:
        return tr("Could not open %1: %2").arg(name, failure ? failure->reason : QString());
    }
    return QString();
}

bool Outcome::failed() const
{
    return std::visit([](const auto& family) { return family.failed(); }, m_of);
}

const std::optional<Failure>& Outcome::failure() const
{
    // The reference return type is spelled out: a deduced one would be a copy, and the caller's
    // reference would dangle.
    return std::visit([](const auto& family) -> const std::optional<Failure>& { return family.failure; }, m_of);
}

const QString& Outcome::name() const
{
    return std::visit([](const auto& family) -> const QString& { return family.name; }, m_of);
}

QString statusText(const Outcome& outcome)
{
    return std::visit([](const auto& family) { return family.text(); }, outcome.of());
}

QString listedNames(const QStringList& names)
{
    // value(0) gives an empty string for an empty list, where last() needs an element.
    if (names.size() <= 1)
        return names.value(0);
    // For A, B, C, mid(0, 2) joins to "A, B" and last() is C.
    return Outcome::tr("%1 and %2").arg(names.mid(0, names.size() - 1).join(QStringLiteral(", ")), names.last());
}

} // namespace tolvan
