// macOS: pipe(2). A Darwin pipe cannot be resized; it starts with 16 KiB of buffer and grows to
// 64 KiB by itself under large writes, so the smaller figure is the one to plan with.

#include "outputpipe.h"

namespace tolvan::run {

std::size_t enlargeOutputPipe(int)
{
    return std::size_t { 16 } << 10;
}

} // namespace tolvan::run
