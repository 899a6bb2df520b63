#pragma once

#include "app/outcome.h"
#include "app/services.h"

#include <optional>

namespace tolvan::cli {

// The services for the current user; nothing, after saying why on stderr, when the user has no
// absolute home directory to work in.
std::optional<Services> currentUserServices();

// The exit status an operation's outcome stands for: 0 when it did what was asked, 2 when the
// input cannot be used as it is (like a missing file), 1 for any other failure.
int exitStatusFor(const Outcome& outcome);
// The same for a failed step: 2 when it refused its input, 1 otherwise.
int exitStatusFor(const Failure& failure);

}  // namespace tolvan::cli
