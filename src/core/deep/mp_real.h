#pragma once
// A real number in MPFR, owned: the one place the deep engine touches MPFR's C interface. Values
// carry their own precision; results take the precision of the value they are stored into.

#include <mpfr.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "core/files/decimal_text.h"

namespace vortelle {

class MpReal {
  public:
    explicit MpReal(long bits = 64);
    MpReal(const MpReal& other);
    MpReal& operator=(const MpReal& other);
    MpReal(MpReal&& other) noexcept;
    MpReal& operator=(MpReal&& other) noexcept;
    ~MpReal();

    long precision() const noexcept { return static_cast<long>(mpfr_get_prec(v_)); }
    // Changes the precision keeping the value (rounded to nearest).
    void set_precision(long bits);

    // Decimal text as a command line or a location file gives it, rounded to nearest. False
    // (value unchanged) exactly when is_decimal_number refuses the text.
    bool set_decimal(std::string_view text);
    void set(long double v) { mpfr_set_ld(v_, v, MPFR_RNDN); }
    void set(const MpReal& v) { mpfr_set(v_, v.v_, MPFR_RNDN); }

    long double to_long_double() const noexcept { return mpfr_get_ld(v_, MPFR_RNDN); }
    double to_double() const noexcept { return mpfr_get_d(v_, MPFR_RNDN); }
    // To quad precision, through two long doubles, which hold 128 bits of it: MPFR's own
    // conversion is declared with _Float128, which not every C++ compiler knows.
    __float128 to_float128() const;
    // v = mantissa * 2^exponent with 0.5 <= |mantissa| < 1 (0 for zero), for any exponent.
    double mantissa_exponent(std::int64_t& exponent) const noexcept;
    bool is_zero() const noexcept { return mpfr_zero_p(v_) != 0; }
    bool is_finite() const noexcept { return mpfr_number_p(v_) != 0; }
    int sign() const noexcept { return mpfr_sgn(v_); }
    // floor(log2 |v|) + 1 for v != 0: the binary exponent.
    std::int64_t exponent() const noexcept { return static_cast<std::int64_t>(mpfr_get_exp(v_)); }

    // Fixed notation with `fraction_digits` digits after the point, rounded to nearest.
    std::string to_fixed(long fraction_digits) const;
    // Scientific notation with `digits` significant digits ("1.23456e-1086").
    std::string to_scientific(int digits) const;

    mpfr_ptr get() noexcept { return v_; }
    mpfr_srcptr get() const noexcept { return v_; }

    // r = a op b, rounded to r's precision.
    static void add(MpReal& r, const MpReal& a, const MpReal& b) {
        mpfr_add(r.v_, a.v_, b.v_, MPFR_RNDN);
    }
    static void sub(MpReal& r, const MpReal& a, const MpReal& b) {
        mpfr_sub(r.v_, a.v_, b.v_, MPFR_RNDN);
    }
    static void mul(MpReal& r, const MpReal& a, const MpReal& b) {
        mpfr_mul(r.v_, a.v_, b.v_, MPFR_RNDN);
    }
    static void div(MpReal& r, const MpReal& a, const MpReal& b) {
        mpfr_div(r.v_, a.v_, b.v_, MPFR_RNDN);
    }
    static void sqr(MpReal& r, const MpReal& a) { mpfr_sqr(r.v_, a.v_, MPFR_RNDN); }
    static void mul_si(MpReal& r, const MpReal& a, long b) {
        mpfr_mul_si(r.v_, a.v_, b, MPFR_RNDN);
    }
    static void div_si(MpReal& r, const MpReal& a, long b) {
        mpfr_div_si(r.v_, a.v_, b, MPFR_RNDN);
    }
    static void mul_2exp(MpReal& r, const MpReal& a, long e) {
        mpfr_mul_2si(r.v_, a.v_, e, MPFR_RNDN);
    }
    static int compare(const MpReal& a, const MpReal& b) { return mpfr_cmp(a.v_, b.v_); }
    static int compare_abs(const MpReal& a, const MpReal& b) { return mpfr_cmpabs(a.v_, b.v_); }
    // v = 10^e for e >= 0, rounded up at v's precision.
    void set_power_of_ten(unsigned long e) { mpfr_ui_pow_ui(v_, 10, e, MPFR_RNDU); }

  private:
    mpfr_t v_;
};

// z = z^2 + c, given zr2 = zr^2 and zi2 = zi^2 already (the escape test wants them first), with
// 2 zr zi as (zr + zi)^2 - zr^2 - zi^2: squarings are cheaper than products at high precision.
inline void mp_square_add(MpReal& zr, MpReal& zi, const MpReal& zr2, const MpReal& zi2,
                          const MpReal& cr, const MpReal& ci, MpReal& scratch) {
    MpReal::add(scratch, zr, zi);
    MpReal::sqr(scratch, scratch);
    MpReal::sub(scratch, scratch, zr2);
    MpReal::sub(scratch, scratch, zi2);
    MpReal::add(zi, scratch, ci);
    MpReal::sub(zr, zr2, zi2);
    MpReal::add(zr, zr, cr);
}

}  // namespace vortelle
