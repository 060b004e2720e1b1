#pragma once
// Proof that a deep pixel never escapes, so that it stops long before the limit with the count
// it would reach there.
//
// The proof: a closed disk B whose image under f^p (f(z) = z^2 + c, c the pixel's exact point)
// lies inside B. Then f^p maps B into a compact part of itself, has a fixed point there with
// multiplier below 1 in modulus (Schwarz-Pick), so f has an attracting cycle, which attracts the
// critical point 0 (Fatou): c lies inside the set, its orbit stays bounded, and as c != -2 it
// never reaches |z| = 2. Nothing else is asked of B: it need not hold the pixel's orbit, so the
// rounding that the pixel's own d gathered does not matter, only the rigour of the image.
//
// The image is followed as a disk D(Z_m + d, r) around the reference, with Z_m the reference's
// MPFR value: for |t| <= r, f(Z_m + d + t) = Z_{m+1} + d' + 2 (Z_m + d) t + t^2 + e, where d' is d
// stepped as a pixel steps and e gathers the MPFR step's rounding, the stored Z_m's rounding,
// the pixel offset's rounding and T's rounding of d'. So r' = 2 |Z_m + d| r + r^2 + |e|, every
// term rounded up.
//
// Where to try: after a window's lowest |z| (the orbit passes nearest 0 once a period, where
// z = Z_m + d carries the pixel's digits at depth) the orbit comes back within a small part of
// it, p steps later (Brent-style windows, doubling). One try a window bounds the work of an
// escaping pixel; trying only near the window's low and only on a close return makes tries rare.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {

// What the proof needs of a picture beyond its reference orbit, in the pixel's number type.
template <class T>
struct InteriorContext {
    // Bound of |exact pixel offset - the offset in T|, for every pixel of the picture.
    T offset_error{};
    // Bound of |Z_m^2 + C - Z_{m+1}| for the MPFR values: one MPFR step's rounding.
    T step_error{};
};

namespace interior_detail {

// T's unit roundoff (relative error of one rounded operation) and the bound of its absolute
// error below the normal range.
template <class T>
struct Units;
template <>
struct Units<double> {
    static constexpr double u = 0x1p-53;
    static double tiny() noexcept { return 64 * std::numeric_limits<double>::denorm_min(); }
};
template <>
struct Units<long double> {
    static constexpr double u = 0x1p-64;
    static long double tiny() noexcept {
        return 64 * std::numeric_limits<long double>::denorm_min();
    }
};
// Quad rounds from MPFR through two long doubles, and its magnitude() goes through long double.
template <>
struct Units<Quad> {
    static constexpr double u = 0x1p-62;
    static Quad tiny() noexcept { return static_cast<Quad>(0x1p-16440L); }
};
// A double mantissa; the exponent never runs out. A sum that drops the smaller term drops less
// than 2^-63 of the larger.
template <>
struct Units<WideFloat> {
    static constexpr double u = 0x1p-53;
    static WideFloat tiny() noexcept { return WideFloat(0.0); }
};

// The factor that covers the few roundings of each bound's formula. Summed in T: in double,
// 1 + 16 u of the wider types rounds to 1.
template <class T>
T rounding_allowance() noexcept {
    return T(1) + T(16 * Units<T>::u);
}

template <class T>
struct Disks {
    static constexpr int kRadii = 4;
    T r0[kRadii];
    T r[kRadii];
};

// |re| + |im|.
template <class T>
T l1(T re, T im) noexcept {
    return abs_of(re) + abs_of(im);
}

}  // namespace interior_detail

// The context of a picture whose reference orbit is iterated at `precision` bits and whose pixel
// offsets reach `largest` in modulus.
template <class T>
InteriorContext<T> interior_context(long precision, T largest) {
    using U = interior_detail::Units<T>;
    // A pixel offset is origin + index * spacing, each rounded once to T, or one rounding of an
    // offset from the classic tables: within 4 u (|origin| + |index * spacing|) per part, and
    // both parts of that are within 3 |largest|.
    const T offset_error = T(32 * U::u) * largest + U::tiny();
    // An MPFR step from |Z| <= 2 rounds five times at 2^-precision of values below 64.
    const long k = 10 - precision;
    T step_error{};
    if constexpr (std::is_same_v<T, WideFloat>) {
        step_error = WideFloat::from_parts(1.0, k);
    } else if constexpr (std::is_same_v<T, double>) {
        step_error = std::ldexp(1.0, static_cast<int>(std::max(k, -1074L)));
    } else {
        step_error = static_cast<T>(std::ldexp(1.0L, static_cast<int>(std::max(k, -16445L))));
    }
    return {offset_error, step_error + U::tiny()};
}

// Whether the disks D(a, r0_i), r0_i a few sizes from `delta` up, are each mapped into
// themselves by f^period for the pixel at reference offset dc. Sound for any a and delta.
template <class T>
[[gnu::noinline, gnu::cold]] bool prove_interior(const ReferenceOrbit<T>& orbit,
                                                 const InteriorContext<T>& context, T dcr, T dci,
                                                 T ar, T ai, T delta, std::int64_t period) {
    using U = interior_detail::Units<T>;
    using interior_detail::l1;
    const T u(U::u);
    const T up = interior_detail::rounding_allowance<T>();
    const T tiny = U::tiny();
    const T* zr_of = orbit.re();
    const T* zi_of = orbit.im();
    const std::int64_t last = orbit.length();
    if (last < 1) {
        return false;
    }
    constexpr int kRadii = interior_detail::Disks<T>::kRadii;
    interior_detail::Disks<T> disks;
    T size = delta;
    const T floor = T(kInteriorRadiusFloor) * l1(ar, ai) + tiny;
    if (size < floor) {
        size = floor;
    }
    T factor(kInteriorFirstRadius);
    for (int i = 0; i < kRadii; ++i) {
        disks.r0[i] = size * factor;
        disks.r[i] = disks.r0[i];
        factor = factor * T(kInteriorRadiusStep);
    }
    // Each step's error that does not depend on r: the offset's and the MPFR step's rounding.
    const T fixed = context.offset_error + context.step_error;
    const T dc_l1 = l1(dcr, dci);
    const T two(2);
    const T eight_u = T(8) * u;
    T dr = ar;
    T di = ai;
    std::int64_t m = 0;  // a disk around a itself: Z_0 = 0
    for (std::int64_t k = 0; k < period; ++k) {
        const T zr = zr_of[m];
        const T zi = zi_of[m];
        // |stored Z_m - MPFR Z_m|: twice u, as the long-double orbit is rounded twice (from MPFR
        // to quad, then to long double).
        const T z_error = two * u * l1(zr, zi) + tiny;
        const T a = magnitude(zr + dr, zi + di) * up + z_error;
        const T d_l1 = l1(dr, di);
        const T s = (two * l1(zr, zi) + d_l1) * d_l1 + dc_l1;
        const T slack = (two * z_error * d_l1 + eight_u * s + fixed) * up + tiny;
        for (int i = 0; i < kRadii; ++i) {
            disks.r[i] = ((two * a + disks.r[i]) * disks.r[i] + slack) * up + tiny;
        }
        const T tr = two * zr + dr;
        const T ti = two * zi + di;
        const T nr = tr * dr - ti * di + dcr;
        const T ni = tr * di + ti * dr + dci;
        dr = nr;
        di = ni;
        ++m;
        const T wr = zr_of[m] + dr;
        const T wi = zi_of[m] + di;
        // Far out the disk cannot come back small, and its numbers would overflow.
        const double big = to_double(l1(wr, wi));
        if (!(big < 8) || !(disks.r[0] < T(4))) {
            return false;
        }
        // As the pixel does: continue from the absolute value where it is the smaller, the
        // disk widened by the roundings of Z_m and of the sum.
        if (m == last || magnitude(wr, wi) < magnitude(dr, di)) {
            const T moved = (two * u * l1(zr_of[m], zi_of[m]) + u * l1(wr, wi)) * up + tiny;
            for (int i = 0; i < kRadii; ++i) {
                disks.r[i] = (disks.r[i] + moved) * up;
            }
            dr = wr;
            di = wi;
            m = 0;
        }
    }
    const T wr = zr_of[m] + dr;
    const T wi = zi_of[m] + di;
    const T moved = (two * u * l1(zr_of[m], zi_of[m]) + u * l1(wr, wi)) * up + tiny;
    const T offset = magnitude(wr - ar, wi - ai) * up + tiny;
    const T keep(1 - kInteriorMargin);
    for (int i = 0; i < kRadii; ++i) {
        if ((offset + moved + disks.r[i]) * up < disks.r0[i] * keep) {
            return true;
        }
    }
    return false;
}

// The watch a pixel keeps for a chance to prove itself interior: a few comparisons a step in
// the common case, the rest out of line.
template <class T>
class InteriorProbe {
  public:
    InteriorProbe(const ReferenceOrbit<T>& orbit, const InteriorContext<T>* context, T dcr,
                  T dci) noexcept
        : orbit_(orbit), context_(context), dcr_(dcr), dci_(dci) {
        if (context == nullptr) {
            window_end_ = std::numeric_limits<std::int64_t>::max();
        }
    }

    // Where the current window ends: the pixel's loop stops there for next_window().
    std::int64_t window_end() const noexcept { return window_end_; }

    // At z_n, n >= window_end(): a new window twice as long, from here.
    [[gnu::noinline, gnu::cold]] void next_window(std::int64_t n, T zr, T zi, double r2) noexcept {
        window_end_ = n + n;
        anchor(n, zr, zi, r2);
    }

    // After a step to z_n (|z|^2 about r2) that did not escape: whether look() is due, the one
    // test a step.
    [[gnu::always_inline]] bool near_low(double r2) const noexcept { return r2 <= watch_r2_; }

    // Whether the pixel is proven never to escape.
    [[gnu::noinline, gnu::cold]] bool look(std::int64_t n, T zr, T zi, double r2) noexcept {
        if (r2 < low_r2_) {
            anchor(n, zr, zi, r2);
            return false;
        }
        // Near the window's low: a close return to it?
        const T er = zr - low_re_;
        const T ei = zi - low_im_;
        if (T(kInteriorReturn) * low_l1_ < interior_detail::l1(er, ei)) {
            return false;
        }
        watch_r2_ = -1;  // one try a window
        return prove_interior(orbit_, *context_, dcr_, dci_, zr, zi, magnitude(er, ei), n - low_n_);
    }

  private:
    void anchor(std::int64_t n, T zr, T zi, double r2) noexcept {
        low_n_ = n;
        low_re_ = zr;
        low_im_ = zi;
        low_l1_ = interior_detail::l1(zr, zi);
        low_r2_ = r2;
        // |z_n - low| <= kInteriorReturn |low| needs |z_n| <= (1 + kInteriorReturn) |low|; a
        // little more for the rounding of r2.
        constexpr double kBand = (1 + 2 * kInteriorReturn) * (1 + 2 * kInteriorReturn);
        watch_r2_ = r2 * kBand;
    }

    const ReferenceOrbit<T>& orbit_;
    const InteriorContext<T>* context_;
    T dcr_, dci_;
    std::int64_t window_end_ = kInteriorFirstWindow;
    double watch_r2_ = -1;  // look closer at r2 up to this
    double low_r2_ = 0;
    std::int64_t low_n_ = 0;
    T low_re_{}, low_im_{}, low_l1_{};
};

}  // namespace vortelle
