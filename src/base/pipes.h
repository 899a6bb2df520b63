#pragma once

// The pipes whose making differs between Linux and macOS, in plain C++ so that the tolvan-run
// helper, which has no Qt, makes them the same way as the programs do. One implementation per
// system: pipes_linux.cpp, pipes_mac.cpp. Both may be called on any thread.

namespace tolvan::platform {

// A pipe for a signal handler to wake a poll or event loop: both ends close-on-exec and
// non-blocking. Returns 0, or the errno of the failure.
int makeSignalPipe(int fds[2]);

// A pipe whose ends are close-on-exec (and blocking), for a channel to one child that must not
// leak into others started at the same time. Returns 0, or the errno of the failure.
int makeCloseOnExecPipe(int fds[2]);

} // namespace tolvan::platform
