// The portable kernel: escape_count()'s loop, one sample at a time, with an exact cycle test.
#include <cstring>

#include "core/classic/row_kernels.h"

namespace vortelle {

namespace {

bool same_bits(const Extended& a, const Extended& b) noexcept {
    // Sign, exponent and 64-bit significand; the rest of the object is padding.
    return std::memcmp(&a, &b, 10) == 0;
}

}  // namespace

int escape_count_from(Extended zr, Extended zi, double cr_in, double ci_in, int k,
                      int max_iterations) noexcept {
    const Extended cr = cr_in;
    const Extended ci = ci_in;
    Orbit z = Orbit::at(zr, zi);
    Extended saved_r = zr;
    Extended saved_i = zi;
    int power = 1;
    int since_saved = 0;
    while (z.bounded() && k < max_iterations) {
        ++k;
        z.step(cr, ci);
        if (same_bits(z.zr, saved_r) && same_bits(z.zi, saved_i)) {
            return max_iterations;
        }
        if (++since_saved == power) {
            saved_r = z.zr;
            saved_i = z.zi;
            power *= 2;
            since_saved = 0;
        }
    }
    return k;
}

void portable_counts(const double* cr, int count, double ci, int max_iterations,
                     std::uint16_t* out) noexcept {
    for (int n = 0; n < count; ++n) {
        out[n] =
            static_cast<std::uint16_t>(escape_count_from(cr[n], ci, cr[n], ci, 0, max_iterations));
    }
}

}  // namespace vortelle
