#pragma once
// Text to integer conversion as the edit boxes expect it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vortelle {

// Converts text to a 32-bit signed integer. Accepted: leading spaces (only the space character),
// then either an optional "+" or "-" and decimal digits within -2147483648..2147483647, or, with
// no sign, a hexadecimal prefix "$", "x", "X", "0x" or "0X" and at most eight significant hex
// digits (leading zeros do not count) taken as the 32-bit pattern, so "$FFFFFFFF" is -1.
// Anything else (empty text, a lone sign, trailing blanks, other characters, out of range)
// raises VortelleError("'<text>' is not a valid integer value") with the text as given.
std::int32_t str_to_int(std::string_view text);

// The highest iteration limit anywhere (a location file, the window's setting, the batch
// renderer's --iterations): what a 32-bit signed count holds.
inline constexpr std::uint32_t kMaxIterationLimit = 2147483647;

// An iteration limit as plain decimal digits, leading zeros allowed, from 1 to
// kMaxIterationLimit. Nothing for anything else: empty text, a sign, blanks, a point, an
// exponent, hexadecimal, zero, a value out of range. Each caller words its own refusal.
std::optional<std::uint32_t> parse_iteration_limit_digits(std::string_view text);

}  // namespace vortelle
