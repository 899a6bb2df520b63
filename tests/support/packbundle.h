#pragma once

#include "packer/packoperation.h"

namespace tolvan::test {

// A pack as the tests wait for it: place() then removeOlder(). A failure of the removal is not
// one of the pack: the bundle is in place, and a later pack sweeps what is left.
inline Result<QString> writeBundle(const PackRequest& request, const PackControl& control = {})
{
    PackOperation operation(request);
    Result<QString> placed = operation.place(control);
    if (placed)
        (void)operation.removeOlder();
    return placed;
}

} // namespace tolvan::test
