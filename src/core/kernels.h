#pragma once
// Escape-count kernels for a run of samples on one row.
//
// Every kernel gives exactly escape_count()'s result for every sample: same operations, same
// order, every intermediate in extended precision. The portable one is escape_count() plus an
// exact cycle test; the x87 one keeps two samples in the FPU registers at once, so that each
// sample's multiply-add chain runs while the other waits on its latency.

#include <cstdint>

namespace vortelle {

enum class KernelKind {
    Portable,  // C++ long double, one sample at a time
    X87Pair,   // inline assembly, two samples at a time (x86-64 only)
};

bool kernel_available(KernelKind kind) noexcept;
// The fastest kernel this build has.
KernelKind best_kernel() noexcept;

// out[n] = escape count of cr[n] + i ci for n = 0 .. count - 1, limit max_iterations (0..65535).
// An unavailable kernel falls back to the portable one.
void escape_counts(KernelKind kind, const double* cr, int count, double ci, int max_iterations,
                   std::uint16_t* out) noexcept;

// The iteration continued from the state after k steps, as escape_count() would go on. A state
// (zr, zi) that comes back bit for bit proves a cycle through states that all passed the test,
// so the count is max_iterations without iterating further (Brent's cycle finding).
int escape_count_from(long double zr, long double zi, double cr, double ci, int k,
                      int max_iterations) noexcept;

// The calling thread's x87 control word gives a 64-bit significand and rounding to nearest.
bool x87_extended_precision() noexcept;
// Sets precision control to 64 bits and rounding to nearest where they differ; the render
// threads call it before their work, whatever state other code may have left.
void ensure_x87_extended_precision() noexcept;

}  // namespace vortelle
