// Double pixels whose count their rounding bound cannot vouch for are counted again in long
// double and then quad: small windows of the seahorse valley where plain double loses counts
// (beside minibrots, at 20,000 iterations), every pixel against its direct MPFR count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/interior_proof.h"
#include "core/deep/perturbation.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/recount.h"
#include "core/deep/reference_orbit.h"
#include "core/deep/rounding_bound.h"

namespace vortelle {
namespace {

constexpr int kW = 32, kH = 18;
constexpr std::uint32_t kN = 20000;

struct Window {
    const char* name;
    const char* re;
    const char* im;
    const char* zoom;
};

// Found from 160 x 90 pictures at 1e12 and 1e25 about the 5e227 benchmark location's centre:
// each window has pixels that double alone counts wrong, by up to thousands of iterations.
const Window kWindows[] = {
    {"1e12 a", "-0.749624497376072793189737315379472497956406389234751368655927",
     "0.0342701087420823916739517376797169709027375689466133407539708", "5e12"},
    {"1e12 b", "-0.749624497376072793189737315379472497956406389234751368655927",
     "0.0342701087388379472295072932352725264582931245021688963095263", "5e12"},
    {"1e25", "-0.749624497378761682078626113157250275734184167012529146433705",
     "0.0342701087404601694517294954574947486805153467243911185317485", "5e25"},
};

std::vector<std::uint32_t> engine_counts(const DeepView& view, Recount recount,
                                         std::int64_t* recounted) {
    DeepOptions options;
    options.recount = recount;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, kW, kH, kN, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    EXPECT_EQ(engine.number(), DeepNumber::Double);
    *recounted = engine.recounted_long_double_pixels();
    return {engine.counts(), engine.counts() + kW * kH};
}

// The direct counts, row-major.
std::vector<std::uint32_t> direct_counts(const DeepView& view,
                                         const std::vector<std::uint32_t>& picture) {
    std::atomic<bool> stop{false};
    const std::vector<VerifySample> checked =
        verify_counts(view, kW, kH, picture.data(), kN, kW * kH, 1, 0, stop);
    std::vector<std::uint32_t> out(kW * kH);
    for (const VerifySample& s : checked) {
        out[static_cast<std::size_t>(s.y * kW + s.x)] = s.direct;
    }
    EXPECT_EQ(checked.size(), out.size());
    return out;
}

int differing(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    int n = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        n += a[k] != b[k] ? 1 : 0;
    }
    return n;
}

// With the cascade every pixel is the direct count; without it, the same window has some that
// are not, so the window shows what the cascade mends.
TEST(DeepCascade, EveryPixelIsTheDirectCount) {
    for (const Window& w : kWindows) {
        SCOPED_TRACE(w.name);
        const DeepView view = DeepView::from_centre(w.re, w.im, w.zoom, kW, kH);
        std::int64_t recounted = 0;
        const std::vector<std::uint32_t> counts = engine_counts(view, Recount::Always, &recounted);
        const std::vector<std::uint32_t> direct = direct_counts(view, counts);
        for (std::size_t k = 0; k < counts.size(); ++k) {
            EXPECT_EQ(counts[k], direct[k]) << "pixel " << k % kW << "," << k / kW;
        }
        EXPECT_GT(recounted, 0);
        std::int64_t none = 0;
        const std::vector<std::uint32_t> plain = engine_counts(view, Recount::Never, &none);
        EXPECT_EQ(none, 0);
        EXPECT_GT(differing(plain, direct), 0);
        // Unasked, double keeps no bound: the plain counts, nothing recounted.
        std::int64_t unasked = 0;
        EXPECT_EQ(engine_counts(view, Recount::Automatic, &unasked), plain);
        EXPECT_EQ(unasked, 0);
    }
}

// What quad cannot vouch for is counted directly at the pixel's own point. Every bound here
// marks every count (uncertain_at < 0), so each pixel that no proof stops goes down the whole
// chain, and the pixels' points are checked against the view's own (pixel_point, which the
// direct counts of the test take), not the grid's that the engine reads.
TEST(DeepCascade, WhatQuadCannotVouchForIsCountedDirectly) {
    constexpr int kSmallW = 16, kSmallH = 9;
    const Window& w = kWindows[0];
    const DeepView view = DeepView::from_centre(w.re, w.im, w.zoom, kSmallW, kSmallH);
    DeepOptions options;
    options.recount = Recount::Always;
    options.uncertain_at = -1;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(engine.prepare(view, kSmallW, kSmallH, kN, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    const std::vector<VerifySample> checked =
        verify_counts(view, kSmallW, kSmallH, engine.counts(), kN, kSmallW * kSmallH, 1, 0, stop);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(kSmallW * kSmallH));
    for (const VerifySample& c : checked) {
        EXPECT_EQ(c.picture, c.direct) << "pixel " << c.x << "," << c.y;
    }
    std::int64_t proven = 0;
    for (int k = 0; k < kSmallW * kSmallH; ++k) {
        proven += engine.interior()[k];
    }
    EXPECT_EQ(engine.counted_directly(), kSmallW * kSmallH - proven);
    EXPECT_GT(engine.counted_directly(), kSmallW * kSmallH / 2);
}

// The bound along the engine's own walk, with the engine's tables: every count it vouches for
// is the direct one, and it vouches for most.
TEST(DeepCascade, DoubleBoundVouchesOnlyForDirectCounts) {
    const Window& w = kWindows[0];
    const DeepView view = DeepView::from_centre(w.re, w.im, w.zoom, kW, kH);
    const PixelGrid grid = view.grid(kW, kH);
    const std::atomic<bool> never{false};
    ReferenceOrbit<double> orbit;
    orbit.compute(grid.cr, grid.ci, kN, never, {});
    const PixelOffsets<double> offsets(grid);
    const double dc_max = offsets.largest(kW, kH);
    QuadraticTable<double> table;
    table.build(orbit, kQuadraticEpsilonDouble, dc_max);
    ASSERT_GT(table.levels(), 0);
    const InteriorContext<double> proof = interior_context<double>(grid.precision, dc_max);
    const BoundTerms terms{kTableDropShare * kQuadraticEpsilonDouble, 2 * proof.offset_error};

    std::vector<std::uint32_t> counts(kW * kH);
    std::vector<bool> uncertain(kW * kH);
    for (int i = 0; i < kH; ++i) {
        for (int j = 0; j < kW; ++j) {
            const DeepCount c = perturbed_count<double, true, false>(
                orbit, nullptr, &table, offsets.re(j), offsets.im(i), offsets.sx, kN, never,
                kDefaultUncertainAt, &proof, terms);
            counts[static_cast<std::size_t>(i * kW + j)] = c.count;
            uncertain[static_cast<std::size_t>(i * kW + j)] = c.uncertain;
        }
    }
    const std::vector<std::uint32_t> direct = direct_counts(view, counts);
    int vouched = 0, wrong = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        wrong += counts[k] != direct[k] ? 1 : 0;
        if (!uncertain[k]) {
            ++vouched;
            EXPECT_EQ(counts[k], direct[k]) << "pixel " << k % kW << "," << k / kW;
        }
    }
    EXPECT_GT(wrong, 0);  // some to catch
    EXPECT_GT(vouched, kW * kH * 9 / 10);
}

// A count is vouched for only where no step came within the bound of the circle: an error that
// once reached past it and then shrank (the orbit passing near 0) still leaves the count open,
// and so does an escape closer to the circle than the bound.
TEST(DeepCascade, DoubleBoundRemembersANearEscape) {
    struct Case {
        const char* name;
        double first_z;  // |z| once the error has grown
        double escape_r2;
        bool uncertain;
    };
    for (const Case c :
         {Case{"far from the circle", 1.0, 16, false}, Case{"once near it", 1.999, 16, true},
          Case{"escaping within the bound", 1.0, 4 + 1e-11, true}}) {
        SCOPED_TRACE(c.name);
        DoubleRoundingBound bound;
        // A rebase onto a z beside a large Z_m adds about u |Z_m|: here 0.0044.
        bound.rebase(1e13, 0);
        bound.watch(c.first_z);
        const double grown = bound.error();
        // Then three steps near 0, each of which shrinks the error by 2 |z| and more.
        for (int k = 0; k < 3; ++k) {
            bound.step(1e-3, 0, 0);
            bound.watch(1e-3);
        }
        ASSERT_GT(grown, 4e-3);
        ASSERT_LT(bound.error(), 1e-9);
        EXPECT_EQ(bound.uncertain(kDefaultUncertainAt, c.escape_r2, true), c.uncertain);
    }
}

}  // namespace
}  // namespace vortelle
