#pragma once
// One pixel of the deep engine: z = Z_m + d, where Z is the reference orbit and d the pixel's
// difference from it, iterated as d -> (2 Z_m + d) d + dc. When |z| falls below |d| the pixel
// continues from d = z at m = 0 (rebasing), so the reference is never followed where it would
// lose the pixel's digits, and one reference serves the whole picture. Runs of steps are skipped
// through the tables: the bilinear ones where the square of d is negligible, the quadratic ones
// where its cube is.
//
// The count is the classic one: z starts at c (here z_1 = c), k counts the steps after that,
// |z|^2 >= 4 escapes, at most max_iterations steps.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "core/deep/bla_table.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"
#include "core/deep/rounding_bound.h"

namespace vortelle {

struct DeepCount {
    std::uint32_t count;
    float smooth;  // count plus a fraction that is continuous across count boundaries
    // The type's rounding may have changed the count: a wider type should count it again.
    bool uncertain = false;
};

template <class T>
T l1_of(T re, T im) noexcept {
    return abs_of(re) + abs_of(im);
}

template <class T>
T max_abs(T a, T b) noexcept {
    const T x = abs_of(a);
    const T y = abs_of(b);
    return x < y ? y : x;
}

// Whether z = Z_m + d with |z|^2 about r2 (near 4) lies on or outside the circle |z| = 2. Close
// to it, rounding Z_m and z would decide; |z|^2 - 4 = (|Z_m|^2 - 4) + 2 Re(conj(Z_m) d) + |d|^2
// takes the first term from the reference's exact one and the rest from the pixel's own
// difference, to T's precision of each.
// Out of line: rarely reached, and kept out of the pixel loop's registers.
template <class T>
[[gnu::noinline, gnu::cold]] bool escapes_near_circle(T circle, T zr, T zi, T dr, T di) noexcept {
    const T s = circle + T(2) * (zr * dr + zi * di) + (dr * dr + di * di);
    return !(s < T(0));
}

template <class T>
bool escapes(T circle, T zr, T zi, T dr, T di, double r2) noexcept {
    return r2 >= 4 + kEscapeWindow || escapes_near_circle(circle, zr, zi, dr, di);
}

namespace perturbation_detail {

// The run a pixel at index m skips next: through a quadratic or a bilinear entry, or none.
template <class T>
struct Skip {
    const BlaStep<T>* bla = nullptr;
    const QuadraticStep<T>* quadratic = nullptr;
    std::int64_t steps = 0;
};

// z = Z_m + d, and |z|^2 in double for the escape test.
template <class T>
struct Z {
    T re, im;
    double r2;
};

// One pixel's walk along the reference orbit. kTrack: keep the rounding bound of d. Every step
// is inlined into perturbed_count(): the state lives in registers, as locals would.
template <class T, bool kTrack>
class Walk {
  public:
    Walk(const ReferenceOrbit<T>& orbit, T dcr, T dci) noexcept
        : zr_of_(orbit.re()),
          zi_of_(orbit.im()),
          circle_of_(orbit.circle()),
          last_(orbit.length()),
          dcr_(dcr),
          dci_(dci),
          dc2r_(dcr * dcr - dci * dci),
          dc2i_(T(2) * dcr * dci) {}

    std::int64_t n() const noexcept { return n_; }

    // With both tables, the longer run; the bilinear one where they are as long, as it costs
    // less. None at m = 0, where the tables start.
    [[gnu::always_inline]] Skip<T> choose(const BlaTable<T>* bla,
                                          const QuadraticTable<T>* quadratic,
                                          std::int64_t limit) const noexcept {
        Skip<T> s;
        if (m_ > 0) {
            const T d_bound = abs_of(dr_) + abs_of(di_);
            const std::int64_t room = std::min(limit - n_, last_ - m_);
            std::int64_t bla_steps = 0;
            if (bla != nullptr) {
                s.bla = bla->find(m_, d_bound, room, bla_steps);
            }
            if (quadratic != nullptr) {
                s.quadratic = quadratic->find(m_, d_bound, room, s.steps);
            }
            if (s.bla != nullptr && (s.quadratic == nullptr || bla_steps >= s.steps)) {
                s.quadratic = nullptr;
                s.steps = bla_steps;
            }
        }
        return s;
    }

    // d' = A d + B dc + AA d^2 + AB d dc + BB dc^2; the bound takes its derivative
    // A + 2 AA d + AB dc.
    [[gnu::always_inline]] void skip_quadratic(const QuadraticStep<T>& q,
                                               std::int64_t steps) noexcept {
        if constexpr (kTrack) {
            const T gr = q.ar + T(2) * (q.aar * dr_ - q.aai * di_) + (q.abr * dcr_ - q.abi * dci_);
            const T gi = q.ai + T(2) * (q.aar * di_ + q.aai * dr_) + (q.abr * dci_ + q.abi * dcr_);
            apply_quadratic(q, dr_, di_, dcr_, dci_, dc2r_, dc2i_);
            bound_.skip(gr, gi, l1_of(q.ar, q.ai), dr_, di_);
        } else {
            apply_quadratic(q, dr_, di_, dcr_, dci_, dc2r_, dc2i_);
        }
        advance(steps);
    }

    // d' = A d + B dc.
    [[gnu::always_inline]] void skip_bilinear(const BlaStep<T>& s, std::int64_t steps) noexcept {
        const T nr = s.ar * dr_ - s.ai * di_ + (s.br * dcr_ - s.bi * dci_);
        const T ni = s.ar * di_ + s.ai * dr_ + (s.br * dci_ + s.bi * dcr_);
        if constexpr (kTrack) {
            bound_.skip(s.ar, s.ai, l1_of(s.ar, s.ai), nr, ni);
        }
        dr_ = nr;
        di_ = ni;
        advance(steps);
    }

    // d' = (2 Z_m + d) d + dc.
    [[gnu::always_inline]] void step() noexcept {
        const T two(2);
        const T tr = two * zr_of_[m_] + dr_;
        const T ti = two * zi_of_[m_] + di_;
        const T nr = tr * dr_ - ti * di_ + dcr_;
        const T ni = tr * di_ + ti * dr_ + dci_;
        if constexpr (kTrack) {
            bound_.step(z_abs_, nr, ni);
        }
        dr_ = nr;
        di_ = ni;
        advance(1);
    }

    [[gnu::always_inline]] Z<T> z() const noexcept {
        const T zr = zr_of_[m_] + dr_;
        const T zi = zi_of_[m_] + di_;
        const double r = to_double(zr);
        const double i = to_double(zi);
        return {zr, zi, r * r + i * i};
    }

    [[gnu::always_inline]] bool escapes(const Z<T>& z) const noexcept {
        return z.r2 >= 4 - kEscapeWindow &&
               vortelle::escapes(circle_of_[m_], zr_of_[m_], zi_of_[m_], dr_, di_, z.r2);
    }

    // z_n escapes; the classic count is the steps after z_1 = c.
    [[gnu::always_inline]] DeepCount escaped(double r2, double uncertain_at) const noexcept {
        const double fraction = 1.0 - std::log2(0.5 * std::log2(r2));
        return {static_cast<std::uint32_t>(n_ - 1),
                static_cast<float>(static_cast<double>(n_ - 1) + std::clamp(fraction, 0.0, 1.0)),
                kTrack && bound_.reaches(uncertain_at, r2)};
    }

    // After a step that did not escape: where |z| falls below |d|, or the orbit ends, the pixel
    // continues from d = z at m = 0.
    [[gnu::always_inline]] void rebase_if_due(const Z<T>& z) noexcept {
        if constexpr (kTrack) {
            z_abs_ = std::sqrt(z.r2);
        }
        if (below(z) || m_ == last_) {
            if constexpr (kTrack) {
                bound_.rebase(z.re, z.im);
            }
            dr_ = z.re;
            di_ = z.im;
            m_ = 0;
        }
    }

    // Stopped by the flag after n steps: the count so far.
    DeepCount stopped() const noexcept {
        return {static_cast<std::uint32_t>(n_), static_cast<float>(n_)};
    }

    DeepCount at_limit(std::uint32_t max_iterations, double uncertain_at) const noexcept {
        const double r2 = z().r2;
        return {max_iterations, static_cast<float>(max_iterations),
                kTrack && bound_.reaches(uncertain_at, r2)};
    }

  private:
    // |z| < |d| in the Euclidean norm. The larger parts alone miss a z whose larger part equals
    // d's while z is the shorter: at c = i that happens every other step, and the pixel then
    // follows the reference with a d longer than z, whose rounding the orbit's repelling cycle
    // grows until the pixel escapes. Apart by a factor of two or more, the larger parts decide;
    // closer, the norms do.
    [[gnu::always_inline]] bool below(const Z<T>& z) const noexcept {
        // In double, beside |z|^2 which the escape test has already taken: a tie to double's
        // precision may go either way, both of which are sound. Two hypot calls here made
        // whole renders at 1e14 and 1e50 6 to 10 % slower, a test of the larger parts first 9 %.
        const double dr = to_double(dr_);
        const double di = to_double(di_);
        const double d2 = dr * dr + di * di;
        if (d2 > 0x1p-1000) {
            return z.r2 < d2;
        }
        // A d below double's range (deep in the other types): the larger parts, then the norms.
        const T z_big = max_abs(z.re, z.im);
        const T d_big = max_abs(dr_, di_);
        if (!(z_big < d_big + d_big)) {
            return false;
        }
        return z_big + z_big < d_big || magnitude(z.re, z.im) < magnitude(dr_, di_);
    }

    [[gnu::always_inline]] void advance(std::int64_t steps) noexcept {
        m_ += steps;
        n_ += steps;
    }

    const T* zr_of_;
    const T* zi_of_;
    const T* circle_of_;
    std::int64_t last_;
    T dcr_, dci_, dc2r_, dc2i_;  // dc and its square
    T dr_{0}, di_{0};
    std::int64_t m_ = 0;
    std::int64_t n_ = 0;
    RoundingBound bound_;
    double z_abs_ = 0;  // |Z_m + d| before the step
};

}  // namespace perturbation_detail

// kBound: in long double, keep the rounding bound and mark the counts it cannot vouch for.
// Where the bound of d's rounding error reaches `uncertain_at` of |z| the count is marked
// uncertain. It costs about a third more per pixel.
template <class T, bool kBound = false>
DeepCount perturbed_count(const ReferenceOrbit<T>& orbit, const BlaTable<T>* bla,
                          const QuadraticTable<T>* quadratic, T dcr, T dci,
                          std::uint32_t max_iterations, const std::atomic<bool>& terminated,
                          double uncertain_at = HUGE_VAL) {
    constexpr bool kTrack = kBound && std::is_same_v<T, long double>;
    constexpr std::int64_t kPollSteps = 1 << 16;  // plain steps between looks at the stop flag
    perturbation_detail::Walk<T, kTrack> pixel(orbit, dcr, dci);
    const std::int64_t limit = max_iterations;
    std::int64_t since_poll = 0;
    while (pixel.n() < limit) {
        const perturbation_detail::Skip<T> skip = pixel.choose(bla, quadratic, limit);
        if (skip.quadratic != nullptr) {
            pixel.skip_quadratic(*skip.quadratic, skip.steps);
        } else if (skip.bla != nullptr) {
            pixel.skip_bilinear(*skip.bla, skip.steps);
        } else {
            pixel.step();
            if (++since_poll == kPollSteps) {
                since_poll = 0;
                if (terminated.load(std::memory_order_relaxed)) {
                    return pixel.stopped();
                }
            }
        }
        const perturbation_detail::Z<T> z = pixel.z();
        if (pixel.escapes(z)) {
            return pixel.escaped(z.r2, uncertain_at);
        }
        pixel.rebase_if_due(z);
    }
    return pixel.at_limit(max_iterations, uncertain_at);
}

}  // namespace vortelle
