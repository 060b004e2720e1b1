#include "core/deep/mp_real.h"

#include "core/deep/float_bits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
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

namespace {

static_assert(GMP_NUMB_BITS == 64, "the conversions read 64-bit limbs");

using Limb = mp_limb_t;

// Bits of a significand read through `limb` (limb i of n, least significant first; bit j is bit
// j % 64 of limb j / 64): the rounded integer of its top bits and the power of two it stands at.
struct Rounded {
    std::uint64_t bits = 0;  // its top bit set; 0 for zero
    long scale = 0;          // value = bits * 2^scale
    bool up = false;         // rounded away from zero
};

template <class Get>
std::uint64_t window_below(const Get& limb, long top) {
    // The 64 bits just below index `top` (bits top-64 .. top-1), zeros below bit 0.
    const long lo = top - 64;
    if (lo < 0) {
        return top <= 0 ? 0 : limb(0) << (64 - top);
    }
    const long i = lo / 64;
    const int shift = static_cast<int>(lo % 64);
    if (shift == 0) {
        return limb(i);
    }
    return (limb(i) >> shift) | (limb(i + 1) << (64 - shift));
}

template <class Get>
bool any_below(const Get& limb, long j) {
    if (j <= 0) {
        return false;
    }
    const long i = j / 64;
    const int shift = static_cast<int>(j % 64);
    if (shift != 0 && (limb(i) & ((Limb{1} << shift) - 1)) != 0) {
        return true;
    }
    for (long k = i - 1; k >= 0; --k) {
        if (limb(k) != 0) {
            return true;
        }
    }
    return false;
}

// Rounds to nearest, ties to even, to `width` (1..64) bits from the highest set bit; `weight0`
// is the power of two of bit 0. Zero where no bit below `n` limbs is set.
template <class Get>
Rounded round_limbs(const Get& limb, long n, int width, long weight0) {
    long t = n - 1;
    while (t >= 0 && limb(t) == 0) {
        --t;
    }
    if (t < 0) {
        return {};
    }
    const long top = 64 * t + 64 - std::countl_zero(limb(t));  // one above the highest set bit
    const std::uint64_t w = window_below(limb, top);
    Rounded r{w >> (64 - width), weight0 + top - width};
    const long round_at = top - width - 1;  // the first bit dropped
    const bool round_bit = round_at >= 0 && (width < 64 ? (w >> (63 - width)) & 1
                                                        : window_below(limb, top - 64) >> 63);
    if (round_bit && ((r.bits & 1) != 0 || any_below(limb, round_at))) {
        ++r.bits;
        r.up = true;
        if (width == 64 ? r.bits == 0 : r.bits >> width != 0) {
            r.bits = std::uint64_t{1} << (width - 1);
            ++r.scale;
        }
    }
    return r;
}

// A regular MPFR value's significand as MPFR keeps it: value = 0.limbs * 2^exp.
struct Significand {
    const Limb* d = nullptr;
    long n = 0;
    long exp = 0;
    bool negative = false;
    long weight0() const noexcept { return exp - 64 * n; }
    Limb operator()(long i) const noexcept { return d[i]; }
};

bool significand_of(mpfr_srcptr v, Significand& s) {
    if (mpfr_regular_p(v) == 0) {
        return false;
    }
    s.d = static_cast<const Limb*>(mpfr_custom_get_significand(v));
    s.n = static_cast<long>((mpfr_get_prec(v) + 63) / 64);
    s.exp = static_cast<long>(mpfr_get_exp(v));
    s.negative = mpfr_signbit(v) != 0;
    return true;
}

// x87 extended: 64-bit significand with its integer bit, then sign and biased exponent.
long double extended_of(bool negative, const Rounded& r) {
    const long biased = r.scale + 63 + 16383;
    return extended_from_bits(r.bits, static_cast<std::uint16_t>((negative ? 0x8000 : 0) |
                                                                 static_cast<unsigned>(biased)));
}

// Normal x87 extended values (away from the subnormals and the overflow).
bool extended_normal(const Rounded& r) {
    return r.scale + 63 >= -16382 && r.scale + 63 <= 16383;
}

// What is left of a value once rounded to long double (`high`), itself rounded to long double
// (bits 0 for none); nothing where that falls outside the normal range. It has high's sign
// unless high was rounded up.
std::optional<Rounded> rest_of(const Significand& s, const Rounded& high) {
    const long n = s.n - 1;  // the limbs below high's bits
    Rounded r;
    if (!high.up) {
        r = round_limbs(s, n, 64, s.weight0());
    } else {
        // Rounded up: rest = -(2^(64 n) - low limbs), the low limbs negated in two's complement.
        long k = 0;
        while (s.d[k] == 0) {
            ++k;  // a limb below is set: the rounding went up
        }
        const auto negated = [&s, k](long i) -> Limb {
            return i < k ? 0 : i == k ? ~s.d[i] + 1 : ~s.d[i];
        };
        r = round_limbs(negated, n, 64, s.weight0());
    }
    if (r.bits != 0 && !extended_normal(r)) {
        return std::nullopt;
    }
    return r;
}

// high + rest rounded to quad, to nearest, ties to even, as the quad addition of the two long
// doubles rounds it, from their integers; nothing where the sum leaves quad's normal range.
std::optional<__float128> quad_sum(bool negative, const Rounded& high, const Rounded& rest,
                                   bool same_sign) {
    using U128 = unsigned __int128;
    U128 q = static_cast<U128>(high.bits) << 49;  // 113 bits
    long scale = high.scale - 49;
    // A rest at least 2^64 below high's lowest bit changes the sum by less than half of the
    // sum's own lowest bit, with no tie: the sum is high.
    const long d = high.scale - rest.scale;  // at least 64: the rest is within half of high's unit
    if (rest.bits != 0 && d < 64) {
        return std::nullopt;
    }
    if (rest.bits != 0 && d <= 120) {
        // S = high.bits 2^d +- rest.bits in units of the rest's lowest bit: top * 2^128 + lo.
        U128 lo = static_cast<U128>(high.bits) << d;
        std::uint64_t top = d > 64 ? high.bits >> (128 - d) : 0;
        if (same_sign) {
            lo += rest.bits;
            top += lo < rest.bits ? 1 : 0;
        } else {
            top -= lo < rest.bits ? 1 : 0;
            lo -= rest.bits;
        }
        const auto lo_high = static_cast<std::uint64_t>(lo >> 64);
        const long highest = top != 0       ? 191 - std::countl_zero(top)
                             : lo_high != 0 ? 127 - std::countl_zero(lo_high)
                                            : 63 - std::countl_zero(static_cast<std::uint64_t>(lo));
        const int shift = static_cast<int>(highest - 112);  // at least 14: S > 2^126
        q = (lo >> shift) | (static_cast<U128>(top) << (128 - shift));
        scale = rest.scale + shift;
        const bool round_bit = ((lo >> (shift - 1)) & 1) != 0;
        const bool sticky = (lo & ((U128{1} << (shift - 1)) - 1)) != 0;
        if (round_bit && (sticky || (q & 1) != 0)) {
            ++q;
            if (q >> 113 != 0) {
                q >>= 1;
                ++scale;
            }
        }
    }
    const long e = scale + 112;
    if (e < -16382 || e > 16383) {
        return std::nullopt;
    }
    const U128 bits = (static_cast<U128>(negative ? 1 : 0) << 127) |
                      (static_cast<U128>(e + 16383) << 112) | (q & ((U128{1} << 112) - 1));
    __float128 out;
    std::memcpy(&out, &bits, sizeof out);
    return out;
}

}  // namespace

// From the limbs: the generic MPFR conversions allocate and round through several calls, and
// an orbit converts every step. Values outside the normal range go to MPFR, which rounds those.
double MpReal::to_double() const noexcept {
    Significand s;
    if (!significand_of(v_, s)) {
        return mpfr_get_d(v_, MPFR_RNDN);
    }
    const Rounded r = round_limbs(s, s.n, 53, s.weight0());
    const long e = r.scale + 52;
    if (e < -1022 || e > 1023) {
        return mpfr_get_d(v_, MPFR_RNDN);
    }
    return double_from_bits(s.negative, static_cast<std::uint64_t>(e + 1023), r.bits);
}

long double MpReal::to_long_double() const noexcept {
    Significand s;
    if (!significand_of(v_, s)) {
        return mpfr_get_ld(v_, MPFR_RNDN);
    }
    const Rounded r = round_limbs(s, s.n, 64, s.weight0());
    if (!extended_normal(r)) {
        return mpfr_get_ld(v_, MPFR_RNDN);
    }
    return extended_of(s.negative, r);
}

// high + rest, high the value rounded to long double and rest what is left rounded to long
// double in turn: the quad orbit has always been rounded so, and keeps its bits.
__float128 MpReal::to_float128() const {
    Significand s;
    if (significand_of(v_, s)) {
        const Rounded high = round_limbs(s, s.n, 64, s.weight0());
        if (extended_normal(high)) {
            if (const auto rest = rest_of(s, high)) {
                if (const auto sum = quad_sum(s.negative, high, *rest, !high.up)) {
                    return *sum;
                }
            }
        }
    }
    return to_float128_generic();
}

__float128 MpReal::to_float128_generic() const {
    const long double high = mpfr_get_ld(v_, MPFR_RNDN);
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
    return static_cast<__float128>(high) + static_cast<__float128>(mpfr_get_ld(rest.v_, MPFR_RNDN));
}

double MpReal::mantissa_exponent(std::int64_t& exponent) const noexcept {
    Significand s;
    if (!significand_of(v_, s)) {
        long e = 0;
        const double m = mpfr_get_d_2exp(&e, v_, MPFR_RNDN);
        exponent = m == 0 ? 0 : static_cast<std::int64_t>(e);
        return m;
    }
    // bits * 2^-53 lies in [0.5, 1): exact as a double, any exponent.
    const Rounded r = round_limbs(s, s.n, 53, s.weight0());
    exponent = static_cast<std::int64_t>(r.scale) + 53;
    return double_from_bits(s.negative, 1022, r.bits);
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
