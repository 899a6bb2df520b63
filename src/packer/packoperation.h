#pragma once

#include "base/mode.h"
#include "base/result.h"

#include <QString>

namespace tolvan {

struct PackRequest {
    QString home;            // the user's home directory, no trailing "/"
    QString executablePath;  // the file (or folder) to copy into the bundle
    QString bundleName;      // already made safe by bundleNameFor()
    QString winePath;
    Mode mode = Mode::Dx12Metal;
};

// Writes the whole packed app for request onto the Desktop and makes sure its per-app prefix
// exists. The bundle is built in a hidden staging folder on the Desktop and takes the place of
// any older bundle of that name only once it is complete, so on failure the older bundle, and an
// executable chosen from inside it, are left exactly as they were and nothing half-written
// remains. Returns the bundle's path, or a short reason in plain words ("the disk is full").
// Blocking; runs on the caller's thread.
Result<QString> writeBundle(const PackRequest& request);

}  // namespace tolvan
