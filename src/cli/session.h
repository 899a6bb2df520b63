#pragma once

#include "core/outcome.h"
#include "core/services.h"
#include "core/usecases.h"

#include "base/jobrunner.h"

#include <memory>
#include <optional>

namespace tolvan::cli {

// The services for the current user, for a command that changes one of them before it opens its
// Session over them (whose use cases then start their jobs on its own runner); nothing, after
// saying why on stderr, when the user has no absolute home directory to work in.
std::optional<Services> currentUserServices();

// What a command works with: the current user's services and the use cases over them, built
// once, as the window's model has them.
class Session {
public:
    // The current user's; nothing, after saying why on stderr, as currentUserServices().
    static std::unique_ptr<Session> open();

    // Services whose jobs start elsewhere keep doing so; the others start on this session's.
    explicit Session(Services services);
    // Stops the use cases' work and waits for their jobs.
    ~Session();

    const Services& services() const { return m_useCases.services(); }
    const Paths& paths() const { return m_useCases.services().paths; }
    UseCases& useCases() { return m_useCases; }
    AppLibrary& library() { return m_useCases.library(); }
    // The runner of the session's jobs.
    JobRunner& jobs() { return m_useCases.jobs(); }

private:
    UseCases m_useCases;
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
