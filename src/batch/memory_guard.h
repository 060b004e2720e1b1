#pragma once
// The memory a render of W x H needs, checked against what the process may take before anything
// is allocated: a picture that cannot fit is refused with a message instead of failing half way
// or being killed by the system.

#include "core/errors.h"

namespace vortelle::batch {

// The picture, the render's pixels and its counts.
inline constexpr double kRenderBytesPerPixel = 4 + 4 + 2;

class NotEnoughMemory : public VortelleError {
  public:
    using VortelleError::VortelleError;
};

// Raises NotEnoughMemory, naming the sizes and the limit that stands in the way, when a render
// of width x height needs more than the tightest of physical memory, the address-space limit
// and the control group's memory limit.
void require_memory_for(int width, int height);

}  // namespace vortelle::batch
