/*
 * Derives from the outcome's kind two yes-or-no answers and a translated status line; a bundle in
 * place with something left undone is not a failure, yet its text says what.
 */
#include "packoutcome.h"

namespace tolvan {

bool PackOutcome::inPlace() const
{
    return kind == Kind::Packed || kind == Kind::PackedOlderLeft || kind == Kind::PackedWithoutExtras;
}

bool PackOutcome::failed() const
{
    switch (kind) {
    case Kind::NothingChosen:
    case Kind::PackFailed:
        return true;
    case Kind::Packed:
    case Kind::PackedOlderLeft:
    case Kind::PackedWithoutExtras:
        return false;
    }
    return false;
}

QString PackOutcome::text() const
{
    const QString reason = failure ? failure->reason : QString();
    switch (kind) {
    case Kind::NothingChosen:
        return tr("Choose an .exe file first");
    case Kind::Packed:
        return tr("Packed %1.app on Desktop!").arg(name);
    case Kind::PackedOlderLeft:
    case Kind::PackedWithoutExtras:
        // Both values go into one arg() call, so a %2 inside name is not taken for a placeholder.
        return tr("Packed %1.app on Desktop, but %2").arg(name, reason);
    case Kind::PackFailed:
        return tr("Could not pack %1.app: %2").arg(name, reason);
    }
    return QString();
}

} // namespace tolvan
