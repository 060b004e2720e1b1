// Which kernels this build has, and the choice between them.
#include "core/classic/row_kernels.h"

namespace vortelle {

bool kernel_available(KernelKind kind) noexcept {
#if defined(VORTELLE_HAVE_X87_KERNELS)
    (void)kind;
    return true;
#else
    return kind == KernelKind::Portable;
#endif
}

KernelKind best_kernel() noexcept {
    // Measured (KernelRows in bench/render_bench.cpp): on rows along the set's edge three lanes
    // take about three quarters of the time two lanes take, since one sample's chain of
    // dependent multiplies and adds leaves the FPU idle for most of its latency.
    return kernel_available(KernelKind::X87Triple) ? KernelKind::X87Triple : KernelKind::Portable;
}

const char* kernel_name(KernelKind kind) noexcept {
    switch (kind) {
        case KernelKind::Portable:
            return "portable";
        case KernelKind::X87Pair:
            return "x87-pair";
        case KernelKind::X87Triple:
            return "x87-triple";
    }
    return "unknown";
}

void escape_counts(KernelKind kind, const double* cr, int count, double ci, int max_iterations,
                   std::uint16_t* out) noexcept {
#if defined(VORTELLE_HAVE_X87_KERNELS)
    switch (kind) {
        case KernelKind::X87Pair:
            x87_pair_counts(cr, count, ci, max_iterations, out);
            return;
        case KernelKind::X87Triple:
            x87_triple_counts(cr, count, ci, max_iterations, out);
            return;
        case KernelKind::Portable:
            break;
    }
#else
    (void)kind;
#endif
    portable_counts(cr, count, ci, max_iterations, out);
}

}  // namespace vortelle
