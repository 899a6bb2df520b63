#include "platformtexts.h"

#include <QCoreApplication>

namespace tolvan {

PlatformTexts platformTexts(HostPlatform platform)
{
    PlatformTexts texts;
    switch (platform) {
    case HostPlatform::MacOS:
        texts.subtitle = PlatformTexts::tr("Native macOS Wrapper");
        texts.steamLine = PlatformTexts::tr("Run Counter-Strike 2 and 64-bit Steam games directly on Apple Silicon.");
        texts.modes[0] = PlatformTexts::tr("Packs the program to run under Wine with its esync and msync switches on.");
        texts.modes[1] = PlatformTexts::tr(
            "Packs the program to run under Wine with D3DMetal, MetalFX and Wine's DirectX 11 and 12 "
            "libraries replaced, for DirectX 12 games.");
        texts.modes[2] = PlatformTexts::tr(
            "Runs the Windows Steam client in a Wine prefix of its own, with D3DMetal and MetalFX.");
        texts.modes[3] = PlatformTexts::tr("The packed apps on your Desktop: launch, stop, change or remove them.");
        break;
    case HostPlatform::Linux:
        // The Metal renderer and MetalFX exist only on macOS: on Linux the DX12 Metal mode's
        // variables for them do nothing, and what it changes is what is left.
        texts.subtitle = PlatformTexts::tr("Windows programs as Linux apps");
        texts.steamLine = PlatformTexts::tr("Run the Windows Steam client and its games under Wine.");
        texts.modes[0]
            = PlatformTexts::tr("Packs the program to run under Wine with its esync switch on (WINEESYNC=1), for Wine "
                                "builds that have it.");
        texts.modes[1]
            = PlatformTexts::tr("Packs the program to run under Wine with its own DirectX 11 and 12 libraries taken "
                                "from the prefix first (for DXVK and VKD3D) and Wine's messages off. Its D3DMetal and "
                                "MetalFX settings do nothing on Linux.");
        texts.modes[2] = PlatformTexts::tr("Runs the Windows Steam client under Wine, in a Wine prefix of its own.");
        texts.modes[3] = PlatformTexts::tr("The packed apps on your Desktop: launch, stop, change or remove them.");
        break;
    }
    return texts;
}

const PlatformTexts& hostTexts()
{
    // Made on first use, after the translations are installed.
    static const PlatformTexts texts = platformTexts(hostPlatform());
    return texts;
}

} // namespace tolvan
