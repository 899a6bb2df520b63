// tolvan-run: watches one run of a packed app. Started by the window or by tolvanpack, it starts
// the app's launcher, keeps its output in a capped log and records how the run ends. It has no
// Qt in it: it lives as long as the app does.

#include "supervisor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: tolvan-run [--detach|--wait] [--log PATH] [--keep N] [--state PATH] [--run-id ID]\n"
               "                  [--stop-request PATH] [--header TEXT] [--head-bytes N] [--tail-bytes N] -- PROGRAM "
               "[ARGS...]\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    tolvan::run::Supervision run;
    bool detach = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            ++i;
            break;
        }
        if (option == "--wait") {
            run.wait = true;
            continue;
        }
        if (option == "--detach") {
            detach = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (option == "--log")
            run.logPath = value;
        else if (option == "--keep")
            run.keep = std::max(1, std::atoi(value.c_str()));
        else if (option == "--state")
            run.statePath = value;
        else if (option == "--run-id")
            run.runId = value;
        else if (option == "--stop-request")
            run.stopRequestPath = value;
        else if (option == "--header")
            run.header = value;
        else if (option == "--head-bytes")
            run.headBytes = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--tail-bytes")
            run.tailBytes = std::strtoull(value.c_str(), nullptr, 10);
        else
            return usage();
    }
    for (; i < argc; ++i)
        run.program.emplace_back(argv[i]);
    if (run.program.empty() || (detach && run.wait))
        return usage();

    if (detach) {
        // The starter reaps this first process at once; the run goes on in a session of its
        // own, outliving the window that started it.
        const pid_t pid = ::fork();
        if (pid < 0)
            return 127;
        if (pid > 0)
            ::_exit(0);
        ::setsid();
    }
    return tolvan::run::supervise(run);
}
