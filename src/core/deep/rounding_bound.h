#pragma once
// A first-order bound of the rounding error that a long-double pixel's difference d gathers in
// the perturbed iteration: each step multiplies the error by the step's derivative and adds the
// step's own roundings. Near deep minibrots, after a million steps, some pixels lose their count
// to long double's 64 bits; the bound finds them, so that a wider type can count them again.
//
// The bound is kept in units of 2^e, where 2^(e-1) <= max(|Re d|, |Im d|) < 2^e: d's range at
// depth exceeds a double's, but in those units the bound stays near 1 until it matters, and the
// change of units between steps is a power of two, so nothing is rounded but the bound itself.
// The tables' dropped terms are not counted: their epsilon is chosen to keep them from changing
// counts.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vortelle {

class RoundingBound {
  public:
    static constexpr double kRoundoff = 0x1p-64;  // long double's unit roundoff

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
    void skip(long double gr, long double gi, long double a_l1, long double nr,
              long double ni) noexcept {
        const int e = exponent_of(nr, ni);
        // In units of 2^e the derivative is near the ratio |d'| / |d|, well within a double.
        const long double scale = power_of_two_ld(e_ - e);
        const double sr = static_cast<double>(gr * scale);
        const double si = static_cast<double>(gi * scale);
        const double g = std::sqrt(sr * sr + si * si);
        const double a = static_cast<double>(a_l1 * scale);
        bound_ = g * bound_ + 12 * kRoundoff * (a + 1);
        e_ = e;
    }

    // d becomes z = Z_m + d, rounded, where Z_m was rounded too.
    void rebase(long double zr, long double zi) noexcept {
        const int e = exponent_of(zr, zi);
        bound_ = power_of_two(e_ - e) * (bound_ + 2 * kRoundoff) + 2 * kRoundoff;
        e_ = e;
    }

    // The bound of |error in d| (0 where it is below a double's range).
    double error() const noexcept { return std::ldexp(bound_, e_); }

    // Whether the bound reaches `fraction` of |z| (|z|^2 = r2); an overflowed one does.
    bool reaches(double fraction, double r2) const noexcept {
        return !(error() <= fraction * std::sqrt(r2));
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
        k = std::clamp(k, -900, 1023);
        return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
    }
    // Built from its bits: skips are many, and ldexp is a call.
    static long double power_of_two_ld(int k) noexcept {
        const std::uint16_t sign_exponent =
            static_cast<std::uint16_t>(std::clamp(k, -16381, 16383) + 16383);
        const std::uint64_t significand = std::uint64_t{1} << 63;
        unsigned char bytes[sizeof(long double)] = {};
        std::memcpy(bytes, &significand, sizeof significand);
        std::memcpy(bytes + 8, &sign_exponent, sizeof sign_exponent);
        long double v;
        std::memcpy(&v, bytes, sizeof v);
        return v;
    }

    double bound_ = 0;  // in units of 2^e_
    int e_ = -16382;    // d = 0
};

}  // namespace vortelle
