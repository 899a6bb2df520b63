#pragma once

#include "core/applibrary.h"
#include "core/installing.h"
#include "core/launching.h"
#include "core/packing.h"
#include "core/runwatch.h"
#include "core/services.h"
#include "core/steamsetup.h"
#include "core/wineprovisioning.h"

#include <QList>

namespace tolvan {

class UseCase;

// Every use case over one set of services, each built once on those it needs: what the window's
// model and each command of tolvanpack own, so that both front ends reach the same graph and
// neither wires it by hand. Belongs to the main thread. Destroyed in the reverse order of
// building: a pack job that runs is stopped and waited for before the Wine provisioning it
// asked is gone.
class UseCases {
public:
    explicit UseCases(Services services);
    UseCases(const UseCases&) = delete;
    UseCases& operator=(const UseCases&) = delete;

    const Services& services() const { return m_services; }

    AppLibrary& library() { return m_library; }
    const AppLibrary& library() const { return m_library; }
    WineProvisioning& wine() { return m_wine; }
    Packing& packing() { return m_packing; }
    Installing& installing() { return m_installing; }
    RunWatch& runs() { return m_runs; }
    SteamSetup& steam() { return m_steam; }
    const Launching& launching() const { return m_launching; }

    // The use cases that report outcomes and state, for whoever shows them.
    QList<UseCase*> reporting() { return { &m_wine, &m_packing, &m_installing, &m_runs, &m_steam }; }

private:
    Services m_services;
    Launching m_launching;
    AppLibrary m_library;
    WineProvisioning m_wine;
    Packing m_packing;
    Installing m_installing;
    RunWatch m_runs;
    SteamSetup m_steam;
};

} // namespace tolvan
