#pragma once

#include <QString>

namespace tolvan {

// The variables of the DX12 Metal environment, as "NAME=value" words for an export line: quiet
// Wine, AVX advertised under Rosetta, MetalFX, the forward-compatible GL context, msync, and the
// native-then-built-in Direct3D DLLs. Packed apps and Steam Online both run with them.
inline QString dx12MetalVariables()
{
    return QStringLiteral("WINEDEBUG=-all ROSETTA_ADVERTISE_AVX=1 D3DM_ENABLE_METALFX=1 CX_FWD_COMPAT_GL_CTX=1 "
                          "WINEMSYNC=1 WINEDLLOVERRIDES=\"d3d11,d3d12,dxgi,atidxx64=n,b\"");
}

} // namespace tolvan
