#pragma once
// A double mantissa with a separate 64-bit binary exponent: the number type of the deep engine
// below the range of x87 long double (about 1e-4900), where only the exponent runs out.

#include <bit>
#include <cmath>
#include <cstdint>

namespace vortelle {

class WideFloat {
  public:
    constexpr WideFloat() = default;
    WideFloat(double v) : m_(v), e_(0) { normalize(); }  // NOLINT: used like a number
    static WideFloat from_parts(double mantissa, std::int64_t exponent) {
        WideFloat w;
        w.m_ = mantissa;
        w.e_ = exponent;
        w.normalize();
        return w;
    }

    double mantissa() const noexcept { return m_; }
    std::int64_t exponent() const noexcept { return e_; }

    // Nearest double: 0 below its range, an infinity above.
    double to_double() const noexcept {
        if (m_ == 0 || e_ < -1100) {
            return 0;
        }
        if (e_ > 1100) {
            return m_ * HUGE_VAL;
        }
        return std::ldexp(m_, static_cast<int>(e_));
    }
    long double to_long_double() const noexcept {
        if (m_ == 0 || e_ < -16500) {
            return 0;
        }
        if (e_ > 16500) {
            return m_ * HUGE_VALL;
        }
        return std::ldexp(static_cast<long double>(m_), static_cast<int>(e_));
    }

    friend WideFloat operator*(WideFloat a, WideFloat b) noexcept {
        WideFloat r;
        r.m_ = a.m_ * b.m_;
        r.e_ = a.e_ + b.e_;
        r.normalize();
        return r;
    }
    friend WideFloat operator+(WideFloat a, WideFloat b) noexcept {
        if (a.m_ == 0) {
            return b;
        }
        if (b.m_ == 0) {
            return a;
        }
        if (a.e_ < b.e_) {
            const WideFloat t = a;
            a = b;
            b = t;
        }
        const std::int64_t d = b.e_ - a.e_;  // <= 0
        if (d < -64) {
            return a;
        }
        WideFloat r;
        r.m_ = a.m_ + b.m_ * pow2(static_cast<int>(d));
        r.e_ = a.e_;
        r.normalize();
        return r;
    }
    friend WideFloat operator-(WideFloat a) noexcept {
        a.m_ = -a.m_;
        return a;
    }
    friend WideFloat operator-(WideFloat a, WideFloat b) noexcept { return a + (-b); }
    WideFloat& operator+=(WideFloat b) noexcept { return *this = *this + b; }
    WideFloat& operator*=(WideFloat b) noexcept { return *this = *this * b; }

    // Magnitude comparison and ordering of non-negative values.
    friend bool operator<(WideFloat a, WideFloat b) noexcept {
        if (a.m_ == 0 || b.m_ == 0 || (a.m_ < 0) != (b.m_ < 0)) {
            return a.m_ < b.m_;
        }
        if (a.e_ != b.e_) {
            return (a.e_ < b.e_) != (a.m_ < 0);
        }
        return a.m_ < b.m_;
    }
    friend bool operator>(WideFloat a, WideFloat b) noexcept { return b < a; }
    friend WideFloat abs(WideFloat a) noexcept {
        a.m_ = std::fabs(a.m_);
        return a;
    }
    // x * 2^k.
    friend WideFloat scale2(WideFloat a, std::int64_t k) noexcept {
        if (a.m_ != 0) {
            a.e_ += k;
        }
        return a;
    }
    bool is_finite() const noexcept { return std::isfinite(m_); }

  private:
    // 2^k for -1022 <= k <= 1023, built from its bits.
    static double pow2(int k) noexcept {
        return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
    }
    // Mantissa into [1, 2) in magnitude: its exponent field moves into e_.
    void normalize() noexcept {
        const auto bits = std::bit_cast<std::uint64_t>(m_);
        const int field = static_cast<int>((bits >> 52) & 0x7FF);
        if (field == 0) {
            if (m_ == 0) {
                e_ = 0;
                return;
            }
            // Subnormal: scale into the normal range first.
            m_ *= 0x1p64;
            e_ -= 64;
            normalize();
            return;
        }
        if (field == 0x7FF) {
            return;  // infinity or NaN stays as it is
        }
        e_ += field - 1023;
        m_ = std::bit_cast<double>((bits & ~(std::uint64_t{0x7FF} << 52)) |
                                   (std::uint64_t{1023} << 52));
    }

    double m_ = 0;
    std::int64_t e_ = 0;
};

}  // namespace vortelle
