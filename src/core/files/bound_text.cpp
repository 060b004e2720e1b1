#include "core/files/bound_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vortelle {

ScopedNearestRounding::ScopedNearestRounding() : saved_(std::fegetround()) {
    if (saved_ != FE_TONEAREST) {
        std::fesetround(FE_TONEAREST);
    }
}

ScopedNearestRounding::~ScopedNearestRounding() {
    if (saved_ != FE_TONEAREST) {
        std::fesetround(saved_);
    }
}

namespace {

// 10^0 .. 10^27: 5^27 < 2^64, so every one is exact in extended.
constexpr std::array<long double, 28> kExactPow10 = [] {
    std::array<long double, 28> t{};
    long double p = 1.0L;
    for (long double& e : t) {
        e = p;
        p *= 10.0L;
    }
    return t;
}();

// Extended: leading bit of the largest finite value 2^16383, lowest bit of a subnormal 2^-16445.
constexpr int kMaxExp = 16383;
constexpr int kMinBit = -16445;
// |x| lies in [2^-16445, 2^16384), so beyond this power of ten the result always overflows to
// infinity (p > 0) or rounds to zero (p < 0).
constexpr int kPow10Saturate = 9900;

// Just enough unsigned big-integer arithmetic to form exact products and quotients with powers
// of five. Little-endian 32-bit limbs without leading zero limbs.
class BigNat {
  public:
    explicit BigNat(std::uint64_t v) {
        while (v != 0) {
            w_.push_back(static_cast<std::uint32_t>(v));
            v >>= 32;
        }
    }

    bool is_zero() const { return w_.empty(); }

    int bit_length() const {
        if (w_.empty()) {
            return 0;
        }
        return static_cast<int>(w_.size() - 1) * 32 + (32 - std::countl_zero(w_.back()));
    }

    bool bit(int i) const {
        const auto limb = static_cast<std::size_t>(i / 32);
        return limb < w_.size() && ((w_[limb] >> (i % 32)) & 1U) != 0;
    }

    // True when some bit below position i is set.
    bool any_below(int i) const {
        const auto full = static_cast<std::size_t>(i / 32);
        for (std::size_t k = 0; k < full && k < w_.size(); ++k) {
            if (w_[k] != 0) {
                return true;
            }
        }
        const int rest = i % 32;
        return rest != 0 && full < w_.size() && (w_[full] & ((1U << rest) - 1U)) != 0;
    }

    // Bits lo .. lo+63 as an integer.
    std::uint64_t bits_from(int lo) const {
        std::uint64_t r = 0;
        for (int b = 63; b >= 0; --b) {
            r = (r << 1) | (bit(lo + b) ? 1U : 0U);
        }
        return r;
    }

    void mul_small(std::uint32_t m) {
        std::uint64_t carry = 0;
        for (std::uint32_t& limb : w_) {
            const std::uint64_t v = std::uint64_t{limb} * m + carry;
            limb = static_cast<std::uint32_t>(v);
            carry = v >> 32;
        }
        if (carry != 0) {
            w_.push_back(static_cast<std::uint32_t>(carry));
        }
    }

    void mul_pow5(int n) {
        constexpr std::uint32_t k5Pow13 = 1220703125U;  // largest power of five below 2^32
        for (; n >= 13; n -= 13) {
            mul_small(k5Pow13);
        }
        std::uint32_t rest = 1;
        for (; n > 0; --n) {
            rest *= 5;
        }
        mul_small(rest);
    }

    void shift_left(int bits) {
        if (w_.empty() || bits == 0) {
            return;
        }
        const auto limbs = static_cast<std::size_t>(bits / 32);
        const int rest = bits % 32;
        w_.insert(w_.begin(), limbs, 0U);
        if (rest != 0) {
            std::uint32_t carry = 0;
            for (std::size_t k = limbs; k < w_.size(); ++k) {
                const std::uint32_t v = w_[k];
                w_[k] = (v << rest) | carry;
                carry = v >> (32 - rest);
            }
            if (carry != 0) {
                w_.push_back(carry);
            }
        }
    }

    BigNat shifted_right(int bits) const {
        BigNat r(0);
        const auto limbs = static_cast<std::size_t>(bits / 32);
        if (limbs >= w_.size()) {
            return r;
        }
        const int rest = bits % 32;
        r.w_.assign(w_.begin() + static_cast<std::ptrdiff_t>(limbs), w_.end());
        if (rest != 0) {
            for (std::size_t k = 0; k < r.w_.size(); ++k) {
                const std::uint32_t hi = k + 1 < r.w_.size() ? r.w_[k + 1] : 0U;
                r.w_[k] = (r.w_[k] >> rest) | (hi << (32 - rest));
            }
        }
        r.trim();
        return r;
    }

    void set_bit0() {
        if (w_.empty()) {
            w_.push_back(0U);
        }
        w_[0] |= 1U;
    }

    int compare(const BigNat& o) const {
        if (w_.size() != o.w_.size()) {
            return w_.size() < o.w_.size() ? -1 : 1;
        }
        for (std::size_t k = w_.size(); k-- > 0;) {
            if (w_[k] != o.w_[k]) {
                return w_[k] < o.w_[k] ? -1 : 1;
            }
        }
        return 0;
    }

    // *this -= o, where *this >= o.
    void subtract(const BigNat& o) {
        std::int64_t borrow = 0;
        for (std::size_t k = 0; k < w_.size(); ++k) {
            std::int64_t v = std::int64_t{w_[k]} - borrow - (k < o.w_.size() ? o.w_[k] : 0U);
            borrow = v < 0 ? 1 : 0;
            if (v < 0) {
                v += std::int64_t{1} << 32;
            }
            w_[k] = static_cast<std::uint32_t>(v);
        }
        trim();
    }

  private:
    void trim() {
        while (!w_.empty() && w_.back() == 0U) {
            w_.pop_back();
        }
    }

    std::vector<std::uint32_t> w_;
};

// b * 2^s, plus "a little more" when sticky, rounded once to extended (nearest, ties to even),
// with subnormal and overflowing results. b is not zero.
long double round_to_extended(const BigNat& b, int s, bool sticky) {
    const int top = b.bit_length() - 1 + s;  // power of two of the leading bit
    int low = std::max(top - 63, kMinBit);   // power of two of the last kept bit
    const int dropped = low - s;
    std::uint64_t q;
    if (dropped <= 0) {
        q = b.bits_from(0);
        low = s;
    } else {
        q = b.bits_from(dropped);
        const bool half = b.bit(dropped - 1);
        const bool more = sticky || b.any_below(dropped - 1);
        if (half && (more || (q & 1U) != 0)) {
            if (++q == 0) {  // 2^64: one bit longer
                q = std::uint64_t{1} << 63;
                ++low;
            }
        }
    }
    // Exact: q has at most 64 bits and low lies within the format, or the result overflows.
    return std::ldexp(static_cast<long double>(q), low);
}

}  // namespace

long double scale_pow10(long double x, int p) {
    if (!std::isfinite(x) || x == 0.0L || p == 0) {
        return x;
    }
    ScopedNearestRounding nearest;
    // One correctly rounded operation with an exact power covers the everyday cases.
    if (p > 0 && p < static_cast<int>(kExactPow10.size())) {
        return x * kExactPow10[static_cast<std::size_t>(p)];
    }
    if (p < 0 && -p < static_cast<int>(kExactPow10.size())) {
        return x / kExactPow10[static_cast<std::size_t>(-p)];
    }
    const bool negative = std::signbit(x);
    if (p > kPow10Saturate) {
        return negative ? -HUGE_VALL : HUGE_VALL;
    }
    if (p < -kPow10Saturate) {
        return negative ? -0.0L : 0.0L;
    }

    // |x| = mant * 2^e with a 64-bit integer mant.
    int ex = 0;
    const long double frac = std::frexp(std::fabs(x), &ex);
    const auto mant = static_cast<std::uint64_t>(std::ldexp(frac, 64));
    const int e = ex - 64;

    long double r;
    if (p > 0) {
        // mant * 10^p * 2^e = (mant * 5^p) * 2^(e+p), exact in integers.
        BigNat b(mant);
        b.mul_pow5(p);
        r = round_to_extended(b, e + p, false);
    } else {
        const int n = -p;
        // mant * 2^e / (5^n * 2^n): divide mant * 2^sh by 5^n with at least 66 quotient bits,
        // so the remainder only has to say whether anything is left over.
        BigNat d(1);
        d.mul_pow5(n);
        const int sh = std::max(0, d.bit_length() + 66 - static_cast<int>(std::bit_width(mant)));
        BigNat num(mant);
        num.shift_left(sh);
        const int qbits = num.bit_length() - d.bit_length() + 1;
        BigNat rem = num.shifted_right(qbits);  // < d
        BigNat quot(0);
        for (int i = qbits - 1; i >= 0; --i) {
            rem.shift_left(1);
            if (num.bit(i)) {
                rem.set_bit0();
            }
            quot.shift_left(1);
            if (rem.compare(d) >= 0) {
                rem.subtract(d);
                quot.set_bit0();
            }
        }
        r = round_to_extended(quot, e - n - sh, !rem.is_zero());
    }
    return negative ? -r : r;
}

namespace {

std::string right_aligned(std::string_view text, std::size_t width) {
    std::string out(width - text.size(), ' ');
    out += text;
    return out;
}

// floor(a / b) for b > 0, also for negative a.
int floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace

std::string format_bound(long double v) {
    constexpr std::size_t kWidth = 23;
    if (std::isnan(v)) {
        return right_aligned("Nan", kWidth);
    }
    if (std::isinf(v)) {
        return right_aligned(v > 0 ? "+Inf" : "-Inf", kWidth);
    }
    ScopedNearestRounding nearest;

    long double m = std::fabs(v);
    int exp10 = 0;
    if (m != 0.0L) {
        // Bring m into [1, 16) by powers of ten; 19728/65536 is just below log10(2), so each
        // step undershoots a little and the loop may run twice.
        for (;;) {
            const int e2 = std::ilogb(m);
            const int k = floor_div(e2 * 19728, 65536);
            if (k == 0) {
                break;
            }
            exp10 += k;
            m = scale_pow10(m, -k);
        }
    }

    constexpr std::uint64_t k1e18 = 1000000000000000000ULL;
    auto t = static_cast<std::uint64_t>(std::nearbyint(m * 1e17L));
    int lead = 0;
    if (t >= k1e18) {
        lead = 1;
        t -= k1e18;
    }
    std::array<int, 19> d{};  // d[1] .. d[18]
    for (int i = 18; i >= 1; --i) {
        d[static_cast<std::size_t>(i)] = static_cast<int>(t % 10);
        t /= 10;
    }
    if (d[16] >= 5) {
        int i = 15;
        for (; i >= 1 && d[static_cast<std::size_t>(i)] == 9; --i) {
            d[static_cast<std::size_t>(i)] = 0;
        }
        if (i >= 1) {
            ++d[static_cast<std::size_t>(i)];
        } else {
            ++lead;
        }
    }

    std::array<int, 15> sig{};
    if (lead == 0) {
        for (std::size_t i = 0; i < 15; ++i) {
            sig[i] = d[i + 1];
        }
    } else {
        // "1x.xxx": the lead digit joins, the 16th digit is dropped unrounded.
        sig[0] = lead;
        for (std::size_t i = 1; i < 15; ++i) {
            sig[i] = d[i];
        }
        ++exp10;
    }

    std::string out;
    out.reserve(kWidth);
    out += std::signbit(v) ? '-' : ' ';
    out += static_cast<char>('0' + sig[0]);
    out += '.';
    for (std::size_t i = 1; i < 15; ++i) {
        out += static_cast<char>('0' + sig[i]);
    }
    out += 'E';
    out += exp10 >= 0 ? '+' : '-';
    const int a = exp10 >= 0 ? exp10 : -exp10;
    out += static_cast<char>('0' + a / 1000 % 10);
    out += static_cast<char>('0' + a / 100 % 10);
    out += static_cast<char>('0' + a / 10 % 10);
    out += static_cast<char>('0' + a % 10);
    return out;
}

std::string numbers_line(long double x_min, long double y_min, long double x_max,
                         long double y_max) {
    std::string line = format_bound(x_min);
    for (const long double v : {y_min, x_max, y_max}) {
        line += ' ';
        line += format_bound(v);
    }
    return line;
}

std::string display_form(long double v, std::string_view decimal_separator) {
    if (std::isnan(v)) {
        return "Nan";
    }
    if (std::isinf(v)) {
        return v > 0 ? "Inf" : "-Inf";
    }
    constexpr int kDigits = 18;
    const long double a = std::fabs(v);
    // to_chars rounds the exact binary value and ignores the C locale.
    std::array<char, 128> buf{};
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific,
                             kDigits - 1);
    std::string sci(buf.data(), res.ptr);
    const std::size_t epos = sci.find('e');
    const int exp10 = std::stoi(sci.substr(epos + 1));

    std::string body;
    if (exp10 >= kDigits) {
        body = sci.substr(0, epos);
        body += "E+";
        body += std::to_string(exp10);
    } else {
        // 18 significant digits, but never more than 18 decimals.
        const int decimals = std::min(kDigits, kDigits - 1 - exp10);
        res = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed,
                            decimals);
        body.assign(buf.data(), res.ptr);
        if (body.find('.') == std::string::npos) {
            body += '.';
        }
        body.append(static_cast<std::size_t>(kDigits - decimals), '0');
    }
    const bool shows_nonzero = body.find_first_of("123456789") < body.find('E');
    std::string out;
    if (std::signbit(v) && shows_nonzero) {
        out += '-';
    }
    const std::size_t point = body.find('.');
    out += body.substr(0, point);
    out += decimal_separator;
    out += body.substr(point + 1);
    return out;
}

}  // namespace vortelle
