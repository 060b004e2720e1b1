#pragma once
// A number held as the unevaluated sum hi + lo of two doubles, |lo| <= ulp(hi) / 2: about 106
// significand bits in double's exponent range, with hardware arithmetic (products through
// std::fma) several times faster than software quad. It recounts pixels where the view's
// offsets stay inside double's range with its whole significand to spare (see
// double_double_serves()).
//
// The operations follow the published error-free transformations (Knuth's two-sum, Dekker's
// fast two-sum and split product, or the fma product where the target has the instruction) and
// the double-word algorithms analysed by Joldes, Muller and Popescu (2017): the sum with both
// words' errors kept has relative error below 3 u^2, the product, with its cross terms rounded,
// below 7 u^2 (u = 2^-53), away from underflow. Rounding is not correct to the last bit; the test
// against MPFR checks the bounds this header claims.

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/interior_proof.h"
#include "core/deep/mp_real.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/rounding_bound.h"

namespace vortelle {

namespace double_double_detail {

struct Pair {
    double hi, lo;
};

// a + b = s + e exactly, any order of magnitude.
[[gnu::always_inline]] inline Pair two_sum(double a, double b) noexcept {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a + b = s + e exactly, for |a| >= |b| (or a = 0).
[[gnu::always_inline]] inline Pair fast_two_sum(double a, double b) noexcept {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a b = p + e exactly, away from underflow (and, without fma, from overflow by 2^27). Where the
// target has no fma instruction std::fma is a library call, slower than Dekker's split product.
#if defined(__FMA__)
inline constexpr bool kHardwareFma = true;
[[gnu::always_inline]] inline Pair two_prod(double a, double b) noexcept {
    const double p = a * b;
    return {p, std::fma(a, b, -p)};
}
#else
inline constexpr bool kHardwareFma = false;
// a = hi + lo with 26-bit halves.
[[gnu::always_inline]] inline Pair split(double a) noexcept {
    const double t = 0x1p27 * a + a;  // (2^27 + 1) a
    const double hi = t - (t - a);
    return {hi, a - hi};
}
[[gnu::always_inline]] inline Pair two_prod(double a, double b) noexcept {
    const double p = a * b;
    const Pair x = split(a);
    const Pair y = split(b);
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}
#endif

}  // namespace double_double_detail

class DoubleDouble {
  public:
    constexpr DoubleDouble() = default;
    constexpr DoubleDouble(double v) noexcept : hi_(v) {}  // NOLINT: used like a number
    constexpr DoubleDouble(int v) noexcept : hi_(v) {}     // NOLINT: T(2) in the templates
    // Rounded to 106 bits: from the wider orbit, and from long-double intermediates.
    DoubleDouble(Quad v) noexcept  // NOLINT: an orbit rounded from the quad one assigns these
        : hi_(static_cast<double>(v)), lo_(std::isfinite(hi_) ? static_cast<double>(v - hi_) : 0) {}
    explicit DoubleDouble(long double v) noexcept
        : hi_(static_cast<double>(v)),
          lo_(std::isfinite(hi_) ? static_cast<double>(v - static_cast<long double>(hi_)) : 0) {}
    // From two words that are already normalized (|lo| <= ulp(hi) / 2).
    static constexpr DoubleDouble from_words(double hi, double lo) noexcept {
        DoubleDouble d;
        d.hi_ = hi;
        d.lo_ = lo;
        return d;
    }

    double hi() const noexcept { return hi_; }
    double lo() const noexcept { return lo_; }
    long double to_long_double() const noexcept {
        return static_cast<long double>(hi_) + static_cast<long double>(lo_);
    }

    // Both words' errors kept: within 3 u^2 of the exact sum even where it cancels.
    [[gnu::always_inline]] friend DoubleDouble operator+(DoubleDouble a, DoubleDouble b) noexcept {
        using namespace double_double_detail;
        const Pair s = two_sum(a.hi_, b.hi_);
        const Pair t = two_sum(a.lo_, b.lo_);
        const Pair v = fast_two_sum(s.hi, s.lo + t.hi);
        const Pair z = fast_two_sum(v.hi, t.lo + v.lo);
        return from_words(z.hi, z.lo);
    }
    [[gnu::always_inline]] friend DoubleDouble operator-(DoubleDouble a) noexcept {
        return from_words(-a.hi_, -a.lo_);
    }
    [[gnu::always_inline]] friend DoubleDouble operator-(DoubleDouble a, DoubleDouble b) noexcept {
        return a + (-b);
    }
    // The exact product of the high words and the cross terms rounded, the low words' product
    // left out (below u^2 of the result).
    [[gnu::always_inline]] friend DoubleDouble operator*(DoubleDouble a, DoubleDouble b) noexcept {
        using namespace double_double_detail;
        const Pair c = two_prod(a.hi_, b.hi_);
        const double cross = a.hi_ * b.lo_ + a.lo_ * b.hi_;
        const Pair z = fast_two_sum(c.hi, c.lo + cross);
        return from_words(z.hi, z.lo);
    }
    // One correction of the double quotient by its exact remainder.
    friend DoubleDouble operator/(DoubleDouble a, DoubleDouble b) noexcept {
        const double q = a.hi_ / b.hi_;
        const DoubleDouble r = a - b * DoubleDouble(q);
        const DoubleDouble correction = DoubleDouble((r.hi_ + r.lo_) / b.hi_);
        return DoubleDouble(q) + correction;
    }
    DoubleDouble& operator+=(DoubleDouble b) noexcept { return *this = *this + b; }
    DoubleDouble& operator-=(DoubleDouble b) noexcept { return *this = *this - b; }
    DoubleDouble& operator*=(DoubleDouble b) noexcept { return *this = *this * b; }

    // Normalized words order by hi, then lo. NaN orders nowhere.
    friend bool operator<(DoubleDouble a, DoubleDouble b) noexcept {
        return a.hi_ < b.hi_ || (a.hi_ == b.hi_ && a.lo_ < b.lo_);
    }
    friend bool operator>(DoubleDouble a, DoubleDouble b) noexcept { return b < a; }
    friend bool operator==(DoubleDouble a, DoubleDouble b) noexcept {
        return a.hi_ == b.hi_ && a.lo_ == b.lo_;
    }

  private:
    double hi_ = 0;
    double lo_ = 0;
};

// Where double-double recounts instead of quad: a picture whose pixel spacing has binary
// exponent `spacing_exponent` (see kDoubleDoubleFloor).
constexpr bool double_double_serves(std::int64_t spacing_exponent) noexcept {
    return spacing_exponent >= kDoubleDoubleFloor;
}
// Whether its quadratic tables serve too: they square the picture's offsets (see
// kDoubleDoubleQuadraticFloor); below, the bilinear ones, which never do.
constexpr bool double_double_quadratic(std::int64_t spacing_exponent) noexcept {
    return spacing_exponent >= kDoubleDoubleQuadraticFloor;
}

template <>
inline DoubleDouble from_mp<DoubleDouble>(const MpReal& v) {
    const double hi = v.to_double();
    if (!std::isfinite(hi)) {
        return DoubleDouble(hi);
    }
    // v - hi is exact at v's precision. One scratch value a thread: orbits convert every step.
    thread_local MpReal rest;
    if (rest.precision() != v.precision()) {
        rest.set_precision(v.precision());
    }
    thread_local MpReal high(64);
    high.set(static_cast<long double>(hi));
    MpReal::sub(rest, v, high);
    return DoubleDouble::from_words(hi, rest.to_double());
}

inline double to_double(DoubleDouble v) noexcept {
    return v.hi();
}
inline DoubleDouble abs_of(DoubleDouble v) noexcept {
    return v.hi() < 0 ? -v : v;
}
inline bool finite_of(DoubleDouble v) noexcept {
    // An overflowed word leaves the other NaN or infinite: their sum is not finite either.
    return std::isfinite(v.hi() + v.lo());
}

// v 2^k, exact unless the low word leaves double's normal range.
inline DoubleDouble times_pow2(DoubleDouble v, std::int64_t k) noexcept {
    const int e = static_cast<int>(k);
    return DoubleDouble::from_words(std::ldexp(v.hi(), e), std::ldexp(v.lo(), e));
}
inline std::int64_t binary_exponent(DoubleDouble v) noexcept {
    return std::ilogb(v.hi());
}

// The square root of a magnitude: the double root corrected once by its exact residual.
inline DoubleDouble root_of(DoubleDouble v) noexcept {
    if (!(v.hi() > 0)) {
        return DoubleDouble(0.0);
    }
    const double s = std::sqrt(v.hi());
    const double residual = std::fma(-s, s, v.hi()) + v.lo();
    const double_double_detail::Pair r = double_double_detail::fast_two_sum(s, residual / (2 * s));
    return DoubleDouble::from_words(r.hi, r.lo);
}

// |re + i im| to the type's precision: scaled by a power of two near the larger part first,
// so that neither square leaves the range (the offsets' squares lie far below it).
inline DoubleDouble magnitude(DoubleDouble re, DoubleDouble im) noexcept {
    const double big = std::fmax(std::fabs(re.hi()), std::fabs(im.hi()));
    if (!(big > 0) || !std::isfinite(big)) {
        return DoubleDouble(big);
    }
    const std::int64_t k = std::ilogb(big);
    const DoubleDouble r = times_pow2(re, -k);
    const DoubleDouble i = times_pow2(im, -k);
    return times_pow2(root_of(r * r + i * i), k);
}

inline DoubleDouble quotient(DoubleDouble a, DoubleDouble b) noexcept {
    return a / b;
}

namespace interior_detail {
// Every operation above, magnitude() included, within a few u^2 = 2^-106 of its value; the
// orbit is rounded twice (MPFR to quad to double-double), within 2^-105. 2^-100 leaves room.
template <>
struct Units<DoubleDouble> {
    static constexpr double u = 0x1p-100;
    static DoubleDouble tiny() noexcept { return 64 * std::numeric_limits<double>::denorm_min(); }
};
}  // namespace interior_detail

// A quadratic skip as d' = (A + AA d + AB dc) d + (B + BB dc) dc. The generic form squares d
// and dc first, and deep in double's range those squares underflow while AA d^2 and BB dc^2
// do not: here every intermediate keeps the scale of a coefficient or of d.
template <>
[[gnu::always_inline]] inline void apply_quadratic<DoubleDouble>(
    const QuadraticStep<DoubleDouble>& s, DoubleDouble& dr, DoubleDouble& di, DoubleDouble dcr,
    DoubleDouble dci, DoubleDouble /*dc2r*/, DoubleDouble /*dc2i*/) noexcept {
    const DoubleDouble gr = s.ar + (s.aar * dr - s.aai * di) + (s.abr * dcr - s.abi * dci);
    const DoubleDouble gi = s.ai + (s.aar * di + s.aai * dr) + (s.abr * dci + s.abi * dcr);
    const DoubleDouble hr = s.br + (s.bbr * dcr - s.bbi * dci);
    const DoubleDouble hi = s.bi + (s.bbr * dci + s.bbi * dcr);
    const DoubleDouble nr = (gr * dr - gi * di) + (hr * dcr - hi * dci);
    const DoubleDouble ni = (gr * di + gi * dr) + (hr * dci + hi * dcr);
    dr = nr;
    di = ni;
}

// The bound of a proven recount (Recount::Always): each operation within 7 u^2 of its value
// (u = 2^-53), so the bound counts 2^-103 where long double's counts its unit roundoff.
template <>
struct RoundingBoundOf<DoubleDouble> {
    using type = ScaledRoundingBound<103>;
    static long double value(DoubleDouble v) noexcept { return v.to_long_double(); }
};

}  // namespace vortelle
