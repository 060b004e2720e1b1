#pragma once
// The number types of the deep engine and what the engine needs of each: the conversion from
// MPFR, magnitudes that neither overflow nor underflow, and a double for the escape test.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "core/deep/float_bits.h"
#include "core/deep/mp_real.h"
#include "core/deep/wide_float.h"

namespace vortelle {

// IEEE quadruple precision (113-bit significand, long double's exponent range), in software: far
// slower than long double, so it recounts only the long-double pixels whose rounding could have
// changed their count.
using Quad = __float128;

// Chosen by the view's pixel spacing (see choose_deep_number(); its switch points are in
// deep_tuning.h).
enum class DeepNumber { Double, LongDouble, Wide };

std::string_view deep_number_name(DeepNumber kind) noexcept;

// The type that serves a picture whose pixel spacing has binary exponent `spacing_exponent`
// (spacing ~ 2^spacing_exponent): double down to about 4e-121, x87 long double while every pixel
// offset stays clear of its subnormal range by a full significand, the wide type beyond.
DeepNumber choose_deep_number(std::int64_t spacing_exponent) noexcept;

template <class T>
T from_mp(const MpReal& v);

template <>
inline double from_mp<double>(const MpReal& v) {
    return v.to_double();
}
template <>
inline long double from_mp<long double>(const MpReal& v) {
    return v.to_long_double();
}
template <>
inline Quad from_mp<Quad>(const MpReal& v) {
    return v.to_float128();
}
template <>
inline WideFloat from_mp<WideFloat>(const MpReal& v) {
    std::int64_t e = 0;
    const double m = v.mantissa_exponent(e);
    return WideFloat::from_parts(m, e);
}

// A quad rounded to long double, to nearest, ties to even, as the compiler's conversion rounds
// it: that is a call into software arithmetic, and a long-double orbit rounded from a quad one
// takes three a step. Zeros, subnormals, infinities, NaNs and an overflow take the conversion.
inline long double long_double_of(Quad q) noexcept {
    static_assert(std::numeric_limits<long double>::digits == 64 && sizeof(Quad) == 16);
    using U128 = unsigned __int128;
    U128 bits;
    std::memcpy(&bits, &q, sizeof bits);
    auto field = static_cast<std::uint16_t>((bits >> 112) & 0x7FFF);
    if (field == 0 || field == 0x7FFF) {
        return static_cast<long double>(q);
    }
    const U128 significand = (U128{1} << 112) | (bits & ((U128{1} << 112) - 1));
    auto m = static_cast<std::uint64_t>(significand >> 49);
    const bool round_bit = ((significand >> 48) & 1) != 0;
    const bool sticky = (significand & ((U128{1} << 48) - 1)) != 0;
    if (round_bit && (sticky || (m & 1) != 0) && ++m == 0) {
        m = std::uint64_t{1} << 63;
        if (++field == 0x7FFF) {
            return static_cast<long double>(q);
        }
    }
    return extended_from_bits(
        m, static_cast<std::uint16_t>(field | ((bits >> 127) != 0 ? 0x8000 : 0)));
}

// `v` in the narrower orbit type T, as a cast rounds it.
template <class T, class U>
T narrowed(U v) noexcept {
    if constexpr (std::is_same_v<T, long double> && std::is_same_v<U, Quad>) {
        return long_double_of(v);
    } else {
        return static_cast<T>(v);
    }
}

inline double to_double(double v) noexcept {
    return v;
}
inline double to_double(long double v) noexcept {
    return static_cast<double>(v);
}
inline double to_double(Quad v) noexcept {
    return static_cast<double>(v);
}
inline double to_double(WideFloat v) noexcept {
    return v.to_double();
}

inline double abs_of(double v) noexcept {
    return std::fabs(v);
}
inline long double abs_of(long double v) noexcept {
    return std::fabs(v);
}
inline Quad abs_of(Quad v) noexcept {
    return v < 0 ? -v : v;
}
inline WideFloat abs_of(WideFloat v) noexcept {
    return abs(v);
}

inline bool finite_of(double v) noexcept {
    return std::isfinite(v);
}
inline bool finite_of(long double v) noexcept {
    return std::isfinite(v);
}
inline bool finite_of(Quad v) noexcept {
    // Infinite and NaN values leave NaN here, which equals nothing.
    const Quad zero = v - v;
    return zero == zero;
}
inline bool finite_of(WideFloat v) noexcept {
    return v.is_finite();
}

// |re + i im| without overflow or underflow of the squares.
inline double magnitude(double re, double im) noexcept {
    return std::hypot(re, im);
}
inline long double magnitude(long double re, long double im) noexcept {
    return std::hypot(re, im);
}
// To long double's precision, which the tables' radii need, no more.
inline Quad magnitude(Quad re, Quad im) noexcept {
    return static_cast<Quad>(
        std::hypot(static_cast<long double>(re), static_cast<long double>(im)));
}
inline WideFloat magnitude(WideFloat re, WideFloat im) noexcept {
    if (re.mantissa() == 0) {
        return abs(im);
    }
    if (im.mantissa() == 0) {
        return abs(re);
    }
    const std::int64_t e = std::max(re.exponent(), im.exponent());
    const double r = std::ldexp(re.mantissa(),
                                static_cast<int>(std::max<std::int64_t>(re.exponent() - e, -2000)));
    const double i = std::ldexp(im.mantissa(),
                                static_cast<int>(std::max<std::int64_t>(im.exponent() - e, -2000)));
    return WideFloat::from_parts(std::hypot(r, i), e);
}

// The square root of a magnitude.
inline double root_of(double v) noexcept {
    return std::sqrt(v);
}
inline long double root_of(long double v) noexcept {
    return std::sqrt(v);
}
inline Quad root_of(Quad v) noexcept {
    return static_cast<Quad>(std::sqrt(static_cast<long double>(v)));
}
inline WideFloat root_of(WideFloat v) noexcept {
    double m = v.mantissa();
    std::int64_t e = v.exponent();
    if ((e & 1) != 0) {
        m *= 2;
        e -= 1;
    }
    return WideFloat::from_parts(std::sqrt(m), e / 2);
}

// The smaller of two magnitudes, for the types without std::min's overloads.
template <class T>
T min_of(T a, T b) noexcept {
    return b < a ? b : a;
}

// a / b for magnitudes (b > 0).
inline double quotient(double a, double b) noexcept {
    return a / b;
}
inline long double quotient(long double a, long double b) noexcept {
    return a / b;
}
inline Quad quotient(Quad a, Quad b) noexcept {
    return a / b;
}
inline WideFloat quotient(WideFloat a, WideFloat b) noexcept {
    return WideFloat::from_parts(a.mantissa() / b.mantissa(), a.exponent() - b.exponent());
}

}  // namespace vortelle
