#pragma once

#include "core/applibrary.h"
#include "core/installing.h"
#include "core/launching.h"
#include "core/packing.h"
#include "core/runwatch.h"
#include "core/services.h"
#include "core/steamsetup.h"
#include "core/wineprovisioning.h"

#include "base/jobrunner.h"

#include <QList>

namespace tolvan {

class UseCase;

// Every use case over one set of services, each built once on those it needs, and the runner of
// their background jobs: what the window's model and each command of tolvanpack own, so that
// both front ends reach the same graph and neither wires it by hand. Belongs to the main thread.
// The use cases start their jobs on jobs() unless the services name a starter of their own (a
// test's queue). Destroyed as stopAndWait() leaves it, then in the reverse order of building: a
// pack job that runs is stopped and waited for before the Wine provisioning it asked is gone.
class UseCases {
public:
    explicit UseCases(const Services& services);
    ~UseCases();
    UseCases(const UseCases&) = delete;
    UseCases& operator=(const UseCases&) = delete;

    const Services& services() const { return m_services; }
    JobRunner& jobs() { return m_jobs; }

    // Whether any use case or background job is at work.
    bool isBusy() const;
    // Tells every use case to stop as its own Stop would; what cannot be cut (a removal, a
    // settings change) is finished. Returns at once.
    void cancel();
    // cancel(), then waits for every background job to end: a download's processes ended and its
    // files removed, an install stopped, a removal finished.
    void stopAndWait();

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
    QList<const UseCase*> all() const;

    JobRunner m_jobs; // first in, last out: it outlives everything its jobs reach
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
