#pragma once
// What a perturbed pixel's walk (perturbation.h) is made of below the walk itself: the count it
// returns, the plain step and the escape test, and what an escaped pixel goes on to for its
// smooth count, phase and distance estimate (see perturbation.h for how those relate to the
// count).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/deep/bla_table.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/quadratic_table.h"

namespace vortelle {

struct DeepCount {
    std::uint32_t count;
    float smooth;  // count plus a fraction that is continuous across count boundaries
    // Of an escaped pixel: arg(z_N) / (2 pi) in [0, 1) and the distance estimate (see above).
    float phase = 0;
    float de_x = 0;
    float de_y = 0;
    // The type's rounding may have changed the count: a wider type should count it again.
    bool uncertain = false;
    // Proven never to escape (see interior_proof.h): the count is the limit, whatever rounding.
    bool interior = false;
    // Steps the skip tables took for the pixel, and in how many skips: what the tables saved.
    std::uint32_t skipped_steps = 0;
    std::uint32_t skips = 0;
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
    return r2 >= 4 + kEscapeWindow || escapes_near_circle(circle, zr, zi, dr, di);
}

namespace perturbation_detail {

// The run a pixel at index m skips next: through a quadratic or a bilinear entry, or none.
template <class T>
struct Skip {
    const BlaStep<T>* bla = nullptr;
    const QuadraticStep<T>* quadratic = nullptr;
    std::int64_t steps = 0;
};

// z = Z_m + d, and |z|^2 in double for the escape test.
template <class T>
struct Z {
    T re, im;
    double r2;
};

// One plain step of d and (kDistance) D at reference index m: d' = (2 Z_m + d) d + dc, and with
// 2 z = 2 Z_m + 2 d, D' = 2 z D + s.
template <bool kDistance, class T>
[[gnu::always_inline]] inline void plain_step(const T* zr_of, const T* zi_of, std::int64_t m, T dcr,
                                              T dci, T s, T& dr, T& di, T& er, T& ei) noexcept {
    const T two(2);
    const T tr = two * zr_of[m] + dr;
    const T ti = two * zi_of[m] + di;
    const T nr = tr * dr - ti * di + dcr;
    const T ni = tr * di + ti * dr + dci;
    if constexpr (kDistance) {
        const T zr2 = tr + dr;
        const T zi2 = ti + di;
        const T ner = zr2 * er - zi2 * ei + s;
        const T nei = zr2 * ei + zi2 * er;
        er = ner;
        ei = nei;
    }
    dr = nr;
    di = ni;
}

template <class T>
double squared(T re, T im) noexcept {
    const double r = to_double(re);
    const double i = to_double(im);
    return r * r + i * i;
}

// v 2^k, for a magnitude's binary exponent and back.
inline double times_pow2(double v, std::int64_t k) noexcept {
    return std::ldexp(v, static_cast<int>(k));
}
inline long double times_pow2(long double v, std::int64_t k) noexcept {
    return std::ldexp(v, static_cast<int>(k));
}
inline Quad times_pow2(Quad v, std::int64_t k) noexcept {
    return v * static_cast<Quad>(std::ldexp(1.0L, static_cast<int>(k)));
}
inline WideFloat times_pow2(WideFloat v, std::int64_t k) noexcept {
    return scale2(v, k);
}
inline std::int64_t binary_exponent(double v) noexcept {
    return std::ilogb(v);
}
inline std::int64_t binary_exponent(long double v) noexcept {
    return std::ilogb(v);
}
inline std::int64_t binary_exponent(Quad v) noexcept {
    return std::ilogb(static_cast<long double>(v));
}
inline std::int64_t binary_exponent(WideFloat v) noexcept {
    return v.exponent();
}

// D as doubles (x + i y) 2^k whatever its range, and the spacing to that scale.
struct ScaledD {
    double x = 0, y = 0, s = 0;
    std::int64_t k = 0;
    static constexpr double kRoom = 0x1p600;  // rescaled beyond this

    template <class T>
    static ScaledD of(T er, T ei, T s) noexcept {
        ScaledD d;
        const T big = max_abs(er, ei);
        if (T(0) < big && finite_of(big)) {
            d.k = binary_exponent(big);
            d.x = to_double(times_pow2(er, -d.k));
            d.y = to_double(times_pow2(ei, -d.k));
            d.s = to_double(times_pow2(s, -d.k));
        }
        return d;
    }
    // D' = 2 z D + s.
    void step(double zr, double zi) noexcept {
        const double nx = 2 * (zr * x - zi * y) + s;
        y = 2 * (zr * y + zi * x);
        x = nx;
        if (std::fabs(x) + std::fabs(y) > kRoom) {
            x *= 1 / kRoom;
            y *= 1 / kRoom;
            s *= 1 / kRoom;
            k += 600;
        }
    }
};

// -ln|z| z / D, at most kLargestDistance long (a float holds it; far beyond any picture). Nothing
// where D is 0 or beyond double's range even so: no derivative to go by.
inline void distance_estimate(double zr, double zi, const ScaledD& d, double log_z,
                              DeepCount& c) noexcept {
    constexpr double kLargestDistance = 1e30;
    const double w = d.x * d.x + d.y * d.y;
    if (!(w > 0) || !std::isfinite(w)) {
        return;
    }
    // -(z / (x + i y)), then 2^-k.
    const double x = -(zr * d.x + zi * d.y) / w;
    const double y = -(zi * d.x - zr * d.y) / w;
    const double unit = std::sqrt(x * x + y * y);
    double scale = std::ldexp(log_z, static_cast<int>(std::clamp<std::int64_t>(-d.k, -4000, 4000)));
    if (!(scale * unit <= kLargestDistance)) {
        scale = kLargestDistance / unit;
    }
    c.de_x = static_cast<float>(x * scale);
    c.de_y = static_cast<float>(y * scale);
}

// A pixel at its exact escape: the reference, its own offset, spacing and state.
template <class T>
struct Escape {
    const T* zr_of;
    const T* zi_of;
    std::int64_t last;
    T dcr, dci, s;
    T dr, di, er, ei;
    std::int64_t m;
};

// From the exact escape on to |z| >= kSmoothRadius, then the smooth count, the phase and the
// distance estimate into c. Plain perturbed steps (rebasing where the reference ends) while the
// pixel is close to the reference, where d keeps digits that z would lose; once apart, z itself
// in double, which holds it as well as z = Z_m + d did, and D as doubles with an exponent. Out of
// line, on a copy of the state: once a pixel, and the walk's state stays in registers.
//
// A pixel that the exact test let out on the circle itself within T's rounding (on the real axis
// between -2 and 1/4, say, inside the set) may fall back inside. One that has not reached the
// radius within kSmoothStepLimit steps keeps its values at the exact escape and no estimate:
// it lies on the set's boundary as far as T tells. Without kDistance, no estimate.
template <bool kDistance, class T>
[[gnu::noinline]] void beyond_escape(Escape<T> e, DeepCount& c) noexcept {
    constexpr double kR2 = kSmoothRadius * kSmoothRadius;
    T zr = e.zr_of[e.m] + e.dr;
    T zi = e.zi_of[e.m] + e.di;
    double r2 = squared(zr, zi);
    const double escape_x = to_double(zr), escape_y = to_double(zi), escape_r2 = r2;
    std::int64_t steps = 0;
    // Close: |d| below 1/64 of |z|.
    while (r2 < kR2 && steps < kSmoothStepLimit && 4096 * squared(e.dr, e.di) < r2) {
        if (e.m == e.last) {
            e.dr = zr;
            e.di = zi;
            e.m = 0;
        }
        plain_step<kDistance>(e.zr_of, e.zi_of, e.m, e.dcr, e.dci, e.s, e.dr, e.di, e.er, e.ei);
        ++e.m;
        ++steps;
        zr = e.zr_of[e.m] + e.dr;
        zi = e.zi_of[e.m] + e.di;
        r2 = squared(zr, zi);
    }
    double x = to_double(zr), y = to_double(zi);
    ScaledD d;
    if constexpr (kDistance) {
        d = ScaledD::of(e.er, e.ei, e.s);
    }
    // c = Z_1 + dc.
    const double cr = to_double(e.last >= 1 ? e.zr_of[1] + e.dcr : e.dcr);
    const double ci = to_double(e.last >= 1 ? e.zi_of[1] + e.dci : e.dci);
    while (r2 < kR2 && steps < kSmoothStepLimit) {
        if constexpr (kDistance) {
            d.step(x, y);
        }
        const double nx = x * x - y * y + cr;
        y = 2 * x * y + ci;
        x = nx;
        r2 = x * x + y * y;
        ++steps;
    }
    const bool reached = r2 >= kR2;
    if (!reached) {
        x = escape_x;
        y = escape_y;
        r2 = std::max(escape_r2, 4.0);
        steps = 0;
    }
    const double log_z = 0.5 * std::log(r2);  // ln|z|
    c.smooth = static_cast<float>(static_cast<double>(c.count) + static_cast<double>(steps) + 1.0 -
                                  std::log2(log_z * (1 / std::numbers::ln2)));
    double turn = std::atan2(y, x) * (0.5 / std::numbers::pi);
    turn += turn < 0 ? 1.0 : 0.0;
    c.phase = static_cast<float>(turn);
    if (!(c.phase < 1.0f)) {
        c.phase = 0.0f;  // a turn just short of 1 rounds up to it
    }
    if (kDistance && reached) {
        distance_estimate(x, y, d, log_z, c);
    }
}

}  // namespace perturbation_detail

}  // namespace vortelle
