#pragma once

#include <cstddef>

namespace tolvan::run {

// Asks the system for a large buffer on the pipe that carries the program's output, so that a
// chatty program wakes the supervisor less often, and returns how many bytes the pipe holds
// now. One implementation per system: outputpipe_linux.cpp, outputpipe_mac.cpp.
std::size_t enlargeOutputPipe(int fd);

} // namespace tolvan::run
