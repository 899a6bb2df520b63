#include "session.h"

#include "command.h"
#include "output.h"

namespace tolvan::cli {

namespace {

std::optional<Services> userServices()
{
    Result<Services> services = Services::forCurrentUser();
    if (!services) {
        (void)failed(services.error().reason);
        return std::nullopt;
    }
    // A command exits once its work is done, which would only stop a making in the background
    // half-way; pack makes a new app's prefix itself where that is cheap or asked for.
    services->preparePrefixAhead = {};
    return std::move(*services);
}

} // namespace

std::optional<Services> currentUserServices()
{
    return userServices();
}

std::unique_ptr<Session> Session::open()
{
    std::optional<Services> services = userServices();
    if (!services)
        return nullptr;
    return std::make_unique<Session>(std::move(*services));
}

Session::Session(Services services)
    : m_useCases(std::move(services))
{
}

Session::~Session()
{
    m_useCases.stopAndWait();
}

int exitStatusFor(const Outcome& outcome)
{
    if (!outcome.failed())
        return kOk;
    if (outcome.failure() && outcome.failure()->kind == FailureKind::Refused)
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
