#pragma once
// The x87 control word of the calling thread. Every count is exact only with a 64-bit
// significand and rounding to nearest, and other code in the process (drivers, plug-ins,
// libraries built for other platforms) may leave a thread in another state.

namespace vortelle {

// The calling thread's x87 control word gives a 64-bit significand and rounding to nearest.
bool x87_extended_precision() noexcept;
// Sets precision control to 64 bits and rounding to nearest where they differ; the render
// threads call it before their work, whatever state other code may have left.
void ensure_x87_extended_precision() noexcept;

}  // namespace vortelle
