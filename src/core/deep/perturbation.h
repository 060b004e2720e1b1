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
//
// An escaped pixel then goes on (see beyond_escape()) to |z_N| >= R = kSmoothRadius (N = count + j
// steps after z_1): its smooth count is nu = (N - 3) + 1 - log2(ln|z_N| / ln R), 3 = log2(log2 R),
// which is count + j + 1 - log2(log2|z_N|). Where the orbit leaves the circle at once (j = 3 for
// small c) that is about count + 1 - log2(log2|z|) at the exact escape, within [count, count + 1],
// moved by what c adds in the later steps: the bands of exact counts are not the smooth count's
// level lines. In pictures of the seahorse valley and at c = i, nu - count ran from -0.25 to 1.7,
// with half a band in the middle; at the four benchmark locations from -0.31 to 2.4, the most on
// the antenna (1e1086), where orbits stay near the circle for a step or two after leaving it.
// Left of the antenna's tip (c = -2) they linger there, and nu exceeds the count by those steps.
//
// Along the walk it carries D = s dz/dc, the derivative of z with respect to the pixel's offset
// in units of the column spacing s: it starts at s and grows as |dz/dc| s, which every number
// type holds at the depth it serves, as it does d. The distance estimate is the vector
// -ln|z| z / D in columns (|z| ln|z| / |dz/dc| long, pointing down the gradient of log|z|, into
// the set); perturbed_count() returns it, and the engine turns its y into rows.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "core/deep/bla_table.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/interior_proof.h"
#include "core/deep/perturbed_step.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"
#include "core/deep/rounding_bound.h"

namespace vortelle {

// What a pixel's rounding bound takes from the engine: the share of a skip's linear terms that
// its table may drop, a bound of the error of the pixel's offset dc (|error|_1; double only,
// where the offset's own rounding can be most of a step's), and in long double whether the
// count must be proven (Vouch in rounding_bound.h) or only its error kept below `uncertain_at`
// of |z|, which marks far fewer pixels for quad. Double always proves.
struct BoundTerms {
    double truncation = 0;
    double dc_error = 0;
    bool vouch = false;
};

namespace perturbation_detail {

// The rounding bound a pixel keeps in T (the wide type keeps none).
template <class T>
using BoundOf = typename RoundingBoundOf<T>::type;
template <class T>
[[gnu::always_inline]] inline auto bound_value(T v) noexcept {
    return RoundingBoundOf<T>::value(v);
}

// One pixel's walk along the reference orbit. kTrack: keep the rounding bound of d; kDistance:
// carry D for the distance estimate. Every step is inlined into perturbed_count(): the state
// lives in registers, as locals would.
template <class T, bool kTrack, bool kDistance>
class Walk {
  public:
    static constexpr bool kInDouble = std::is_same_v<T, double>;

    // spacing: the column spacing s, the unit of D.
    Walk(const ReferenceOrbit<T>& orbit, T dcr, T dci, T spacing,
         const BoundTerms& terms = {}) noexcept
        : zr_of_(orbit.re()),
          zi_of_(orbit.im()),
          circle_of_(orbit.circle()),
          last_(orbit.length()),
          dcr_(dcr),
          dci_(dci),
          dc2r_(dcr * dcr - dci * dci),
          dc2i_(T(2) * dcr * dci),
          bound_(bound_for(dcr, dci, terms.dc_error)),
          s_(spacing),
          truncation_(terms.truncation),
          vouch_(terms.vouch) {}

    std::int64_t n() const noexcept { return n_; }
    std::int64_t skipped_steps() const noexcept { return skipped_; }
    std::int64_t skips() const noexcept { return skips_; }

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

    // d' = A d + B dc + AA d^2 + AB d dc + BB dc^2. Its derivative in d, G = A + 2 AA d + AB dc,
    // serves the bound and D' = G D + s (B + AB d + 2 BB dc), as dc' = s.
    [[gnu::always_inline]] void skip_quadratic(const QuadraticStep<T>& q,
                                               std::int64_t steps) noexcept {
        if constexpr (kTrack || kDistance) {
            const T two(2);
            const T gr = q.ar + two * (q.aar * dr_ - q.aai * di_) + (q.abr * dcr_ - q.abi * dci_);
            const T gi = q.ai + two * (q.aar * di_ + q.aai * dr_) + (q.abr * dci_ + q.abi * dcr_);
            if constexpr (kDistance) {
                const T hr =
                    q.br + (q.abr * dr_ - q.abi * di_) + two * (q.bbr * dcr_ - q.bbi * dci_);
                const T hi =
                    q.bi + (q.abr * di_ + q.abi * dr_) + two * (q.bbr * dci_ + q.bbi * dcr_);
                const T er = gr * er_ - gi * ei_ + s_ * hr;
                const T ei = gr * ei_ + gi * er_ + s_ * hi;
                er_ = er;
                ei_ = ei;
            }
            if constexpr (kTrack && kInDouble) {
                const double a1 = l1_of(q.ar, q.ai);
                const double linear = a1 * l1_of(dr_, di_) + l1_of(q.br, q.bi) * dc_l1();
                bound_.skip(std::sqrt(gr * gr + gi * gi), 2 * l1_of(q.aar, q.aai), linear,
                            truncation_);
            }
            apply_quadratic(q, dr_, di_, dcr_, dci_, dc2r_, dc2i_);
            if constexpr (kTrack && !kInDouble) {
                bound_.skip(bound_value(gr), bound_value(gi), bound_value(l1_of(q.ar, q.ai)),
                            bound_value(dr_), bound_value(di_), truncation_);
            }
        } else {
            apply_quadratic(q, dr_, di_, dcr_, dci_, dc2r_, dc2i_);
        }
        skipped(steps);
        advance(steps);
    }

    // d' = A d + B dc, D' = A D + B s.
    [[gnu::always_inline]] void skip_bilinear(const BlaStep<T>& s, std::int64_t steps) noexcept {
        const T nr = s.ar * dr_ - s.ai * di_ + (s.br * dcr_ - s.bi * dci_);
        const T ni = s.ar * di_ + s.ai * dr_ + (s.br * dci_ + s.bi * dcr_);
        if constexpr (kDistance) {
            const T er = s.ar * er_ - s.ai * ei_ + s_ * s.br;
            const T ei = s.ar * ei_ + s.ai * er_ + s_ * s.bi;
            er_ = er;
            ei_ = ei;
        }
        if constexpr (kTrack && kInDouble) {
            const double a1 = l1_of(s.ar, s.ai);
            bound_.skip(std::sqrt(s.ar * s.ar + s.ai * s.ai), 0,
                        a1 * l1_of(dr_, di_) + l1_of(s.br, s.bi) * dc_l1(), truncation_);
        } else if constexpr (kTrack) {
            bound_.skip(bound_value(s.ar), bound_value(s.ai), bound_value(l1_of(s.ar, s.ai)),
                        bound_value(nr), bound_value(ni), truncation_);
        }
        dr_ = nr;
        di_ = ni;
        skipped(steps);
        advance(steps);
    }

    // d' = (2 Z_m + d) d + dc, D' = 2 z D + s.
    [[gnu::always_inline]] void step() noexcept {
        if constexpr (kTrack && kInDouble) {
            // The same sums as the step's own, which the compiler shares.
            const T two(2);
            const double t1 = l1_of(two * zr_of_[m_] + dr_, two * zi_of_[m_] + di_);
            const double d1 = l1_of(dr_, di_);
            plain_step<kDistance>(zr_of_, zi_of_, m_, dcr_, dci_, s_, dr_, di_, er_, ei_);
            bound_.step(z_abs_, t1, d1);
        } else {
            plain_step<kDistance>(zr_of_, zi_of_, m_, dcr_, dci_, s_, dr_, di_, er_, ei_);
            if constexpr (kTrack) {
                bound_.step(z_abs_, bound_value(dr_), bound_value(di_));
            }
        }
        advance(1);
    }

    [[gnu::always_inline]] Z<T> z() const noexcept {
        const T zr = zr_of_[m_] + dr_;
        const T zi = zi_of_[m_] + di_;
        const double r = to_double(zr);
        const double i = to_double(zi);
        return {zr, zi, r * r + i * i};
    }

    [[gnu::always_inline]] bool escapes(const Z<T>& z) noexcept {
        if (!(z.r2 >= 4 - kEscapeWindow)) {
            return false;
        }
        const bool out = vortelle::escapes(circle_of_[m_], zr_of_[m_], zi_of_[m_], dr_, di_, z.r2);
        if constexpr (kTrack) {
            if (!out) {
                bound_.near_circle(z.r2);
            }
        }
        return out;
    }

    // z_n escapes; the classic count is the steps after z_1 = c.
    [[gnu::always_inline]] DeepCount escaped(double r2, double uncertain_at) const noexcept {
        DeepCount c{static_cast<std::uint32_t>(n_ - 1), 0.0f};
        c.uncertain = kTrack && bound_.uncertain(uncertain_at, r2, true, vouch_);
        beyond_escape<kDistance>(
            Escape<T>{zr_of_, zi_of_, last_, dcr_, dci_, s_, dr_, di_, er_, ei_, m_}, c);
        return c;
    }

    // After a step that did not escape: where |z| falls below |d|, or the orbit ends, the pixel
    // continues from d = z at m = 0.
    [[gnu::always_inline]] void rebase_if_due(const Z<T>& z) noexcept {
        if constexpr (kTrack) {
            z_abs_ = std::sqrt(z.r2);
            if constexpr (kInDouble) {
                bound_.watch(z_abs_);
            }
        }
        if (below(z) || m_ == last_) {
            if constexpr (kTrack && kInDouble) {
                bound_.rebase(l1_of(z.re, z.im), l1_of(dr_, di_));
            } else if constexpr (kTrack) {
                bound_.rebase(bound_value(z.re), bound_value(z.im));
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

    // Proven never to escape: the count of a point that does not escape within the limit.
    static DeepCount proven_interior(std::uint32_t max_iterations) noexcept {
        DeepCount c{max_iterations, static_cast<float>(max_iterations)};
        c.interior = true;
        return c;
    }

    DeepCount at_limit(std::uint32_t max_iterations, double uncertain_at) const noexcept {
        const double r2 = z().r2;
        DeepCount c{max_iterations, static_cast<float>(max_iterations)};
        c.uncertain = kTrack && bound_.uncertain(uncertain_at, r2, false, vouch_);
        return c;
    }

  private:
    static BoundOf<T> bound_for([[maybe_unused]] T dcr, [[maybe_unused]] T dci,
                                [[maybe_unused]] double dc_error) noexcept {
        if constexpr (kInDouble) {
            return DoubleRoundingBound(l1_of(dcr, dci), dc_error);
        } else {
            return {};
        }
    }
    double dc_l1() const noexcept { return to_double(l1_of(dcr_, dci_)); }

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

    [[gnu::always_inline]] void skipped(std::int64_t steps) noexcept {
        skipped_ += steps;
        ++skips_;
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
    std::int64_t skipped_ = 0;  // steps taken by skips, and the skips
    std::int64_t skips_ = 0;
    BoundOf<T> bound_;
    double z_abs_ = 0;  // |Z_m + d| before the step
    T s_;               // the column spacing
    T er_{0}, ei_{0};   // D = s dz/dc
    double truncation_;
    bool vouch_;
};

// c with what the pixel's skips took, for the engine's tally of the tables' use.
template <class W>
DeepCount with_skips(const W& walk, DeepCount c) noexcept {
    c.skipped_steps = static_cast<std::uint32_t>(walk.skipped_steps());
    c.skips = static_cast<std::uint32_t>(walk.skips());
    return c;
}

}  // namespace perturbation_detail

// kBound: in double and long double, keep the rounding bound and mark the counts it cannot vouch
// for (see Vouch in rounding_bound.h), and those where the bound of d's rounding error reaches
// `uncertain_at` of |z|; `terms` (see BoundTerms) what it counts beyond the pixel's own
// roundings. In long double it costs about a third more per pixel. kDistance: the distance estimate
// too (see DeepOptions::distance for its cost); without it de_x and de_y stay 0. The count is the
// same either way: D never feeds back into d. With `interior`, a pixel proven never to escape stops
// there with the limit's count.
template <class T, bool kBound = false, bool kDistance = true>
DeepCount perturbed_count(const ReferenceOrbit<T>& orbit, const BlaTable<T>* bla,
                          const QuadraticTable<T>* quadratic, T dcr, T dci, T spacing,
                          std::uint32_t max_iterations, const std::atomic<bool>& terminated,
                          double uncertain_at = HUGE_VAL,
                          const InteriorContext<T>* interior = nullptr,
                          const BoundTerms& terms = {}) {
    constexpr bool kTrack = kBound && !std::is_same_v<T, WideFloat>;
    constexpr std::int64_t kPollSteps = 1 << 16;  // plain steps between looks at the stop flag
    perturbation_detail::Walk<T, kTrack, kDistance> pixel(orbit, dcr, dci, spacing, terms);
    InteriorProbe<T> probe(orbit, interior, dcr, dci);
    const std::int64_t limit = max_iterations;
    std::int64_t since_poll = 0;
    for (;;) {
        // The probe's windows end at the loop's bound: no test of theirs a step.
        const std::int64_t bound = std::min(limit, probe.window_end());
        while (pixel.n() < bound) {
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
                        return perturbation_detail::with_skips(pixel, pixel.stopped());
                    }
                }
            }
            const perturbation_detail::Z<T> z = pixel.z();
            if (pixel.escapes(z)) {
                return perturbation_detail::with_skips(pixel, pixel.escaped(z.r2, uncertain_at));
            }
            if (probe.near_low(z.r2) && probe.look(pixel.n(), z.re, z.im, z.r2)) {
                return perturbation_detail::with_skips(pixel,
                                                       pixel.proven_interior(max_iterations));
            }
            pixel.rebase_if_due(z);
        }
        if (pixel.n() >= limit) {
            break;
        }
        const perturbation_detail::Z<T> z = pixel.z();
        probe.next_window(pixel.n(), z.re, z.im, z.r2);
    }
    return perturbation_detail::with_skips(pixel, pixel.at_limit(max_iterations, uncertain_at));
}

}  // namespace vortelle
