#pragma once
// A real number in MPFR, owned: the one place the deep engine touches MPFR's C interface. Values
// carry their own precision; results take the precision of the value they are stored into.

#include <mpfr.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

    // Rounded to nearest, ties to even, as mpfr_get_ld and mpfr_get_d round.
    long double to_long_double() const noexcept;
    double to_double() const noexcept;
    // To quad precision, through two long doubles, which hold 128 bits of it: MPFR's own
    // conversion is declared with _Float128, which not every C++ compiler knows.
    __float128 to_float128() const;
    // The same through MPFR's own calls, as the limbs' shortcut rounds it.
    __float128 to_float128_generic() const;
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

// z = z^2 + c from the three squares of z that the step needs, taken beforehand (by a
// SquaringTeam): zr2 = zr^2, zi2 = zi^2, sum2 = (zr + zi)^2. The same operations in the same
// order as mp_square_add, so the same bits.
inline void mp_step_from_squares(MpReal& zr, MpReal& zi, const MpReal& zr2, const MpReal& zi2,
                                 const MpReal& sum2, const MpReal& cr, const MpReal& ci,
                                 MpReal& scratch) {
    MpReal::sub(scratch, sum2, zr2);
    MpReal::sub(scratch, scratch, zi2);
    MpReal::add(zi, scratch, ci);
    MpReal::sub(zr, zr2, zi2);
    MpReal::add(zr, zr, cr);
}

// The three squarings of a step, zr^2, zi^2 and (zr + zi)^2, which do not depend on each other:
// at high precision each takes microseconds, so up to two helper threads, kept for the team's
// life, take one each while the caller takes the rest. The helpers sleep in std::atomic waits
// between steps. Each result is rounded as on one thread: the bits do not depend on the helpers.
class SquaringTeam {
  public:
    // Up to `helpers` (at most 2) helper threads; fewer where the system refuses a thread, none
    // where MPFR was built without thread-local state.
    explicit SquaringTeam(unsigned helpers);
    ~SquaringTeam();
    SquaringTeam(const SquaringTeam&) = delete;
    SquaringTeam& operator=(const SquaringTeam&) = delete;

    unsigned helpers() const noexcept { return static_cast<unsigned>(threads_.size()); }
    // Off, squares() takes all three on the caller and the helpers sleep until it is on again.
    void share(bool on) noexcept { sharing_ = on; }
    bool sharing() const noexcept { return sharing_ && !threads_.empty(); }

    // zr2 = zr^2, zi2 = zi^2, sum = zr + zi and sum2 = sum^2, each at its own precision. All five
    // must stay untouched by others until it returns.
    void squares(const MpReal& zr, const MpReal& zi, MpReal& zr2, MpReal& zi2, MpReal& sum,
                 MpReal& sum2);

  private:
    struct Job;
    void helper_loop(unsigned task);
    static void run(const Job& job, unsigned task);

    std::unique_ptr<Job> job_;
    std::atomic<std::uint32_t> generation_{0};  // one more for each step handed out
    std::atomic<std::uint32_t> done_{0};        // tasks finished, over the team's life
    std::atomic<bool> quit_{false};
    bool sharing_ = true;  // the caller's thread only
    // Tasks handed out: written by the caller before it hands out a step, read by the helpers
    // after they take it.
    std::atomic<std::uint32_t> handed_{0};
    std::vector<std::jthread> threads_;
};

}  // namespace vortelle
