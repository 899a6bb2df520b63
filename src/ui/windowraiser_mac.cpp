#include "windowraiser.h"

namespace tolvan {

// Wine's windows on macOS are Cocoa windows of its own, and no pager's request reaches them.
std::unique_ptr<WindowRaiser> WindowRaiser::forThisPlatform()
{
    return none();
}

} // namespace tolvan
