// The reference orbit that stops at its period, and its MPFR squarings shared over threads: the
// stop lands where a plain MPFR iteration of Z and dZ/dC says, the pictures drawn over the short
// orbit keep their direct counts, a kept orbit serves a deeper view at the same centre, and the
// shared squarings give the very bits of one thread's.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/mp_real.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {
namespace {

// The centres of two public benchmark locations: beside a minibrot at 1e50, and at 1e14.
const char* const kSpiralRe =
    "-0.04947002906310409375169222672735363011874571248822487931810494023264219477268690342"
    "7991549974759419";
const char* const kSpiralIm =
    "-0.67478757584467536401139205313059765633477070682240348069799979479099419834548451115"
    "14208499540310299999999999999999880";
const char* const kShallowRe = "-1.759817130804847813610825010561798238243999999999999999999800";
const char* const kShallowIm = "-0.012593310799749865383746631843264858450340000000000000000000";

MpReal read(const char* text, long bits) {
    MpReal v(bits);
    EXPECT_TRUE(v.set_decimal(text)) << text;
    return v;
}

struct OrbitEnd {
    std::int64_t n;
    bool escaped;
};

// The first n >= 1 with |Z_n| < r |dZ_n/dC|, Z and dZ/dC both in MPFR at `bits`; max_n where
// none comes first, or the step at which the centre escapes.
OrbitEnd first_period(const MpReal& cr, const MpReal& ci, const MpReal& r, long bits,
                      std::int64_t max_n) {
    MpReal zr(bits), zi(bits), dr(bits), di(bits), a(bits), b(bits), t(bits), u(bits);
    MpReal r2(bits);
    MpReal::sqr(r2, r);
    for (std::int64_t n = 1; n <= max_n; ++n) {
        // dZ' = 2 Z dZ + 1, then Z' = Z^2 + C.
        MpReal::mul(a, zr, dr);
        MpReal::mul(b, zi, di);
        MpReal::sub(t, a, b);
        MpReal::mul_2exp(t, t, 1);
        mpfr_add_ui(t.get(), t.get(), 1, MPFR_RNDN);
        MpReal::mul(a, zr, di);
        MpReal::mul(b, zi, dr);
        MpReal::add(di, a, b);
        MpReal::mul_2exp(di, di, 1);
        dr = t;
        MpReal::mul(a, zr, zi);
        MpReal::sqr(t, zr);
        MpReal::sqr(u, zi);
        MpReal::sub(zr, t, u);
        MpReal::add(zr, zr, cr);
        MpReal::mul_2exp(zi, a, 1);
        MpReal::add(zi, zi, ci);
        MpReal::sqr(t, zr);
        MpReal::sqr(u, zi);
        MpReal::add(t, t, u);  // |Z|^2
        mpfr_sub_ui(a.get(), t.get(), 4, MPFR_RNDN);
        if (a.sign() > 0) {
            return {n, true};
        }
        MpReal::sqr(a, dr);
        MpReal::sqr(b, di);
        MpReal::add(a, a, b);
        MpReal::mul(a, a, r2);  // r^2 |dZ|^2
        if (MpReal::compare(t, a) < 0) {
            return {n, false};
        }
    }
    return {max_n, false};
}

// The view's half-diagonal, the radius its pixels lie within.
MpReal half_diagonal(const DeepView& view, long bits) {
    MpReal w(bits), h(bits);
    MpReal::sub(w, view.x_max(), view.x_min());
    MpReal::sub(h, view.y_max(), view.y_min());
    MpReal::sqr(w, w);
    MpReal::sqr(h, h);
    MpReal::add(w, w, h);
    mpfr_sqrt(w.get(), w.get(), MPFR_RNDN);
    MpReal::mul_2exp(w, w, -1);
    return w;
}

struct StopCase {
    const char* name;
    const char *re, *im, *zoom;
    std::uint32_t limit;
    bool stops;  // before the limit
};

const StopCase kStops[] = {
    {"beside a minibrot", kSpiralRe, kSpiralIm, "1e50", 263010, true},
    {"the same centre shallower", kSpiralRe, kSpiralIm, "1e20", 263010, true},
    {"a shallow location", kShallowRe, kShallowIm, "1e14", 4036, true},
    // A Misiurewicz point: no period, but dZ/dC outgrows |Z| / r within a few hundred steps.
    {"c = i", "0", "1", "1e30", 5000, true},
    // Inside the main cardioid dZ/dC settles: no stop.
    {"a cardioid centre", "-0.1", "0.1", "1e30", 3000, false},
};

DeepOptions stopping() {
    DeepOptions o;
    o.period_stop = true;
    return o;
}

// The engine stops its reference where a plain MPFR iteration at the view's half-diagonal says;
// by default only where the whole orbit would cost enough.
TEST(PeriodStop, WhereZFallsBelowTheRadiusTimesItsDerivative) {
    constexpr int kW = 32, kH = 18;
    for (const StopCase& c : kStops) {
        SCOPED_TRACE(c.name);
        const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, kW, kH);
        const PixelGrid grid = view.grid(kW, kH);
        const OrbitEnd end = first_period(grid.cr, grid.ci, half_diagonal(view, grid.precision),
                                          grid.precision, c.limit);
        const std::int64_t expected = end.n;
        EXPECT_EQ(expected < c.limit, c.stops) << expected;
        DeepEngine engine(stopping());
        std::atomic<bool> stop{false};
        ASSERT_TRUE(engine.prepare(view, kW, kH, c.limit, stop, {}));
        EXPECT_EQ(engine.reference_length(), expected);
        EXPECT_EQ(engine.orbit_steps_iterated(), expected);
        DeepEngine automatic;
        ASSERT_TRUE(automatic.prepare(view, kW, kH, c.limit, stop, {}));
        const bool pays =
            static_cast<double>(c.limit) * static_cast<double>(grid.precision) >= kPeriodStopWork;
        if (pays) {
            EXPECT_EQ(automatic.reference_length(), expected);
        } else {
            // The whole orbit: to the limit, or to where the centre escapes.
            const OrbitEnd whole =
                first_period(grid.cr, grid.ci, MpReal(grid.precision), grid.precision, c.limit);
            EXPECT_EQ(automatic.reference_length(), whole.n);
        }
    }
}

// Every pixel of small pictures over the short orbit equals its direct MPFR count. Odd sizes,
// so that no pixel lies on the centre itself, a hair's breadth from c = i.
TEST(PeriodStop, PicturesKeepTheirDirectCounts) {
    struct Case {
        const char* name;
        const char *re, *im, *zoom;
        std::uint32_t limit;
        int width, height;
    };
    const Case cases[] = {
        {"beside a minibrot, shallower", kSpiralRe, kSpiralIm, "1e20", 20000, 31, 17},
        {"c = i", "0", "1", "1e30", 2000, 31, 17},
        {"c = i in the wide type", "0", "1", "1e5000", 20000, 15, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = c.width, h = c.height;
        const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, w, h);
        DeepEngine engine(stopping());
        std::atomic<bool> stop{false};
        ASSERT_TRUE(engine.prepare(view, w, h, c.limit, stop, {}));
        EXPECT_LT(engine.reference_length(), c.limit);
        engine.run_pass(PassKind::Full, stop, {});
        const std::vector<std::uint32_t> counts(engine.counts(), engine.counts() + w * h);
        EXPECT_GE(std::set<std::uint32_t>(counts.begin(), counts.end()).size(), 3u);
        const std::vector<VerifySample> checked =
            verify_counts(view, w, h, counts.data(), c.limit, w * h, 1, 0, stop);
        ASSERT_EQ(checked.size(), static_cast<std::size_t>(w * h));
        int off = 0;
        for (const VerifySample& s : checked) {
            off += s.picture != s.direct ? 1 : 0;
            EXPECT_EQ(s.picture, s.direct) << "pixel " << s.x << "," << s.y;
            if (off > 5) {
                break;
            }
        }
    }
}

// An orbit kept for one centre serves a deeper view there (a smaller radius, a later stop) by
// going on from its end, and a shallower one again by its prefix; the counts are a fresh
// engine's.
TEST(PeriodStop, KeptOrbitServesADeeperViewAtTheSameCentre) {
    constexpr int kW = 16, kH = 9;
    constexpr std::uint32_t kLimit = 30000;
    const DeepView shallow = DeepView::from_centre(kSpiralRe, kSpiralIm, "1e20", kW, kH);
    const DeepView deeper = DeepView::from_centre(kSpiralRe, kSpiralIm, "1e30", kW, kH);
    ASSERT_EQ(shallow.grid(kW, kH).precision, deeper.grid(kW, kH).precision);
    std::atomic<bool> stop{false};
    struct Run {
        std::vector<std::uint32_t> counts;
        std::int64_t length;
    };
    const auto run = [&](DeepEngine& e, const DeepView& v) {
        EXPECT_TRUE(e.prepare(v, kW, kH, kLimit, stop, {}));
        e.run_pass(PassKind::Full, stop, {});
        return Run{{e.counts(), e.counts() + kW * kH}, e.reference_length()};
    };
    const auto fresh = [&](const DeepView& v) {
        DeepEngine e(stopping());
        return run(e, v);
    };
    DeepEngine engine(stopping());
    const Run a = run(engine, shallow);
    EXPECT_EQ(engine.orbit_steps_iterated(), a.length);
    const Run b = run(engine, deeper);
    ASSERT_LT(a.length, b.length);
    ASSERT_LT(b.length, kLimit);
    // Extended from the shallow view's end, not iterated again from the start.
    EXPECT_EQ(engine.orbit_steps_iterated(), b.length);
    const Run fresh_b = fresh(deeper);
    EXPECT_EQ(b.counts, fresh_b.counts);
    EXPECT_EQ(b.length, fresh_b.length);
    const Run again = run(engine, shallow);
    EXPECT_EQ(again.length, a.length);
    EXPECT_EQ(again.counts, a.counts);
    EXPECT_EQ(engine.orbit_steps_iterated(), b.length);
}

// Digits down to the precision, inside the main cardioid: every step multiplies full-length
// numbers and the orbit never escapes.
MpReal full_digits(const char* head, long bits) {
    std::string text = head;
    for (long k = 0; k < bits * 3 / 10; ++k) {
        text += static_cast<char>('0' + (k * 7 + 3) % 10);
    }
    return read(text.c_str(), bits);
}

// The squarings shared with none, one and two helpers give the steps of the plain one-thread
// step, bit for bit.
TEST(SharedSquarings, SameBitsAsOneThread) {
    constexpr long kBits = 1600;
    constexpr int kSteps = 3000;
    const MpReal cr = full_digits("-0.1", kBits);
    const MpReal ci = full_digits("0.6", kBits);
    std::vector<MpReal> plain;
    {
        MpReal zr(kBits), zi(kBits), zr2(kBits), zi2(kBits), sum(kBits);
        for (int n = 0; n < kSteps; ++n) {
            MpReal::sqr(zr2, zr);
            MpReal::sqr(zi2, zi);
            mp_square_add(zr, zi, zr2, zi2, cr, ci, sum);
            plain.push_back(zr);
            plain.push_back(zi);
        }
    }
    for (const unsigned helpers : {0u, 1u, 2u}) {
        SCOPED_TRACE(helpers);
        SquaringTeam team(helpers);
        EXPECT_EQ(team.helpers(), helpers);
        MpReal zr(kBits), zi(kBits), zr2(kBits), zi2(kBits), sum(kBits), sum2(kBits);
        int differ = 0;
        for (int n = 0; n < kSteps && differ == 0; ++n) {
            team.squares(zr, zi, zr2, zi2, sum, sum2);
            mp_step_from_squares(zr, zi, zr2, zi2, sum2, cr, ci, sum);
            differ += MpReal::compare(zr, plain[2 * n]) != 0 ||
                      MpReal::compare(zi, plain[2 * n + 1]) != 0;
            EXPECT_EQ(differ, 0) << "step " << n + 1;
        }
    }
}

// The whole orbit, with its period stop, the same with its squarings shared and on one thread.
TEST(SharedSquarings, SameOrbitAsOneThread) {
    constexpr long kBits = 1200;
    const MpReal cr = read(kSpiralRe, kBits);
    const MpReal ci = read(kSpiralIm, kBits);
    const std::atomic<bool> never{false};
    ReferenceOrbit<WideFloat> orbits[2];
    orbits[0].set_squaring(Squaring::OneThread);
    orbits[1].set_squaring(Squaring::Shared);
    for (ReferenceOrbit<WideFloat>& o : orbits) {
        o.compute(cr, ci, 263010, WideFloat(1e-40), never, {});
        ASSERT_TRUE(o.complete());
    }
    ASSERT_EQ(orbits[0].length(), orbits[1].length());
    ASSERT_GT(orbits[0].length(), 10000);
    ASSERT_LT(orbits[0].length(), 263010);
    for (std::int64_t n = 0; n <= orbits[0].length(); ++n) {
        const auto same = [](WideFloat a, WideFloat b) {
            return a.mantissa() == b.mantissa() && a.exponent() == b.exponent();
        };
        const bool equal = same(orbits[0].re()[n], orbits[1].re()[n]) &&
                           same(orbits[0].im()[n], orbits[1].im()[n]) &&
                           same(orbits[0].circle()[n], orbits[1].circle()[n]);
        ASSERT_TRUE(equal) << "step " << n;
    }
}

}  // namespace
}  // namespace vortelle
