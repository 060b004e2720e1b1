#pragma once
// One sample's escape-time iteration: the test and the step that every kernel takes, and the
// plain count that defines the picture.

#include <limits>

namespace vortelle {

// x87 80-bit extended: the region and every intermediate of the render.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "Extended must be the x87 80-bit format");

// z = zr + i zi with its squares, which the escape test and the next step share. Every kernel
// must do exactly these operations in this order, each rounded to extended: the last bits of
// the orbit, and so the counts, depend on it.
struct Orbit {
    Extended zr, zi, zr2, zi2;

    static Orbit at(Extended zr, Extended zi) noexcept { return {zr, zi, zr * zr, zi * zi}; }

    // |z|^2 < 4; false for a NaN, so that such a sample counts as escaped.
    bool bounded() const noexcept { return zr2 + zi2 < 4; }

    // z = z^2 + c.
    void step(Extended cr, Extended ci) noexcept {
        const Extended t = zr2 - zi2;
        const Extended u = (zr * zi) * 2;
        zr = t + cr;
        zi = u + ci;
        zr2 = zr * zr;
        zi2 = zi * zi;
    }
};

// Escape count of c = cr + i ci: z starts at c, |z|^2 >= 4 counts as escaped, at most
// max_iterations steps.
inline int escape_count(double cr_in, double ci_in, int max_iterations) noexcept {
    const Extended cr = cr_in;
    const Extended ci = ci_in;
    Orbit z = Orbit::at(cr, ci);
    int k = 0;
    while (z.bounded() && k < max_iterations) {
        ++k;
        z.step(cr, ci);
    }
    return k;
}

}  // namespace vortelle
