#include "core/deep/mp_real.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>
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

struct SquaringTeam::Job {
    const MpReal* zr = nullptr;
    const MpReal* zi = nullptr;
    MpReal* zr2 = nullptr;
    MpReal* zi2 = nullptr;
    MpReal* sum = nullptr;
    MpReal* sum2 = nullptr;
};

SquaringTeam::SquaringTeam(unsigned helpers) : job_(std::make_unique<Job>()) {
    // Without thread-local state MPFR's flags and caches are shared: one thread only.
    if (mpfr_buildopt_tls_p() == 0) {
        return;
    }
    const unsigned wanted = std::min(helpers, 2u);
    threads_.reserve(wanted);
    for (unsigned k = 0; k < wanted; ++k) {
        try {
            // The first helper takes the sum's square, the second zi's.
            threads_.emplace_back([this, task = 2 - k] { helper_loop(task); });
        } catch (const std::system_error&) {
            break;  // the caller takes that task too
        }
    }
}

SquaringTeam::~SquaringTeam() {
    quit_.store(true, std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    threads_.clear();  // joins
}

void SquaringTeam::run(const Job& job, unsigned task) {
    switch (task) {
        case 0:
            MpReal::sqr(*job.zr2, *job.zr);
            break;
        case 1:
            MpReal::sqr(*job.zi2, *job.zi);
            break;
        default:
            MpReal::add(*job.sum, *job.zr, *job.zi);
            MpReal::sqr(*job.sum2, *job.sum);
            break;
    }
}

void SquaringTeam::helper_loop(unsigned task) {
    std::uint32_t seen = 0;
    for (;;) {
        // Blocks until the caller hands out the next step (or ends the team).
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (quit_.load(std::memory_order_relaxed)) {
            return;
        }
        run(*job_, task);
        // The caller waits for the count to reach its target: only the last helper wakes it.
        const std::uint32_t before = done_.fetch_add(1, std::memory_order_acq_rel);
        if (before + 1 == handed_.load(std::memory_order_relaxed)) {
            done_.notify_one();
        }
    }
}

void SquaringTeam::squares(const MpReal& zr, const MpReal& zi, MpReal& zr2, MpReal& zi2,
                           MpReal& sum, MpReal& sum2) {
    *job_ = Job{&zr, &zi, &zr2, &zi2, &sum, &sum2};
    const unsigned helpers = sharing() ? this->helpers() : 0;
    if (helpers > 0) {
        handed_.store(handed_.load(std::memory_order_relaxed) + helpers, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
        generation_.notify_all();
    }
    // The helpers take the last tasks, the caller the first ones.
    for (unsigned task = 0; task + helpers < 3; ++task) {
        run(*job_, task);
    }
    // Each wait blocks until a helper reports; the count tells when both have.
    const std::uint32_t target = handed_.load(std::memory_order_relaxed);
    for (std::uint32_t d = done_.load(std::memory_order_acquire); d != target;
         d = done_.load(std::memory_order_acquire)) {
        done_.wait(d, std::memory_order_acquire);
    }
}

}  // namespace vortelle
