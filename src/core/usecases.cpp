#include "usecases.h"

namespace tolvan {

UseCases::UseCases(Services services)
    : m_services(std::move(services))
    , m_launching(m_services)
    , m_library(m_services)
    , m_wine(m_services)
    , m_packing(m_services, m_wine)
    , m_installing(m_services, m_wine, m_packing)
    , m_runs(m_services)
    , m_steam(m_services, m_wine)
{
}

} // namespace tolvan
