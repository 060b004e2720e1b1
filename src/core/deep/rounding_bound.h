#pragma once
// A first-order bound of the rounding error that a long-double pixel's difference d gathers in
// the perturbed iteration: each step multiplies the error by the step's derivative and adds the
// step's own roundings. Near deep minibrots, after a million steps, some pixels lose their count
// to long double's 64 bits; the bound finds them, so that a wider type can count them again.
//
// The bound is kept in units of 2^e, where 2^(e-1) <= max(|Re d|, |Im d|) < 2^e: d's range at
// depth exceeds a double's, but in those units the bound stays near 1 until it matters, and the
// change of units between steps is a power of two, so nothing is rounded but the bound itself.
// A skip adds its table's dropped terms at `truncation` times the skip's linear terms, where the
// caller gives it (recounts of double pixels); else they are not counted, their epsilon chosen
// to keep them from changing counts.
//
// The count can be vouched for where the true orbit makes the same escape decisions as the
// computed one: see Vouch below, which both bounds share.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "core/deep/float_bits.h"

namespace vortelle {

// Whether a count holds, given a bound of the error of z: the true orbit did not escape at a
// step the computed one stayed in, nor stay in at the step it escaped. The double bound watches
// |z| + error at every step; the long-double one, whose error costs an exponent to read, at the
// rebases: away from the circle the escape test is decided outside kEscapeWindow of |z|^2 = 4,
// at least 2^-14 of |z| from it, so an error that never reached kLost does not move those
// decisions. Within it each decision is checked against its own margin (|z|^2 moves by about
// 4 err there).
struct Vouch {
    static constexpr double kLost = 0x1p-16;
    static constexpr double kFloor = 0x1p-40;  // |z|^2 - 4 in double is rounded by less
    static bool near(double error, double r2) noexcept {
        return !(5 * error + kFloor < std::fabs(r2 - 4));
    }
};

// The bound of a double pixel: every value it bounds lies within double's range at the depths
// double serves, so the bound is kept in absolute terms, with no exponent. It bounds the
// modulus of the error; the factors that multiply it are moduli too (l1 norms, |Re| + |Im|,
// would gain up to sqrt 2 a step), and each step's new roundings are bounded by the l1 norms
// the step has at hand, which cost less and are added, not compounded.
class DoubleRoundingBound {
  public:
    static constexpr double kRoundoff = 0x1p-53;

    // dc_error: the bound of dc's own error (its rounding from MPFR), which every step adds
    // again through the iteration, as the rounding of the step's last sum adds part of |dc|_1.
    explicit DoubleRoundingBound(double dc_l1 = 0, double dc_error = 0) noexcept
        : dc_term_(kStepRoundings * kRoundoff * 2 * dc_l1 + dc_error) {}

    // A plain step d' = t d + dc with t = 2 Z_m + d as rounded, t1 = |t|_1, d1 = |d|_1, from
    // z = Z_m + d of modulus z_abs: the error e becomes (2 z + e) e, plus the step's roundings:
    // 2 Z_m (Z_m was rounded) and t, the four products and three sums, first order, each at
    // most u (t1 + d1) d1, and |d'|_1 <= (t1 + d1) d1 + |dc|_1 for the last sum.
    [[gnu::always_inline]] void step(double z_abs, double t1, double d1) noexcept {
        bound_ = (2 * z_abs + bound_) * bound_ + (kStepRoundings * kRoundoff * 2) * (t1 + d1) * d1 +
                 dc_term_;
    }

    // After a step or skip that did not escape, to z of modulus z_abs: the true z lies within
    // the bound of it, inside the circle only while their sum is.
    [[gnu::always_inline]] void watch(double z_abs) noexcept {
        highest_ = std::max(highest_, z_abs + bound_);
    }

    // A skip with derivative in d of modulus g and linear terms |A|_1 |d|_1 + |B|_1 |dc|_1 of
    // `linear` (the quadratic ones stay below them within the table's radius); `square` bounds
    // the term of the error's own square (|AA|_1, 0 for the bilinear skips). Its roundings and
    // the table's own are a few tens of u of those terms; `truncation` is the table's.
    [[gnu::always_inline]] void skip(double g, double square, double linear,
                                     double truncation) noexcept {
        bound_ =
            (g + square * bound_) * bound_ + (kSkipRoundings * kRoundoff + truncation) * 2 * linear;
    }

    // d becomes z = Z_m + d, rounded, where Z_m was rounded too: |Z_m|_1 <= z1 + d1.
    [[gnu::always_inline]] void rebase(double z1, double d1) noexcept {
        bound_ += 2 * kRoundoff * (2 * z1 + d1);
    }

    double error() const noexcept { return bound_; }

    // At a step inside the circle's window that did not escape.
    [[gnu::cold]] void near_circle(double r2) noexcept { lost_ = lost_ || Vouch::near(bound_, r2); }

    // Whether the count at an escape with |z|^2 = r2 (or at the limit, escaped false) cannot be
    // vouched for; also where the bound reaches `fraction` of |z|. Always vouched, whatever asked.
    bool uncertain(double fraction, double r2, bool escaped, bool /*vouch*/ = true) const noexcept {
        return lost_ || !(highest_ < 2 - Vouch::kFloor) || !(bound_ <= fraction * std::sqrt(r2)) ||
               (escaped && Vouch::near(bound_, r2));
    }

  private:
    // Multiples of u: the step's count of roundings above with room for their second order; a
    // skip's through the table's merges (each level rounds its coefficients once more) and the
    // skip's own five products and sums.
    static constexpr double kStepRoundings = 5;
    static constexpr double kSkipRoundings = 48;

    double dc_term_;
    double bound_ = 0;
    double highest_ = 0;  // of |z| + error, over the steps that stayed in
    bool lost_ = false;
};

// 2^k, exactly, where k >= -1074 (std::ldexp is not constexpr).
constexpr double power_of_two_constant(int k) noexcept {
    double v = 1;
    for (; k < 0; ++k) {
        v /= 2;
    }
    for (; k > 0; --k) {
        v *= 2;
    }
    return v;
}

// kRoundoff = 2^-kRoundoffBits: the unit roundoff of the pixel's type, long double's or quad's;
// quad's values come in as long double, whose 15-bit exponent holds theirs, and only their
// exponents and the derivatives' sizes are read from them.
template <int kRoundoffBits>
class ScaledRoundingBound {
  public:
    static constexpr double kRoundoff = power_of_two_constant(-kRoundoffBits);
    // A plain step to d' = (2 Z_m + d) d + dc, with |z| = |Z_m + d| before it, |z| >= |d| after
    // the rebase test: |2 Z_m + d| <= 3.5 |z|, and the step rounds 2 Z_m (Z_m itself was
    // rounded), the products and the sum.
    void step(double z_abs, long double nr, long double ni) noexcept {
        const int e = exponent_of(nr, ni);
        bound_ = power_of_two(e_ - e) * (2 * z_abs) * (bound_ + 10 * kRoundoff) + 2 * kRoundoff;
        e_ = e;
    }

    // A skip to d' whose derivative in d is g (a_l1 >= |A|, its linear coefficient, whose term
    // bounds the others within the table's radius).
    void skip(long double gr, long double gi, long double a_l1, long double nr, long double ni,
              double truncation = 0) noexcept {
        const int e = exponent_of(nr, ni);
        // In units of 2^e the derivative is near the ratio |d'| / |d|, well within a double.
        const long double scale = power_of_two_ld(e_ - e);
        const double sr = static_cast<double>(gr * scale);
        const double si = static_cast<double>(gi * scale);
        const double g = std::sqrt(sr * sr + si * si);
        const double a = static_cast<double>(a_l1 * scale);
        bound_ = g * bound_ + (12 * kRoundoff + 2 * truncation) * (a + 1);
        e_ = e;
    }

    // d becomes z = Z_m + d, rounded, where Z_m was rounded too.
    void rebase(long double zr, long double zi) noexcept {
        const int e = exponent_of(zr, zi);
        bound_ = power_of_two(e_ - e) * (bound_ + 2 * kRoundoff) + 2 * kRoundoff;
        e_ = e;
        // Between rebases the error rarely falls: there it is watched for having come near
        // the circle's margin.
        lost_ = lost_ || !(error() < Vouch::kLost);
    }

    // The bound of |error in d| (0 where it is below a double's range).
    double error() const noexcept { return std::ldexp(bound_, e_); }

    // Whether the bound reaches `fraction` of |z| (|z|^2 = r2); an overflowed one does.
    bool reaches(double fraction, double r2) const noexcept {
        return !(error() <= fraction * std::sqrt(r2));
    }

    // At a step inside the circle's window that did not escape.
    [[gnu::cold]] void near_circle(double r2) noexcept {
        lost_ = lost_ || Vouch::near(error(), r2);
    }

    // As DoubleRoundingBound::uncertain; unless `vouch`, only whether the bound reaches
    // `fraction` of |z|.
    bool uncertain(double fraction, double r2, bool escaped, bool vouch = true) const noexcept {
        if (!vouch) {
            return reaches(fraction, r2);
        }
        const double err = error();
        return lost_ || !(err < Vouch::kLost) || !(err <= fraction * std::sqrt(r2)) ||
               (escaped && Vouch::near(err, r2));
    }

  private:
    // e with 2^(e-1) <= max(|re|, |im|) < 2^e, near enough: rounding to double may make it one
    // more, which the bound allows for. From the double's bits where d is within a double's
    // range, which most steps are; else FXTRACT, which is slower but keeps d in its register
    // (reading long double bits from memory would hold d there, on the step's critical path).
    static int exponent_of(long double re, long double im) noexcept {
        constexpr std::uint64_t kMagnitude = ~(std::uint64_t{1} << 63);
        const std::uint64_t a = std::bit_cast<std::uint64_t>(static_cast<double>(re)) & kMagnitude;
        const std::uint64_t b = std::bit_cast<std::uint64_t>(static_cast<double>(im)) & kMagnitude;
        const int field = static_cast<int>(std::max(a, b) >> 52);
        if (field != 0 && field != 0x7ff) {
            return field - 1022;
        }
        return std::max(exponent_slow(re), exponent_slow(im));
    }
    static int exponent_slow(long double v) noexcept {
        long double significand;
        long double exponent;
        asm("fxtract" : "=t"(significand), "=u"(exponent) : "0"(v));
        (void)significand;
        // Through double: converting long double to int directly switches the x87 rounding
        // mode twice, which costs more than the rest of the bound.
        const long double e = std::clamp(exponent, -16446.0L, 16384.0L);
        return static_cast<int>(static_cast<double>(e)) + 1;
    }
    static double power_of_two(int k) noexcept {
        return double_from_bits(false, static_cast<std::uint64_t>(std::clamp(k, -900, 1023) + 1023),
                                0);
    }
    // Built from its bits: skips are many, and ldexp is a call.
    static long double power_of_two_ld(int k) noexcept {
        return extended_from_bits(std::uint64_t{1} << 63,
                                  static_cast<std::uint16_t>(std::clamp(k, -16381, 16383) + 16383));
    }

    double bound_ = 0;  // in units of 2^e_
    int e_ = -16382;    // d = 0
    bool lost_ = false;
};

using RoundingBound = ScaledRoundingBound<64>;

// The bound a pixel in T keeps, and its values as the bound reads them: long double's by
// default; double has its own (above), the wider types say theirs where they are defined.
template <class T>
struct RoundingBoundOf {
    using type = RoundingBound;
    static long double value(T v) noexcept { return static_cast<long double>(v); }
};
template <>
struct RoundingBoundOf<double> {
    using type = DoubleRoundingBound;
    static double value(double v) noexcept { return v; }
};
template <>
struct RoundingBoundOf<__float128> {
    using type = ScaledRoundingBound<113>;
    static long double value(__float128 v) noexcept { return static_cast<long double>(v); }
};

}  // namespace vortelle
