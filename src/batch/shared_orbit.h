#pragma once
// The reference orbit that every keyframe of a sequence shares, in a file in the keyframes'
// folder: computed by the first process that finds it missing or unusable, while it holds an
// exclusive lock on a file beside it; every other process waits on that lock and maps it.

#include <atomic>
#include <memory>
#include <string>

#include "core/deep/orbit_file.h"

namespace vortelle::batch {

// The orbit's file and its lock in the keyframes' folder.
inline constexpr const char* kOrbitFileName = "orbit.vro";
inline constexpr const char* kOrbitLockName = "orbit.vro.lock";

struct SharedOrbitRun {
    std::string dir;  // the keyframes' folder
    bool quiet = false;
    bool progress = false;  // percentages on stderr while it is computed
};

// The folder's orbit, mapped and checked against `needs`: found, or computed and written (a
// damaged or foreign file is named on stderr and replaced). Null when `interrupted` stopped it;
// a Ctrl+C while another process computes it stops the wait within a tenth of a second. Raises
// BatchError when the lock or the file cannot be made.
std::shared_ptr<const OrbitFile> shared_orbit(const SharedOrbitRun& run, const OrbitNeeds& needs,
                                              const std::atomic<bool>& interrupted);

}  // namespace vortelle::batch
