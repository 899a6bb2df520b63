/*
 * Builds the use cases over one set of services and stops them together with their background
 * jobs.
 */
#include "usecases.h"

#include <algorithm>

namespace tolvan {

// Built in the header's order: m_services needs m_jobs, and m_packing needs m_wine.
UseCases::UseCases(const Services& services)
    : m_services(services.ownedBy(m_jobs))
    , m_launching(m_services)
    , m_library(m_services)
    , m_wine(m_services)
    , m_packing(m_services, m_wine)
    , m_installing(m_services, m_wine, m_packing)
    , m_runs(m_services)
    , m_steam(m_services, m_wine)
{
}

UseCases::~UseCases()
{
    stopAndWait();
}

QList<const UseCase*> UseCases::all() const
{
    return { &m_library, &m_wine, &m_packing, &m_installing, &m_runs, &m_steam };
}

bool UseCases::isBusy() const
{
    const QList<const UseCase*> useCases = all();
    return m_jobs.isBusy()
        || std::any_of(useCases.cbegin(), useCases.cend(), [](const UseCase* each) { return each->isBusy(); });
}

void UseCases::cancel()
{
    // Listed again because all() yields const pointers and cancel() is not const.
    for (UseCase* useCase :
        std::initializer_list<UseCase*> { &m_library, &m_wine, &m_packing, &m_installing, &m_runs, &m_steam })
        useCase->cancel();
}

void UseCases::stopAndWait()
{
    // Joining comes last, since it waits for jobs that must already have been told to stop.
    cancel();
    m_jobs.cancel();
    m_jobs.join();
}

} // namespace tolvan
