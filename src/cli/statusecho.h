#pragma once

#include "app/packermodel.h"

namespace tolvan::cli {

// Prints each new status text of a model on stdout, one a line, as the window's status line
// would show it; when a download failed, its reason follows on stderr.
class StatusEcho {
public:
    explicit StatusEcho(PackerModel& model);

    // Runs the event loop until no download and no pack job is running. The work that follows a
    // download (the continuation, which may start a pack) runs in the same main-thread job that
    // clears isBusy, so it is done, or its pack job under way, by the time a zero-delay timer
    // fires after it.
    void waitUntilSettled();

private:
    void echo();

    PackerModel& m_model;
    QString m_last;
};

}  // namespace tolvan::cli
