// Table fill, kernel, pass geometry and palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/classic/render_engine.h"
#include "core/colour/palettes.h"
#include "golden_values.h"

using namespace vortelle;

namespace {

std::uint64_t bits(double d) {
    std::uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return u;
}

}  // namespace

// The tables follow one operation order, each step rounded to the 64-bit significand:
// p = n*min; q = p/delta; s = i + q; r = s/n; table[i] = double(r*delta). The expected bit
// patterns were worked out once with exact rational arithmetic rounded the same way, apart from
// this code; the entries include places where min + i*delta/n in doubles gives other last bits.
TEST(TableFill, FollowsTheStatedOperationOrderToTheLastBit) {
    struct Golden {
        unsigned n;
        Extended min, max;
        unsigned i;
        std::uint64_t bits;
    };
    constexpr Extended kDeepMin = -1.7497591451303665L;
    constexpr Extended kDeepMax = -1.7497591451303618L;
    const Golden golden[] = {
        {640, -4, 4, 0, 0xC010000000000000},
        {640, -4, 4, 161, 0xBFFFCCCCCCCCCCCD},
        {640, -4, 4, 164, 0xBFFF333333333333},
        {640, -4, 4, 320, 0x0000000000000000},
        {640, -4, 4, 638, 0x400FCCCCCCCCCCCD},
        {640, -4, 4, 639, 0x400FE66666666666},
        {480, -3, 3, 0, 0xC008000000000000},
        {480, -3, 3, 161, 0xBFEF99999999999A},
        {480, -3, 3, 162, 0xBFEF333333333333},
        {480, -3, 3, 240, 0x0000000000000000},
        {480, -3, 3, 478, 0x4007CCCCCCCCCCCD},
        {480, -3, 3, 479, 0x4007E66666666666},
        {1600, -0.75L, -0.73L, 0, 0xBFE8000000000000},
        {1600, -0.75L, -0.73L, 524, 0xBFE7CA57A786C227},
        {1600, -0.75L, -0.73L, 726, 0xBFE7B5A858793DD9},
        {1600, -0.75L, -0.73L, 800, 0xBFE7AE147AE147AE},
        {1600, -0.75L, -0.73L, 1431, 0xBFE76D77318FC505},
        {1600, -0.75L, -0.73L, 1599, 0xBFE75C432CA57A78},
        {1200, 0.1L, 0.115L, 0, 0x3FB999999999999A},
        {1200, 0.1L, 0.115L, 6, 0x3FB99E83E425AEE6},
        {1200, 0.1L, 0.115L, 7, 0x3FB99F559B3D07C8},
        {1200, 0.1L, 0.115L, 600, 0x3FBB851EB851EB85},
        {1200, 0.1L, 0.115L, 1198, 0x3FBD6F0068DB8BAC},
        {1200, 0.1L, 0.115L, 1199, 0x3FBD6FD21FF2E48F},
        {7, 1e-300L, 3e-300L, 0, 0x01A56E1FC2F8F359},
        {7, 1e-300L, 3e-300L, 1, 0x01AB8D968CF6EFBB},
        {7, 1e-300L, 3e-300L, 3, 0x01B3E64210797440},
        {7, 1e-300L, 3e-300L, 4, 0x01B6F5FD75787271},
        {7, 1e-300L, 3e-300L, 6, 0x01BD15743F766ED4},
        {333, -2.25L, 0.75L, 0, 0xC002000000000000},
        {333, -2.25L, 0.75L, 17, 0xC000C657A3BF6C65},
        {333, -2.25L, 0.75L, 35, 0xBFFEF477ED8CAF47},
        {333, -2.25L, 0.75L, 166, 0xBFE824E6A171024E},
        {333, -2.25L, 0.75L, 332, 0x3FE7B632BD1DFB63},
        {1600, kDeepMin, kDeepMax, 0, 0xBFFBFF03720363B4},
        {1600, kDeepMin, kDeepMax, 38, 0xBFFBFF03720363B4},
        {1600, kDeepMin, kDeepMax, 39, 0xBFFBFF03720363B4},
        {1600, kDeepMin, kDeepMax, 800, 0xBFFBFF03720363AA},
        {1600, kDeepMin, kDeepMax, 1564, 0xBFFBFF03720363A0},
        {1600, kDeepMin, kDeepMax, 1599, 0xBFFBFF037203639F},
    };
    int differs_from_naive = 0;
    for (const Golden& g : golden) {
        std::vector<double> table(g.n);
        const Extended delta = g.max - g.min;
        fill_coords(table.data(), g.n, g.min, delta);
        EXPECT_EQ(bits(table[g.i]), g.bits)
            << "n=" << g.n << " min=" << static_cast<double>(g.min) << " i=" << g.i;
        for (unsigned i = 0; i < g.n; ++i) {
            const double naive = static_cast<double>(g.min) + i * static_cast<double>(delta) / g.n;
            differs_from_naive += bits(naive) != bits(table[i]);
        }
    }
    // The order matters: the plain formula gives other last bits somewhere in these tables.
    EXPECT_GT(differs_from_naive, 0);
}

TEST(TableFill, DefaultViewHasExactZeroAtTheCentre) {
    std::array<double, 640> xs{};
    std::array<double, 480> ys{};
    fill_coords(xs.data(), 640, -4, 8);
    fill_coords(ys.data(), 480, -3, 6);
    EXPECT_EQ(xs[320], 0.0);
    EXPECT_EQ(ys[240], 0.0);
    EXPECT_EQ(xs[0], -4.0);
    EXPECT_EQ(ys[0], -3.0);
}

TEST(TableFill, DegenerateRegionsStayDefined) {
    std::array<double, 4> t{};
    fill_coords(t.data(), 4, 1, 0);  // zero width: division by zero gives infinities/NaN, no trap
    for (double v : t) {
        EXPECT_FALSE(std::isfinite(v));
    }
    const Extended huge = std::ldexp(Extended{1}, 2000);
    fill_coords(t.data(), 4, huge, huge);  // beyond the range of doubles
    EXPECT_TRUE(std::isinf(t[1]));
    EXPECT_EQ(to_double_nearest(std::ldexp(Extended{1}, 1024) - std::ldexp(Extended{1}, 971)),
              std::numeric_limits<double>::max());
    EXPECT_TRUE(std::isinf(
        to_double_nearest(-(std::ldexp(Extended{1}, 1024) - std::ldexp(Extended{1}, 970)))));
}

TEST(Kernel, EscapeCounts) {
    struct Case {
        double cr, ci;
        int limit;
        int expected;
    };
    const Case cases[] = {
        {0, 0, 271, 271},     // never escapes
        {2, 0, 271, 0},       // |c|^2 exactly 4 counts as escaped
        {0, -2, 271, 0},      // likewise on the imaginary axis
        {-4, -3, 271, 0},     // a corner of the default view
        {1, 0, 271, 1},       // 1 -> 2: |z|^2 = 4 after one step
        {-1, 0, 271, 271},    // period-2 cycle
        {-2, 0, 250, 0},      // the tip lies on the circle itself
        {0.25, 0, 255, 255},  // the cusp converges slowly but never escapes
        {0.5, 0, 255, 4},     // 0.5, 0.75, 1.0625, 1.6289..., 3.15...
        {std::numeric_limits<double>::quiet_NaN(), 0, 271, 0},
        {std::numeric_limits<double>::infinity(), 0, 271, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_count(c.cr, c.ci, c.limit), c.expected) << c.cr << "+" << c.ci << "i";
    }
}

TEST(Passes, GeometryOfPreviewBlocks) {
    // Height 1: the 4x4 pass has no sample row; 2x2 and full paint row 0.
    // Width 5: the 4x4 pass samples column 1 only and paints columns 0..3.
    ColorTable colors{};
    for (int k = 0; k < kColorCount; ++k) {
        colors[k] = 0x100 + k;
    }
    std::array<double, 8> xs{};
    std::array<double, 8> ys{};
    fill_coords(xs.data(), 5, -3, 1);  // far outside: every count is 0
    fill_coords(ys.data(), 5, -3, 1);
    std::atomic<bool> stop{false};
    const TColor old = 0xABCDEF;
    struct Case {
        PassKind kind;
        int w, h;
        std::vector<int> painted_rows, painted_cols;
    };
    const Case cases[] = {
        {PassKind::Coarse4x4, 5, 1, {}, {}},
        {PassKind::Medium2x2, 5, 1, {0}, {0, 1, 2, 3, 4}},
        {PassKind::Full, 5, 1, {0}, {0, 1, 2, 3, 4}},
        {PassKind::Coarse4x4, 5, 5, {0, 1, 2, 3}, {0, 1, 2, 3}},
        {PassKind::Medium2x2, 5, 5, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        PixelBuffer target(c.w, c.h, old);
        RenderView view;
        view.x_coords = xs.data();
        view.y_coords = ys.data();
        view.width = c.w;
        view.height = c.h;
        view.max_iterations = 271;
        view.colors = colors.data();
        run_pass(c.kind, view, target, stop);
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const bool painted = std::count(c.painted_rows.begin(), c.painted_rows.end(), y) &&
                                     std::count(c.painted_cols.begin(), c.painted_cols.end(), x);
                EXPECT_EQ(target.pixel(x, y), painted ? colors[0] : old)
                    << "pass " << static_cast<int>(c.kind) << " at " << x << "," << y;
            }
        }
    }
}

TEST(Passes, TerminationBeforeARowStopsThePass) {
    ColorTable colors{};
    colors.fill(7);
    std::array<double, 8> t{};
    PixelBuffer target(8, 8, 0);
    RenderView view{t.data(), t.data(), 8, 8, 10, colors.data(), {}};
    std::atomic<bool> stop{false};
    int rows = 0;
    view.row_done = [&](int) {
        if (++rows == 3) {
            stop = true;
        }
    };
    run_pass(PassKind::Full, view, target, stop);
    EXPECT_EQ(rows, 3);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(target.pixel(x, 2), 7u);  // the row in progress was finished
        EXPECT_EQ(target.pixel(x, 3), 0u);  // nothing after it
    }
}

TEST(Palettes, WorkedEntriesAndLimits) {
    for (const auto& c : test_support::golden::kPaletteEntries) {
        ColorTable colors{};
        std::int32_t limit = 0;
        apply_color_scheme(c.scheme, colors, limit);
        EXPECT_EQ(colors[c.entry], c.packed)
            << "scheme " << static_cast<int>(c.scheme) << " entry " << c.entry;
        EXPECT_EQ(colors[0], 0u);
    }
    for (const auto& [scheme, expected] : test_support::golden::kPaletteLimits) {
        ColorTable colors{};
        std::int32_t limit = 0;
        apply_color_scheme(scheme, colors, limit);
        EXPECT_EQ(limit, expected);
        for (TColor c : colors) {
            EXPECT_EQ(c >> 24, 0u);  // no channel carried into the top byte
        }
    }
}

TEST(Palettes, ShorterSchemeAfterLongerLeavesNoStaleEntriesAndIsRepeatable) {
    ColorTable first{};
    ColorTable again{};
    std::int32_t limit = 0;
    apply_color_scheme(ColorScheme::Rainbow, first, limit);
    ColorTable colors{};
    colors.fill(0x123456);
    apply_color_scheme(ColorScheme::DoubleRainbow, colors, limit);
    apply_color_scheme(ColorScheme::Rainbow, colors, limit);
    EXPECT_EQ(colors, first);
    for (int k = 256; k < kColorCount; ++k) {
        EXPECT_EQ(colors[k], 0u) << k;
    }
    apply_color_scheme(ColorScheme::Rainbow, again, limit);
    EXPECT_EQ(again, first);
}
