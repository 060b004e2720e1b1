#pragma once
// The text of a decimal number, as a command line or a location file gives one: its one grammar,
// which MpReal converts exactly as it is checked here.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vortelle {

// The largest decimal exponent of a nonzero number's leading digit that decimal text may carry,
// either way: 10^(kMaxDecimalExponent + 1) lies inside MPFR's default exponent range (checked
// where MpReal converts), so every such number converts to a finite, nonzero value.
inline constexpr std::int64_t kMaxDecimalExponent = 300000000;

// The one grammar of decimal numbers: the texts MpReal::set_decimal converts, and so the Re, Im
// and Zoom of a location file. An optional sign, digits with at most one point (at least one
// digit before or after it), then optionally e or E, an optional sign and at least one exponent
// digit. Nothing else: no blanks, no hexadecimal, no inf or nan, no digit separators.
// A number that is not zero must also lie within 10^-kMaxDecimalExponent and
// 10^(kMaxDecimalExponent + 1) in magnitude (its leading digit's exponent, counting the point's
// place and the exponent, is at most kMaxDecimalExponent either way), so "1e300000000" and
// "0.1e-299999999" are numbers and "1e300000001" is out of range; zero takes any exponent.
enum class DecimalText { Number, Malformed, OutOfRange };
DecimalText check_decimal(std::string_view text);

// The decimal exponent of a number's leading digit: floor(log10 |x|), so 2 for "123.4" and -3
// for "0.00250e0"; none for zero and for a text check_decimal does not take as a number.
std::optional<std::int64_t> decimal_place(std::string_view text);

inline bool is_decimal_number(std::string_view text) {
    return check_decimal(text) == DecimalText::Number;
}

}  // namespace vortelle
