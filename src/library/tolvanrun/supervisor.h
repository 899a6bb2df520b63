#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvan::run {

// One watched run: the program, where its output and its state go, and how the output is kept.
// Plain C++ and POSIX only: the supervisor lives as long as the program it watches, so it stays
// small and starts fast.
struct Supervision {
    std::vector<std::string> program; // the program and its arguments, as bytes
    std::string logPath; // the current log; older ones become <log>.1 ... <log>.<keep-1>
    int keep = 5; // how many logs of this app are kept, the current one included
    std::string statePath; // a small key=value file that says how the run stands
    std::string runId; // written into the state file, so a reader knows which run it describes
    // Where whoever stops the app on the user's word says so first (a line "run=<runId>"): an end
    // that finds it there is recorded as stopped, not as the failure it looks like.
    std::string stopRequestPath;
    std::string header; // written at the start of the log, as it is
    std::size_t headBytes = 4u << 20; // output kept from the start of a long run
    std::size_t tailBytes = 4u << 20; // output kept from its end
    bool wait = false; // stream to our stdout as well; keep the terminal's stdin and group
};

// Rotates the logs, starts the program with stdout and stderr on a pipe, writes what comes
// through into the log (the first headBytes and the last tailBytes of it, with a line saying how
// much was left out between), records the state when the program starts and when it ends (with
// the line in which Wine reported a crash of the Windows program, when it did), and
// records an end that a stop request names as stopped (state "stopped=<time>", and a last log
// line that says so), and returns the program's exit status (128 + signal number when a signal ended it; 127 when it
// could not be started). Without wait the program runs in a session of its own with stdin on
// /dev/null, and the output is read until every writer has closed it, so that a process the
// program left behind is never hit by a closed pipe.
int supervise(const Supervision& run);

} // namespace tolvan::run
