#pragma once
// Floating-point values built from their fields, where the arithmetic that would make them
// (ldexp, a conversion through software) is a call on a hot path. The caller keeps the fields
// within the type's normal range.

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vortelle {

// x87 extended: the 64-bit significand with its integer bit, then sign and biased exponent; the
// padding bytes zero.
inline long double extended_from_bits(std::uint64_t significand,
                                      std::uint16_t sign_exponent) noexcept {
    static_assert(std::numeric_limits<long double>::digits == 64,
                  "long double is the x87 extended type");
    unsigned char bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &significand, sizeof significand);
    std::memcpy(bytes + sizeof significand, &sign_exponent, sizeof sign_exponent);
    long double v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
}

// IEEE double: sign, biased exponent (1..2046) and the 52 bits below the implicit one.
inline double double_from_bits(bool negative, std::uint64_t biased_exponent,
                               std::uint64_t significand) noexcept {
    return std::bit_cast<double>((negative ? std::uint64_t{1} << 63 : 0) | (biased_exponent << 52) |
                                 (significand & ((std::uint64_t{1} << 52) - 1)));
}

}  // namespace vortelle
