#pragma once

#include "core/applibrary.h"
#include "core/outcome.h"
#include "core/services.h"

#include "base/jobrunner.h"

#include <memory>
#include <optional>

namespace tolvan::cli {

// The services for the current user, their background jobs started on jobs (the command's own);
// nothing, after saying why on stderr, when the user has no absolute home directory to work in.
// Every command that reaches the user's files starts here.
std::optional<Services> currentUserServices(JobRunner& jobs);

// What a command on the packed apps works with: the current user's services and the app library
// over them.
class Session {
public:
    // The current user's; nothing, after saying why on stderr, as currentUserServices().
    static std::unique_ptr<Session> open();

    // Services whose jobs start elsewhere keep doing so; the others start on this session's.
    explicit Session(Services services);
    // Stops the library's work and waits for its jobs.
    ~Session();

    const Services& services() const { return m_library.services(); }
    const Paths& paths() const { return m_library.services().paths; }
    AppLibrary& library() { return m_library; }
    // The runner of the session's jobs, for use cases a command builds over services().
    JobRunner& jobs() { return m_jobs; }

private:
    JobRunner m_jobs;
    AppLibrary m_library;
};

// The exit status an operation's outcome stands for: 0 when it did what was asked, 2 when the
// input cannot be used as it is (like a missing file), 1 for any other failure.
int exitStatusFor(const Outcome& outcome);
// The same for a failed step: 2 when it refused its input, 1 otherwise.
int exitStatusFor(const Failure& failure);

// Prints the outcome's status text, on stdout when it did what was asked and on stderr (after
// "tolvanpack: ") when it did not; returns the exit status it stands for.
int printOutcome(const Outcome& outcome);

} // namespace tolvan::cli
