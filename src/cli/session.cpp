#include "session.h"

#include "command.h"
#include "output.h"

namespace tolvan::cli {

std::optional<Services> currentUserServices()
{
    Result<Services> services = Services::forCurrentUser();
    if (!services) {
        (void)failed(services.error().reason);
        return std::nullopt;
    }
    return std::move(*services);
}

std::unique_ptr<Session> Session::open()
{
    std::optional<Services> services = currentUserServices();
    if (!services)
        return nullptr;
    return std::make_unique<Session>(std::move(*services));
}

Session::Session(Services services)
    : m_useCases(std::move(services))
{
}

int exitStatusFor(const Outcome& outcome)
{
    if (!outcome.failed())
        return kOk;
    if (outcome.failure && outcome.failure->kind == FailureKind::Refused)
        return kBadInput;
    return kFailed;
}

int exitStatusFor(const Failure& failure)
{
    return failure.kind == FailureKind::Refused ? kBadInput : kFailed;
}

int printOutcome(const Outcome& outcome)
{
    if (outcome.failed())
        (void)failed(statusText(outcome));
    else
        printLine(stdout, statusText(outcome));
    return exitStatusFor(outcome);
}

} // namespace tolvan::cli
