/*
 * Turns an install's kind, with the name, failure and prefix stored beside it, into a failure flag
 * and a translated status line.
 */
#include "installoutcome.h"

namespace tolvan {

bool InstallOutcome::failed() const
{
    // Without a default label, a compiler can warn when a new kind is not sorted here.
    switch (kind) {
    case Kind::InstallFailed:
        return true;
    case Kind::Installing:
    case Kind::InstalledToChoose:
    case Kind::InstalledNothingPacked:
        return false;
    }
    return false;
}

QString InstallOutcome::text() const
{
    switch (kind) {
    case Kind::Installing:
        return tr("Installing %1...").arg(name);
    case Kind::InstallFailed:
        // One arg() call fills both places, so a %2 inside the name is not replaced by the reason.
        return tr("Could not install %1: %2").arg(name, failure ? failure->reason : QString());
    case Kind::InstalledToChoose:
        return tr("Installed %1: choose the programs to pack").arg(name);
    case Kind::InstalledNothingPacked:
        return tr("Installed %1, nothing packed (its Wine prefix is kept: %2; tolvanpack programs lists what it "
                  "holds)")
            .arg(name, prefix);
    }
    return QString();
}

} // namespace tolvan
