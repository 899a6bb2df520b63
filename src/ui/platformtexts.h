#pragma once

#include "base/hostplatform.h"

#include <QCoreApplication>
#include <QString>

namespace tolvan {

// The window's texts that must say what is true on the system it runs on: what the app is, what
// Steam Online does, and what each tab's mode sets. The one place that chooses them; widgets ask
// for hostTexts(), tests for either system.
struct PlatformTexts {
    Q_DECLARE_TR_FUNCTIONS(tolvan::PlatformTexts)

public:
    QString subtitle; // under the title in the header
    QString steamLine; // the Steam panel's explanation
    // What each tab does, by mode index (Classic, DX12 Metal, Steam Online, Library): the tab's
    // tooltip and accessible description.
    QString modes[4];
};

PlatformTexts platformTexts(HostPlatform platform);

// The texts of the system this program was built for.
const PlatformTexts& hostTexts();

} // namespace tolvan
