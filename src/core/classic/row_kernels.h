#pragma once
// Escape-count kernels for a run of samples on one row.
//
// Every kernel gives exactly escape_count()'s result for every sample: the same operations
// (Orbit, in escape_count.h) in the same order, every intermediate in extended precision. The
// portable one is escape_count() plus an exact cycle test; the x87 ones keep two or three samples
// in the FPU registers at once, so that each sample's multiply-add chain runs while the others wait
// on its latency.

#include <cstdint>

#include "core/classic/escape_count.h"
#include "core/classic/fpu_control.h"  // the kernels are exact only under the control word it sets

namespace vortelle {

enum class KernelKind {
    Portable,   // C++ long double, one sample at a time
    X87Pair,    // inline assembly, two samples at a time (x86-64 only)
    X87Triple,  // inline assembly, three samples at a time (x86-64 only)
};

inline constexpr KernelKind kKernelKinds[] = {KernelKind::Portable, KernelKind::X87Pair,
                                              KernelKind::X87Triple};

bool kernel_available(KernelKind kind) noexcept;
// The fastest kernel this build has.
KernelKind best_kernel() noexcept;
// A short name for reports: "portable", "x87-pair", "x87-triple".
const char* kernel_name(KernelKind kind) noexcept;

// out[n] = escape count of cr[n] + i ci for n = 0 .. count - 1, limit max_iterations (0..65535).
// An unavailable kernel falls back to the portable one.
void escape_counts(KernelKind kind, const double* cr, int count, double ci, int max_iterations,
                   std::uint16_t* out) noexcept;

// The iteration continued from the state after k steps, as escape_count() would go on. A state
// (zr, zi) that comes back bit for bit proves a cycle through states that all passed the test,
// so the count is max_iterations without iterating further (Brent's cycle finding).
int escape_count_from(Extended zr, Extended zi, double cr, double ci, int k,
                      int max_iterations) noexcept;

// The kernels themselves, as escape_counts() calls them.
void portable_counts(const double* cr, int count, double ci, int max_iterations,
                     std::uint16_t* out) noexcept;
#if defined(__x86_64__) && defined(__GNUC__)
#define VORTELLE_HAVE_X87_KERNELS 1
void x87_pair_counts(const double* cr, int count, double ci, int max_iterations,
                     std::uint16_t* out) noexcept;
void x87_triple_counts(const double* cr, int count, double ci, int max_iterations,
                       std::uint16_t* out) noexcept;
#endif

}  // namespace vortelle
