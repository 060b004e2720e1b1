#include "core/deep/mp_real.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

namespace vortelle {

static_assert((kMaxDecimalExponent + 1) * 33220 / 10000 + 1 < MPFR_EMAX_DEFAULT &&
                  -(kMaxDecimalExponent + 1) * 33220 / 10000 - 1 > MPFR_EMIN_DEFAULT,
              "decimal exponents must stay inside MPFR's default exponent range");

namespace {

// MPFR allocates its own buffers; its strings are freed with its own function.
struct MpfrString {
    char* text = nullptr;
    ~MpfrString() {
        if (text != nullptr) {
            mpfr_free_str(text);
        }
    }
};

long clamp_precision(long bits) {
    if (bits < MPFR_PREC_MIN) {
        return MPFR_PREC_MIN;
    }
    return bits;
}

}  // namespace

MpReal::MpReal(long bits) {
    mpfr_init2(v_, clamp_precision(bits));
    mpfr_set_zero(v_, 1);
}

MpReal::MpReal(const MpReal& other) {
    mpfr_init2(v_, mpfr_get_prec(other.v_));
    mpfr_set(v_, other.v_, MPFR_RNDN);
}

MpReal& MpReal::operator=(const MpReal& other) {
    if (this != &other) {
        mpfr_set_prec(v_, mpfr_get_prec(other.v_));
        mpfr_set(v_, other.v_, MPFR_RNDN);
    }
    return *this;
}

MpReal::MpReal(MpReal&& other) noexcept {
    // A moved-from value stays valid: it gets the smallest precision and zero.
    mpfr_init2(v_, MPFR_PREC_MIN);
    mpfr_swap(v_, other.v_);
}

MpReal& MpReal::operator=(MpReal&& other) noexcept {
    mpfr_swap(v_, other.v_);
    return *this;
}

MpReal::~MpReal() {
    mpfr_clear(v_);
}

void MpReal::set_precision(long bits) {
    mpfr_prec_round(v_, clamp_precision(bits), MPFR_RNDN);
}

bool MpReal::set_decimal(std::string_view text) {
    // MPFR would also take hexadecimal, "inf", "nan" and leading blanks: a view's bound is a
    // plain decimal number only, within the range that MPFR holds.
    if (!is_decimal_number(text)) {
        return false;
    }
    const std::string copy(text);
    MpReal parsed(precision());
    if (mpfr_set_str(parsed.v_, copy.c_str(), 10, MPFR_RNDN) != 0 || !parsed.is_finite()) {
        return false;
    }
    mpfr_swap(v_, parsed.v_);
    return true;
}

__float128 MpReal::to_float128() const {
    const long double high = to_long_double();
    if (!std::isfinite(high)) {
        return high;
    }
    // v - high is exact at v's precision. One scratch value a thread: orbits convert every step.
    thread_local MpReal rest;
    thread_local MpReal high_mp(64);
    if (rest.precision() != precision()) {
        mpfr_set_prec(rest.v_, mpfr_get_prec(v_));
    }
    high_mp.set(high);
    mpfr_sub(rest.v_, v_, high_mp.v_, MPFR_RNDN);
    return static_cast<__float128>(high) + static_cast<__float128>(rest.to_long_double());
}

double MpReal::mantissa_exponent(std::int64_t& exponent) const noexcept {
    long e = 0;
    const double m = mpfr_get_d_2exp(&e, v_, MPFR_RNDN);
    exponent = m == 0 ? 0 : static_cast<std::int64_t>(e);
    return m;
}

std::string MpReal::to_fixed(long fraction_digits) const {
    MpfrString s;
    if (mpfr_asprintf(&s.text, "%.*Rf", static_cast<int>(fraction_digits), v_) < 0) {
        return {};
    }
    return s.text;
}

std::string MpReal::to_scientific(int digits) const {
    MpfrString s;
    if (mpfr_asprintf(&s.text, "%.*Re", std::max(digits - 1, 0), v_) < 0) {
        return {};
    }
    return s.text;
}

}  // namespace vortelle
