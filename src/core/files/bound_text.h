#pragma once
// Text forms of a region bound (an x87 extended value).
//
// The file form is fixed forever: users keep their coordinates files for years, so every
// character produced here is part of the file format.

#include <cfenv>
#include <limits>
#include <string>
#include <string_view>

namespace vortelle {

static_assert(std::numeric_limits<long double>::digits == 64,
              "region bounds need the x87 80-bit extended format");

// Sets round-to-nearest for its scope and restores the previous mode after. The file forms
// depend on it, whatever mode other code may have left behind.
class ScopedNearestRounding {
  public:
    ScopedNearestRounding();
    ~ScopedNearestRounding();
    ScopedNearestRounding(const ScopedNearestRounding&) = delete;
    ScopedNearestRounding& operator=(const ScopedNearestRounding&) = delete;

  private:
    int saved_;
};

// x * 10^p rounded once to the nearest extended value, ties to even: the exact product (or
// quotient for p < 0) is formed in integer arithmetic and rounded a single time, subnormal and
// overflowing results included (overflow gives an infinity, like any rounded operation).
// Infinities, NaNs and zeros come back unchanged. Exact for every p, so a decimal of up to 19
// digits scaled this way is the extended value nearest to it.
long double scale_pow10(long double x, int p);

// The 23-character file form: sign (blank or "-", from the sign bit), one digit, ".", 14 digits,
// "E", exponent sign, four exponent digits; " 0.00000000000000E+0000" for zero. Infinities and
// NaNs give "+Inf", "-Inf", "Nan" right-aligned in 23 characters. The digits come from the
// normalise-then-round procedure of the format: each normalising step divides (multiplies) by
// 10^k rounded once (scale_pow10), then t = m * 10^17 in extended is rounded to an integer
// (ties to even), rounded again at its 16th digit, and the "1x" case drops its 16th digit.
std::string format_bound(long double v);

// The four bounds in the order x_min, y_min, x_max, y_max, each in the file form, joined by
// single blanks: 95 characters without a line end.
std::string numbers_line(long double x_min, long double y_min, long double x_max,
                         long double y_max);

// The "%1.18f" display form: "-" for a negative value, the integer part, decimal_separator and
// exactly 18 decimals. The value is rounded to at most 18 significant digits and 18 decimals;
// places past its significant digits show "0"; "-4" shows "-4.000000000000000000". A value that
// shows as zero carries no "-".
// From 10^18 on (after that rounding) the exponent form "d.<17 digits>E+<exponent>" is used,
// e.g. "1.00000000000000000E+18" with the same separator. Infinities and NaNs show as "Inf",
// "-Inf" and "Nan".
std::string display_form(long double v, std::string_view decimal_separator = ".");

}  // namespace vortelle
