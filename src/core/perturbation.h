#pragma once
// One pixel of the deep engine: z = Z_m + d, where Z is the reference orbit and d the pixel's
// difference from it, iterated as d -> (2 Z_m + d) d + dc. When |z| falls below |d| the pixel
// continues from d = z at m = 0 (rebasing), so the reference is never followed where it would
// lose the pixel's digits, and one reference serves the whole picture. Runs of steps are skipped
// through the tables: the bilinear ones where the square of d is negligible, the quadratic ones
// where its cube is.
//
// The count is the classic one: z starts at c (here z_1 = c), k counts the steps after that,
// |z|^2 >= 4 escapes, at most max_iterations steps.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/bla_table.h"
#include "core/deep_number.h"
#include "core/quadratic_table.h"
#include "core/reference_orbit.h"
#include "core/rounding_bound.h"

namespace vortelle {

struct DeepCount {
    std::uint32_t count;
    float smooth;  // count plus a fraction that is continuous across count boundaries
    // The type's rounding may have changed the count: a wider type should count it again.
    bool uncertain = false;
};

template <class T>
T l1_of(T re, T im) noexcept {
    return abs_of(re) + abs_of(im);
}

template <class T>
T max_abs(T a, T b) noexcept {
    const T x = abs_of(a);
    const T y = abs_of(b);
    return x < y ? y : x;
}

// Whether z = Z_m + d with |z|^2 about r2 (near 4) lies on or outside the circle |z| = 2. Close
// to it, rounding Z_m and z would decide; |z|^2 - 4 = (|Z_m|^2 - 4) + 2 Re(conj(Z_m) d) + |d|^2
// takes the first term from the reference's exact one and the rest from the pixel's own
// difference, to T's precision of each.
// Out of line: rarely reached, and kept out of the pixel loop's registers.
template <class T>
[[gnu::noinline, gnu::cold]] bool escapes_near_circle(T circle, T zr, T zi, T dr, T di) noexcept {
    const T s = circle + T(2) * (zr * dr + zi * di) + (dr * dr + di * di);
    return !(s < T(0));
}

template <class T>
bool escapes(T circle, T zr, T zi, T dr, T di, double r2) noexcept {
    return r2 >= 4 + 0x1p-12 || escapes_near_circle(circle, zr, zi, dr, di);
}

// kBound: in long double, keep the rounding bound and mark the counts it cannot vouch for.
template <class T, bool kBound = false>
DeepCount perturbed_count(const ReferenceOrbit<T>& orbit, const BlaTable<T>* bla,
                          const QuadraticTable<T>* quadratic, T dcr, T dci,
                          std::uint32_t max_iterations, const std::atomic<bool>& terminated,
                          double uncertain_at = HUGE_VAL) {
    // Where the bound of d's rounding error reaches `uncertain_at` of |z| the count is marked
    // uncertain. It costs about a third more per pixel.
    constexpr bool kTrack = kBound && std::is_same_v<T, long double>;
    RoundingBound bound;
    double z_abs = 0;  // |Z_m + d| before the step
    const T* zr_of = orbit.re();
    const T* zi_of = orbit.im();
    const T* circle_of = orbit.circle();
    const std::int64_t last = orbit.length();
    const std::int64_t limit = max_iterations;
    const T dc2r = dcr * dcr - dci * dci;
    const T dc2i = T(2) * dcr * dci;
    T dr(0), di(0);
    std::int64_t m = 0;
    std::int64_t n = 0;
    std::int64_t since_poll = 0;
    while (n < limit) {
        std::int64_t steps = 0;
        const BlaStep<T>* skip = nullptr;
        const QuadraticStep<T>* quadratic_skip = nullptr;
        if (m > 0) {
            const T d_bound = abs_of(dr) + abs_of(di);
            const std::int64_t room = std::min(limit - n, last - m);
            // With both tables, the longer run; the bilinear one where they are as long, as
            // it costs less.
            std::int64_t bla_steps = 0;
            if (bla != nullptr) {
                skip = bla->find(m, d_bound, room, bla_steps);
            }
            if (quadratic != nullptr) {
                quadratic_skip = quadratic->find(m, d_bound, room, steps);
            }
            if (skip != nullptr && (quadratic_skip == nullptr || bla_steps >= steps)) {
                quadratic_skip = nullptr;
                steps = bla_steps;
            }
        }
        if (quadratic_skip != nullptr) {
            if constexpr (kTrack) {
                // d' = A d + B dc + AA d^2 + AB d dc + BB dc^2: derivative A + 2 AA d + AB dc.
                const QuadraticStep<T>& q = *quadratic_skip;
                const T gr = q.ar + T(2) * (q.aar * dr - q.aai * di) + (q.abr * dcr - q.abi * dci);
                const T gi = q.ai + T(2) * (q.aar * di + q.aai * dr) + (q.abr * dci + q.abi * dcr);
                apply_quadratic(q, dr, di, dcr, dci, dc2r, dc2i);
                bound.skip(gr, gi, l1_of(q.ar, q.ai), dr, di);
            } else {
                apply_quadratic(*quadratic_skip, dr, di, dcr, dci, dc2r, dc2i);
            }
            m += steps;
            n += steps;
        } else if (skip != nullptr) {
            const T nr = skip->ar * dr - skip->ai * di + (skip->br * dcr - skip->bi * dci);
            const T ni = skip->ar * di + skip->ai * dr + (skip->br * dci + skip->bi * dcr);
            if constexpr (kTrack) {
                bound.skip(skip->ar, skip->ai, l1_of(skip->ar, skip->ai), nr, ni);
            }
            dr = nr;
            di = ni;
            m += steps;
            n += steps;
        } else {
            const T two(2);
            const T tr = two * zr_of[m] + dr;
            const T ti = two * zi_of[m] + di;
            const T nr = tr * dr - ti * di + dcr;
            const T ni = tr * di + ti * dr + dci;
            if constexpr (kTrack) {
                bound.step(z_abs, nr, ni);
            }
            dr = nr;
            di = ni;
            ++m;
            ++n;
            if (++since_poll == (1 << 16)) {
                since_poll = 0;
                if (terminated.load(std::memory_order_relaxed)) {
                    return {static_cast<std::uint32_t>(n), static_cast<float>(n)};
                }
            }
        }
        const T zr = zr_of[m] + dr;
        const T zi = zi_of[m] + di;
        const double r = to_double(zr);
        const double i = to_double(zi);
        const double r2 = r * r + i * i;
        if (r2 >= 4 - 0x1p-12 && escapes(circle_of[m], zr_of[m], zi_of[m], dr, di, r2)) {
            // z_n escapes; the classic count is the steps after z_1 = c.
            const double fraction = 1.0 - std::log2(0.5 * std::log2(r2));
            return {static_cast<std::uint32_t>(n - 1),
                    static_cast<float>(static_cast<double>(n - 1) + std::clamp(fraction, 0.0, 1.0)),
                    kTrack && bound.reaches(uncertain_at, r2)};
        }
        if constexpr (kTrack) {
            z_abs = std::sqrt(r2);
        }
        if (max_abs(zr, zi) < max_abs(dr, di) || m == last) {
            if constexpr (kTrack) {
                bound.rebase(zr, zi);
            }
            dr = zr;
            di = zi;
            m = 0;
        }
    }
    const T zr = zr_of[m] + dr;
    const T zi = zi_of[m] + di;
    const double r = to_double(zr);
    const double i = to_double(zi);
    return {max_iterations, static_cast<float>(max_iterations),
            kTrack && bound.reaches(uncertain_at, r * r + i * i)};
}

}  // namespace vortelle
