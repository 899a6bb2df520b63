#pragma once

// Signals as bytes on a pipe, so that a poll loop (the tolvan-run helper) or an event loop
// (tolvanpack, through a socket notifier on readEnd()) takes them among its other work, outside
// the handler, where anything may be done. Plain C++: the helper has no Qt.

#include <initializer_list>
#include <vector>

namespace tolvan {

class SignalPipe {
public:
    SignalPipe() = default;
    // Puts the signals back to their default action and closes the pipe.
    ~SignalPipe();
    SignalPipe(const SignalPipe&) = delete;
    SignalPipe& operator=(const SignalPipe&) = delete;

    // Makes the pipe and catches signals on it. The handlers are the process's, so only one
    // pipe catches at a time: a second open fails with EBUSY. Handlers rather than SIG_IGN,
    // so that a child started later does not inherit the signal ignored. Returns 0, or the
    // errno of the failure (nothing is caught then).
    int open(std::initializer_list<int> signalNumbers);

    // The end to wait on; -1 when not open.
    int readEnd() const;

    // The signals that came since the last call, oldest first; empty when none did. Does not
    // block.
    std::vector<int> take();

private:
    std::vector<int> m_caught;
    bool m_open = false;
};

} // namespace tolvan
