#pragma once

// Starting a child process, in plain C++ and POSIX: the window, tolvanpack and the tolvan-run
// helper (which has no Qt, as it lives as long as the app it watches) all start their children
// through spawnChild, so that every child gets the same care with descriptors, signals and
// sessions, and every start failure is put into the same words.

#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tolvan {

struct SpawnOptions {
    // A standard stream of the child: its own number to keep the parent's, kNullStream for
    // /dev/null, or any other descriptor of the parent to stand in.
    static constexpr int kNullStream = -2;
    int input = 0;
    int output = 1;
    int error = 2;
    // Further descriptors the child gets: {parent's, child's number}.
    std::vector<std::pair<int, int>> descriptors;

    enum class Group {
        Parent, // the caller's process group: a terminal's Ctrl-C reaches it too
        Own, // a group of its own, so that a kill of -pid reaches all it starts
        Session, // a session of its own: no terminal, outliving whoever started it
    };
    Group group = Group::Parent;

    // Signals the child starts with at their default action, whatever the parent does with them
    // (a handler is reset by exec anyway; an ignored signal would stay ignored).
    std::vector<int> defaultSignals;

    const char* workingDirectory = nullptr; // nullptr: the parent's
    char* const* environment = nullptr; // nullptr: the parent's
    // A program named without a slash is looked for on PATH, as a shell would.
    bool searchPath = false;
};

// Starts argv (null-terminated, argv[0] the program) and sets pid. The child starts with no
// signal blocked. Returns 0, or the errno of why it could not be started (the program is missing,
// may not be run, ...): give that to startFailureReason.
int spawnChild(pid_t& pid, char* const argv[], const SpawnOptions& options);

// The words users see for why a program could not be started, from the errno that spawnChild,
// exec or posix_spawn gave: "the program is missing", "permission was denied", ...
std::string startFailureReason(int error);

// Waits for pid and returns its wait status, retrying through interrupted waits. Returns -1
// when pid is no child of ours (any more).
int waitForChild(pid_t pid);

// The exit status a shell would give for a wait status: the program's own, or 128 + the number
// of the signal that ended it.
int shellStatus(int waitStatus);

} // namespace tolvan
