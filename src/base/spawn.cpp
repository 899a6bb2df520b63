#include "spawn.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvan {

namespace {

// posix_spawn's file actions and attributes, released however the start ends.
class SpawnSetup {
public:
    SpawnSetup()
    {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
        for (int fd : moved)
            ::close(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    void give(int parentFd, int childFd)
    {
        if (parentFd == childFd) {
            // Whether a dup2 onto its own number clears close-on-exec was long left open, and
            // older libcs keep it set, so the child would get nothing: hand it over from
            // a copy instead.
            const int copy = ::fcntl(parentFd, F_DUPFD_CLOEXEC, 3);
            if (copy < 0)
                return;
            moved.push_back(copy);
            parentFd = copy;
        }
        ::posix_spawn_file_actions_adddup2(&actions, parentFd, childFd);
    }

    void stream(int chosen, int number)
    {
        if (chosen == SpawnOptions::kNullStream)
            ::posix_spawn_file_actions_addopen(&actions, number, "/dev/null", number == 0 ? O_RDONLY : O_WRONLY, 0);
        else if (chosen != number)
            ::posix_spawn_file_actions_adddup2(&actions, chosen, number);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    std::vector<int> moved;
};

} // namespace

int spawnChild(pid_t& pid, char* const argv[], const SpawnOptions& options)
{
    if (!argv || !argv[0])
        return EINVAL;
    SpawnSetup setup;
    setup.stream(options.input, 0);
    setup.stream(options.output, 1);
    setup.stream(options.error, 2);
    for (const auto& [parentFd, childFd] : options.descriptors)
        setup.give(parentFd, childFd);
    if (options.workingDirectory)
        ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory);

    short flags = POSIX_SPAWN_SETSIGMASK;
    sigset_t none;
    ::sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (!options.defaultSignals.empty()) {
        sigset_t defaults;
        ::sigemptyset(&defaults);
        for (int signalNumber : options.defaultSignals)
            ::sigaddset(&defaults, signalNumber);
        ::posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    if (options.group == SpawnOptions::Group::Own) {
        ::posix_spawnattr_setpgroup(&setup.attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    } else if (options.group == SpawnOptions::Group::Session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    ::posix_spawnattr_setflags(&setup.attributes, flags);

    char* const* environment = options.environment ? options.environment : environ;
    // posix_spawn rather than fork: it does not copy the caller's memory map, so a start costs
    // the window's event loop a fraction of a millisecond, and exec's failure comes back as
    // its errno rather than as a child that exits with 127.
    const bool search = options.searchPath && std::strchr(argv[0], '/') == nullptr;
    return search ? ::posix_spawnp(&pid, argv[0], &setup.actions, &setup.attributes, argv, environment)
                  : ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv, environment);
}

std::string startFailureReason(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return "the program is missing";
    case EACCES:
    case EPERM:
        return "permission was denied";
    case ENOEXEC:
        return "it is not a program this system can run";
    case E2BIG:
        return "its arguments are too long";
    case ETXTBSY:
        return "the program is still being written";
    case EAGAIN:
    case ENOMEM:
        return "the system could not make another process";
    default: {
        std::string text = std::strerror(error);
        if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
            text[0] = static_cast<char>(text[0] - 'A' + 'a');
        return text;
    }
    }
}

int waitForChild(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int shellStatus(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return WEXITSTATUS(waitStatus);
}

} // namespace tolvan
