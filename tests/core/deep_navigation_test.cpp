// The view commands below the reach of extended precision: the region moves into MPFR when
// extended arithmetic would lose it, zooms keep the pointer's point at every depth and come back
// out, and the window's render plan picks the engine and the limit from it.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/deep/deep_view.h"
#include "core/view/iteration_limit.h"
#include "core/view/navigation.h"
#include "core/view/region_text.h"
#include "core/view/render_plan.h"
#include "test_support.h"

using namespace vortelle;

namespace {

using test_support::Region;
using test_support::region_of;
using test_support::set_region;
using test_support::to_text;

const Region kBoundary{-0.75L, -0.73L, 0.1L, 0.115L};

// The view's region in MPFR, whichever holds it.
DeepView region(const ViewState& view) {
    return deep_view_of(view);
}

// |a - b| / |scale| as a double (scale not zero).
double relative(const MpReal& a, const MpReal& b, const MpReal& scale) {
    const long bits = std::max({a.precision(), b.precision(), scale.precision()}) + 8;
    MpReal d(bits);
    MpReal::sub(d, a, b);
    if (d.is_zero()) {
        return 0;
    }
    MpReal::div(d, d, scale);
    return std::fabs(d.to_double());
}

MpReal width_of(const DeepView& v) {
    MpReal w(v.x_max().precision() + 8);
    MpReal::sub(w, v.x_max(), v.x_min());
    return w;
}

// Each bound of `got` within `tolerance` of the width of `want` from the same bound of `want`. A
// way back comes within 1e-9: the commands that extended precision held are exact only to 2^-32 of
// the width there, and zooming out carries that share back unchanged.
void expect_same_region(const DeepView& got, const DeepView& want, double tolerance) {
    const MpReal w = width_of(want);
    EXPECT_LE(relative(got.x_min(), want.x_min(), w), tolerance);
    EXPECT_LE(relative(got.x_max(), want.x_max(), w), tolerance);
    EXPECT_LE(relative(got.y_min(), want.y_min(), w), tolerance);
    EXPECT_LE(relative(got.y_max(), want.y_max(), w), tolerance);
}

struct PointerCase {
    const char* name;
    int column, row, width, height;
};

class PointerAtDepth : public ::testing::TestWithParam<PointerCase> {};

// The point of a pixel as a wheel notch finds it, in extended arithmetic.
MpReal extended_place(Extended min, Extended max, int index, int size) {
    MpReal p(64);
    p.set((static_cast<Extended>(index) * (max - min)) / static_cast<Extended>(size) + min);
    return p;
}

}  // namespace

// 200 notches in (about 1e-96 of the start) and 200 back out, one notch at a time. On the way in
// the point that the first notch found under the pointer stays under it, to a small part of a
// pixel at every depth: extended rounding moves the pixel's own point by far more than the
// deepest views' width, so the MPFR notches zoom about that first point. On the way out every
// view is the one of the way in, bit for bit, down to the start.
TEST_P(PointerAtDepth, StaysFixedAllTheWayDownAndBack) {
    const PointerCase& c = GetParam();
    ViewState view;
    set_region(view, kBoundary);
    const MpReal x0 = extended_place(view.x_min, view.x_max, c.column, c.width);
    const MpReal y0 = extended_place(view.y_min, view.y_max, c.row, c.height);
    std::vector<std::array<std::string, 4>> way_in{region_texts(view)};
    for (int notch = 0; notch < 200; ++notch) {
        wheel_zoom(view, c.column, c.row, c.width, c.height, 1);
        const DeepView now = region(view);
        MpReal x, y;
        now.pixel_point(c.column, c.row, c.width, c.height, 512, x, y);
        MpReal spacing(512);
        MpReal::div_si(spacing, width_of(now), c.width);
        ASSERT_LE(relative(x, x0, spacing), 1e-4) << "notch " << notch;
        ASSERT_LE(relative(y, y0, spacing), 1e-4) << "notch " << notch;
        way_in.push_back(region_texts(view));
    }
    // 3^-200 of the start, and a region still: no side has collapsed.
    EXPECT_NEAR(zoom_log10(view), std::log10(4 / 0.015) + 200 * std::log10(3.0), 1e-6);
    EXPECT_TRUE(precise_view(view));
    EXPECT_EQ(view.x_min, view.x_max);  // far beyond what extended bounds can part
    for (int notch = 199; notch >= 0; --notch) {
        wheel_zoom(view, c.column, c.row, c.width, c.height, -1);
        ASSERT_EQ(region_texts(view), way_in[static_cast<std::size_t>(notch)]) << "notch " << notch;
    }
    EXPECT_FALSE(precise_view(view));
    EXPECT_EQ(to_text(region_of(view)), to_text(kBoundary));
}

// A notch is worked out afresh, not retraced, when the view has moved since the trail's last
// notch, or the pointer or the picture size has.
TEST(DeepNavigation, OnlyAnUnbrokenTrailIsRetraced) {
    const auto fresh_out = [](const ViewState& from, int column, int row) {
        ViewState v;
        set_region(v, region_of(from));
        wheel_zoom(v, column, row, 64, 48, -1);
        return to_text(region_of(v));
    };
    ViewState view;
    set_region(view, kBoundary);
    wheel_zoom(view, 10, 20, 64, 48, 2);
    const std::string two_in = to_text(region_of(view));
    std::string want = fresh_out(view, 11, 20);
    wheel_zoom(view, 11, 20, 64, 48, -1);  // another pixel
    EXPECT_EQ(to_text(region_of(view)), want);

    set_region(view, kBoundary);
    wheel_zoom(view, 10, 20, 64, 48, 2);
    zoom_in_3(view);
    zoom_out_3(view);  // back near, but not exactly, to where the trail left it
    ASSERT_NE(to_text(region_of(view)), two_in);
    want = fresh_out(view, 10, 20);
    wheel_zoom(view, 10, 20, 64, 48, -1);
    EXPECT_EQ(to_text(region_of(view)), want);

    // Out first and back in: the trail runs either way.
    set_region(view, kBoundary);
    wheel_zoom(view, 10, 20, 64, 48, -3);
    wheel_zoom(view, 10, 20, 64, 48, 3);
    EXPECT_EQ(to_text(region_of(view)), to_text(kBoundary));
}

INSTANTIATE_TEST_SUITE_P(DeepNavigation, PointerAtDepth,
                         ::testing::Values(PointerCase{"Corner", 0, 0, 64, 48},
                                           PointerCase{"Centre", 32, 24, 64, 48},
                                           PointerCase{"OffCentre", 1599, 1, 1600, 1200},
                                           PointerCase{"OddPixel", 333, 777, 1600, 1200}),
                         [](const ::testing::TestParamInfo<PointerCase>& info) {
                             return std::string(info.param.name);
                         });

// Zoom In 300% from the whole set to 1e-1000 and Zoom Out back: no step is lost in either
// direction (the extended bounds alone would stop near 1e-20, and three times nothing is nothing).
TEST(DeepNavigation, ZoomsToAThousandDigitsAndBack) {
    ViewState view;
    restart_region(view);
    const DeepView start = region(view);
    int steps = 0;
    while (zoom_log10(view) < 1000) {
        const double before = zoom_log10(view);
        zoom_in_3(view);
        ASSERT_NEAR(zoom_log10(view) - before, std::log10(3.0), 1e-8) << "step " << steps;
        ++steps;
    }
    EXPECT_TRUE(precise_view(view));
    for (int k = 0; k < steps; ++k) {
        const double before = zoom_log10(view);
        zoom_out_3(view);
        ASSERT_NEAR(before - zoom_log10(view), std::log10(3.0), 1e-8) << "step " << k;
    }
    expect_same_region(region(view), start, 1e-9);
}

// While extended arithmetic holds the result, the commands give its bits; the first command that
// it would lose runs in MPFR from the region before it, not from a damaged one.
TEST(DeepNavigation, MovesIntoMpfrOnlyWhereExtendedWouldLoseTheView) {
    ViewState deep;
    ViewState plain;
    set_region(deep, kBoundary);
    set_region(plain, kBoundary);
    int notches = 0;
    for (; notches < 100; ++notches) {
        ViewState probe;
        set_region(probe, region_of(plain));
        wheel_zoom(probe, 5, 7, 64, 48, 1);
        if (!extended_holds(probe.x_min, probe.x_max) ||
            !extended_holds(probe.y_min, probe.y_max)) {
            break;
        }
        wheel_zoom(plain, 5, 7, 64, 48, 1);
        wheel_zoom(deep, 5, 7, 64, 48, 1);
        ASSERT_FALSE(precise_view(deep));
        ASSERT_EQ(to_text(region_of(deep)), to_text(region_of(plain)));
    }
    // About 2^-32 of 0.75 from 0.02 wide: some sixteen notches.
    EXPECT_GT(notches, 12);
    EXPECT_LT(notches, 22);
    wheel_zoom(deep, 5, 7, 64, 48, 1);
    EXPECT_TRUE(precise_view(deep));
    // The next notch's region, worked exactly from the last extended one: a third about the point
    // that the first notch found under the pointer.
    const DeepView before = region(plain);
    const MpReal px = extended_place(kBoundary.x_min, kBoundary.x_max, 5, 64);
    MpReal want(256), t(256);
    MpReal::sub(t, px, before.x_min());
    MpReal::div_si(t, t, 3);
    MpReal::sub(want, px, t);
    MpReal w(256);
    MpReal::div_si(w, width_of(before), 3);
    EXPECT_LE(relative(region(deep).x_min(), want, w), 1e-25);
}

TEST(DeepNavigation, UndoKeepsEveryBitAndRestartLeavesMpfr) {
    ViewState view;
    set_region(view, kBoundary);
    wheel_zoom(view, 10, 10, 64, 48, 60);
    ASSERT_TRUE(precise_view(view));
    const std::array<std::string, 4> deep_text = region_texts(view);
    save_undo_copy(view);
    wheel_zoom(view, 3, 40, 64, 48, 9);
    undo_region(view);
    EXPECT_TRUE(precise_view(view));
    EXPECT_EQ(region_texts(view), deep_text);

    // Undo to a region extended precision holds leaves MPFR.
    set_region(view, kBoundary);
    EXPECT_FALSE(precise_view(view));  // a view loaded over it takes over
    save_undo_copy(view);
    wheel_zoom(view, 10, 10, 64, 48, 60);
    undo_region(view);
    EXPECT_FALSE(precise_view(view));
    EXPECT_EQ(to_text(region_of(view)), to_text(kBoundary));

    wheel_zoom(view, 10, 10, 64, 48, 60);
    restart_region(view);
    EXPECT_FALSE(precise_view(view));
    EXPECT_EQ(view.x_min, -4.0L);
    EXPECT_EQ(view.y_max, 3.0L);
}

// The window's rectangle: from the tables while they hold the view, else the corner pixels'
// places worked in MPFR.
TEST(DeepNavigation, RectangleAtAnyDepth) {
    ViewState view;
    set_region(view, kBoundary);
    for (std::size_t i = 0; i < view.x_coords.size(); ++i) {
        view.x_coords[i] = -0.75 + 0.001 * static_cast<double>(i);
        view.y_coords[i < view.y_coords.size() ? i : 0] = 0.1 + 0.001 * static_cast<double>(i);
    }
    zoom_to_pixels(view, {9, 4}, {2, 8}, 64, 48, true);
    EXPECT_EQ(view.x_min, static_cast<Extended>(view.x_coords[2]));
    EXPECT_EQ(view.x_max, static_cast<Extended>(view.x_coords[9]));
    EXPECT_EQ(view.y_min, static_cast<Extended>(view.y_coords[4]));
    EXPECT_EQ(view.y_max, static_cast<Extended>(view.y_coords[8]));
    EXPECT_FALSE(precise_view(view));

    set_region(view, kBoundary);
    wheel_zoom(view, 10, 10, 64, 48, 80);
    const DeepView before = region(view);
    zoom_to_pixels(view, {9, 4}, {2, 8}, 64, 48, false);
    const DeepView after = region(view);
    MpReal x0, y0, x1, y1;
    before.pixel_point(2, 4, 64, 48, 512, x0, y0);
    before.pixel_point(9, 8, 64, 48, 512, x1, y1);
    const MpReal w = width_of(after);
    EXPECT_LE(relative(after.x_min(), x0, w), 1e-20);
    EXPECT_LE(relative(after.y_min(), y0, w), 1e-20);
    EXPECT_LE(relative(after.x_max(), x1, w), 1e-20);
    EXPECT_LE(relative(after.y_max(), y1, w), 1e-20);
    EXPECT_THROW(zoom_to_pixels(view, {1, 1}, {64, 2}, 64, 48, false), RangeError);
}

// A pixel's place is min + span index / size with the product rounded, then the quotient, then
// the sum, each once: the deep engine, its checks and the window's zooms all put a pixel there,
// and a region saved at depth keeps its bits only while that order holds. At 8 bits the orders
// differ: 5/7 rounds up to 183/256, where 1/7 rounded and times 5 ties down to 182/256.
TEST(PixelPlace, MultipliesThenDividesRoundingEachOnce) {
    struct Case {
        const char* name;
        long out_bits;
        bool aliased;  // out and scratch are the span itself, as the wheel's anchor uses it
        long double want;
    };
    const Case cases[] = {
        {"exact sum", 16, false, 311.0L / 256},
        // 311/256 needs 9 bits: the sum ties to even.
        {"in place", 8, true, 312.0L / 256},
    };
    for (const Case& c : cases) {
        MpReal min(8), span(8), scratch(8), out(c.out_bits);
        min.set(0.5L);
        span.set(1.0L);
        MpReal& result = c.aliased ? span : out;
        if (c.aliased) {
            place_on_side(span, min, span, 5, 7, span);
        } else {
            place_on_side(out, min, span, 5, 7, scratch);
        }
        EXPECT_EQ(result.to_long_double(), c.want) << c.name;
    }
}

// The texts the deep engine and the batch renderer read: the region to 2^-64 of its last bit.
TEST(DeepNavigation, RegionTextsCarryEveryBit) {
    ViewState view;
    set_region(view, kBoundary);
    wheel_zoom(view, 10, 10, 64, 48, 300);
    const DeepView v = deep_view_of(view);
    const double last_bit = std::ldexp(1.0, -static_cast<int>(view.precise.x_min.precision()));
    EXPECT_LE(relative(v.x_min(), view.precise.x_min, view.precise.x_min), last_bit * 0x1p-60);
    EXPECT_LE(relative(v.y_max(), view.precise.y_max, view.precise.y_max), last_bit * 0x1p-60);
    set_region(view, kBoundary);
    const DeepView e = deep_view_of(view);
    MpReal want(64);
    want.set(kBoundary.x_max);
    EXPECT_LE(relative(e.x_max(), want, want), 0x1p-120);
}

TEST(RenderPlan, EngineAndLimitFollowTheDepth) {
    ViewState view;
    restart_region(view);
    view.max_iterations = 271;
    RenderPlan plan = plan_render(view, 64, 48);
    EXPECT_EQ(plan.engine, EngineKind::Classic);
    EXPECT_EQ(plan.limit, 271u);

    // Deeper than doubles resolve: the deep engine at 250 x log10(zoom).
    wheel_zoom(view, 20, 20, 64, 48, 40);
    plan = plan_render(view, 64, 48);
    EXPECT_EQ(plan.engine, EngineKind::Deep);
    EXPECT_EQ(plan.limit, static_cast<std::uint32_t>(250 * zoom_log10(view)));
    view.limit_boost = 4;
    EXPECT_EQ(plan_render(view, 64, 48).limit,
              static_cast<std::uint32_t>(250 * zoom_log10(view)) * 4);

    // A limit the user set holds at any depth; off the scheme's own, only the deep engine counts
    // to it.
    view.fixed_limit = 5000;
    EXPECT_EQ(plan_render(view, 64, 48).limit, 5000u);
    restart_region(view);
    plan = plan_render(view, 64, 48);
    EXPECT_EQ(plan.engine, EngineKind::Deep);
    EXPECT_EQ(plan.limit, 5000u);
    view.fixed_limit = 271;
    EXPECT_EQ(plan_render(view, 64, 48).engine, EngineKind::Classic);
}

TEST(RenderPlan, AutomaticFactorFollowsLateEscapes) {
    struct Case {
        std::uint32_t late, inside, early, boost, expected;
    };
    const Case cases[] = {
        {10, 500, 490, 1, 2},    // 1 % escaped late: double
        {10, 500, 490, 64, 64},  // at most x64
        {0, 900, 100, 8, 4},     // none late (interior is no sign): halve
        {0, 900, 100, 1, 1},     // never below 1
        {5, 0, 995, 4, 4},       // between 0.1 % and 1 %: kept
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> counts;
        counts.insert(counts.end(), c.late, 700);
        counts.insert(counts.end(), c.inside, 1000);
        counts.insert(counts.end(), c.early, 20);
        EXPECT_EQ(next_limit_boost(c.boost, counts.data(), counts.size(), 1000), c.expected)
            << c.late << " late, boost " << c.boost;
    }
}
