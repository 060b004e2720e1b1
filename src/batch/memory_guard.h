#pragma once
// The memory a render of W x H needs, checked against what the process may take before anything
// is allocated: a picture that cannot fit is refused with a message instead of failing half way
// or being killed by the system.

#include "core/common/errors.h"

namespace vortelle::batch {

class NotEnoughMemory : public VortelleError {
  public:
    using VortelleError::VortelleError;
};

// Raises NotEnoughMemory, naming the sizes and the limit that stands in the way, when a render
// of width x height on that many threads needs more than the tightest of physical memory, the
// address-space limit and the control group's memory limit. What it needs is what the band
// render holds (band_render_bytes()): a few bands of rows, not the whole picture.
void require_memory_for(int width, int height, unsigned threads);

}  // namespace vortelle::batch
