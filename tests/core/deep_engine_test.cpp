// The deep engine against counts computed directly in MPFR, at depths that each number type
// serves and across the points where one hands over to the next.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/colour/iteration_colors.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/mp_real.h"
#include "core/view/engine_choice.h"
#include "core/view/render_session.h"

namespace vortelle {
namespace {

struct DeepCase {
    const char* name;
    const char* re;
    const char* im;
    const char* zoom;
    std::uint32_t iterations;
    std::optional<DeepNumber> number;  // forced, or the engine's own choice
    DeepNumber expected;               // the type that draws it
    int samples;                       // pixels checked directly; 0: every pixel
    SkipTables tables = SkipTables::Automatic;
};

// A spiral beside a minibrot (a public benchmark location), where pixels drift slowly from the
// reference and spend most of their steps in the quadratic tables.
const char* const kSpiralRe =
    "-0.04947002906310409375169222672735363011874571248822487931810494023264219477268690342"
    "7991549974759419";
const char* const kSpiralIm =
    "-0.67478757584467536401139205313059765633477070682240348069799979479099419834548451115"
    "14208499540310299999999999999999880";

// -2 + 10^-(d+1), for a zoom of 10^d.
const std::string kTip60 = "-1." + std::string(60, '9');
const std::string kTip400 = "-1." + std::string(400, '9');
const char* const kTipRe60 = kTip60.c_str();
const char* const kTipRe400 = kTip400.c_str();

// Pictures of 16 x 9 pixels. Near c = i (a Misiurewicz point) a pixel at depth 10^-d escapes
// after about 2.7 d steps, so each limit leaves room for escapes: the counts vary.
const DeepCase kCases[] = {
    {"SeahorseDouble", "-0.7436438870371587522", "0.1318259042053988", "1e10", 2000, std::nullopt,
     DeepNumber::Double, 0},
    // Either side of the switch from double to long double.
    {"MisiurewiczDouble", "0", "1", "1e115", 3000, std::nullopt, DeepNumber::Double, 0},
    {"MisiurewiczPastDouble", "0", "1", "1e125", 3000, std::nullopt, DeepNumber::LongDouble, 0},
    {"MisiurewiczLongDoubleInDoubleRange", "0", "1", "1e300", 3000, std::nullopt,
     DeepNumber::LongDouble, 0},
    {"MisiurewiczLongDouble", "0", "1", "1e2000", 8000, std::nullopt, DeepNumber::LongDouble, 8},
    // Either side of the switch from long double to the wide exponent.
    {"MisiurewiczBeforeWide", "0", "1", "1e4880", 16000, std::nullopt, DeepNumber::LongDouble, 5},
    {"MisiurewiczPastLongDouble", "0", "1", "1e4950", 16000, std::nullopt, DeepNumber::Wide, 5},
    {"MisiurewiczWide", "0", "1", "1e6000", 20000, std::nullopt, DeepNumber::Wide, 5},
    // Automatic takes the quadratic tables alone in double.
    {"MinibrotSpiral", kSpiralRe, kSpiralIm, "1e50", 263010, std::nullopt, DeepNumber::Double, 6},
    {"MinibrotSpiralBothTables", kSpiralRe, kSpiralIm, "1e50", 263010, std::nullopt,
     DeepNumber::Double, 6, SkipTables::Both},
    // The bilinear tables on their own.
    {"MisiurewiczDoubleBilinear", "0", "1", "1e115", 3000, std::nullopt, DeepNumber::Double, 0,
     SkipTables::Bilinear},
    {"MisiurewiczLongDoubleBilinear", "0", "1", "1e2000", 8000, std::nullopt,
     DeepNumber::LongDouble, 8, SkipTables::Bilinear},
    // The tip of the antenna, c = -2, where orbits sit on |z| = 2 itself: only a pixel's own
    // difference tells whether it lies outside. The centre is two and a quarter pixels right
    // of the tip, so that no pixel lies on it.
    {"AntennaTipDouble", kTipRe60, "0", "1e60", 3000, std::nullopt, DeepNumber::Double, 0},
    {"AntennaTipLongDouble", kTipRe400, "0", "1e400", 3000, std::nullopt, DeepNumber::LongDouble,
     0},
    // The same shallow view in every type.
    {"ShallowAsLongDouble", "-0.7436438870371587522", "0.1318259042053988", "1e10", 2000,
     DeepNumber::LongDouble, DeepNumber::LongDouble, 0},
    {"ShallowAsWide", "-0.7436438870371587522", "0.1318259042053988", "1e10", 2000,
     DeepNumber::Wide, DeepNumber::Wide, 0},
};

class DeepAgainstMpfr : public ::testing::TestWithParam<DeepCase> {};

std::vector<std::uint32_t> render_counts(const DeepView& view, int w, int h, std::uint32_t n,
                                         const DeepOptions& options, DeepNumber* used = nullptr) {
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, w, h, n, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    if (used != nullptr) {
        *used = engine.number();
    }
    return {engine.counts(), engine.counts() + static_cast<std::size_t>(w) * h};
}

// Every pixel (or `samples` seeded ones) against its direct count: all within one, and at most
// one of them off at all.
void expect_direct_counts(const DeepView& view, int w, int h, std::uint32_t n,
                          const std::vector<std::uint32_t>& counts, int samples) {
    std::atomic<bool> stop{false};
    std::vector<VerifySample> checked;
    if (samples > 0) {
        checked = verify_counts(view, w, h, counts.data(), n, samples, 7, 0, stop);
    } else {
        const long bits = direct_precision(view, w, h, n);
        for (int i = 0; i < h; ++i) {
            for (int j = 0; j < w; ++j) {
                MpReal cr(bits), ci(bits);
                view.pixel_point(j, i, w, h, bits, cr, ci);
                checked.push_back({j, i, counts[static_cast<std::size_t>(i) * w + j],
                                   direct_count(cr, ci, n, stop)});
            }
        }
    }
    int off = 0;
    for (const VerifySample& s : checked) {
        const std::uint32_t d = s.picture > s.direct ? s.picture - s.direct : s.direct - s.picture;
        EXPECT_LE(d, 1u) << "pixel " << s.x << "," << s.y << ": " << s.picture << " vs "
                         << s.direct;
        off += d != 0 ? 1 : 0;
    }
    EXPECT_LE(off, 1);
}

TEST_P(DeepAgainstMpfr, CountsEqualDirectMpfrCounts) {
    const DeepCase& c = GetParam();
    constexpr int kW = 16, kH = 9;
    const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, kW, kH);
    DeepOptions options;
    options.number = c.number;
    options.tables = c.tables;
    DeepNumber used{};
    const std::vector<std::uint32_t> counts =
        render_counts(view, kW, kH, c.iterations, options, &used);
    EXPECT_EQ(used, c.expected);
    // A picture of one count would prove little.
    const std::set<std::uint32_t> distinct(counts.begin(), counts.end());
    EXPECT_GE(distinct.size(), 3u);
    expect_direct_counts(view, kW, kH, c.iterations, counts, c.samples);
}

INSTANTIATE_TEST_SUITE_P(Depths, DeepAgainstMpfr, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample check draws pixels without replacement: never one twice, and a picture of fewer
// pixels than asked is checked whole, each pixel once.
TEST(VerifySamples, DistinctPixelsAtMostThePictureHas) {
    struct Case {
        std::uint64_t pixels;
        int samples;
        std::size_t drawn;
    };
    for (const Case c : {Case{3072, 1000000, 3072}, Case{3072, 3072, 3072}, Case{3072, 100, 100},
                         Case{1, 5, 1}, Case{std::uint64_t{1} << 32, 1000, 1000}, Case{10, 0, 0}}) {
        const std::vector<std::uint64_t> drawn = distinct_pixels(c.pixels, c.samples, 3);
        EXPECT_EQ(drawn.size(), c.drawn) << c.pixels << " pixels, " << c.samples << " samples";
        const std::set<std::uint64_t> once(drawn.begin(), drawn.end());
        EXPECT_EQ(once.size(), drawn.size()) << "a pixel drawn twice of " << c.pixels;
        EXPECT_TRUE(once.empty() || *once.rbegin() < c.pixels);
        EXPECT_EQ(distinct_pixels(c.pixels, c.samples, 3), drawn) << "not the same for one seed";
    }
    // Each pixel of a small picture is as likely as any other.
    std::vector<int> hits(8, 0);
    for (std::uint64_t seed = 0; seed < 4000; ++seed) {
        for (const std::uint64_t p : distinct_pixels(8, 2, seed)) {
            ++hits[p];
        }
    }
    for (const int n : hits) {
        EXPECT_NEAR(n, 1000, 150);
    }

    // Through the check itself: 6 pixels asked 50 samples give each pixel once.
    const DeepView view = DeepView::from_bounds({"-2", "-1", "1", "1"});
    const std::vector<std::uint32_t> counts(6, 0);
    std::atomic<bool> stop{false};
    const std::vector<VerifySample> checked =
        verify_counts(view, 3, 2, counts.data(), 50, 50, 1, 1, stop);
    std::set<std::pair<int, int>> places;
    for (const VerifySample& v : checked) {
        places.insert({v.x, v.y});
    }
    EXPECT_EQ(checked.size(), 6u);
    EXPECT_EQ(places.size(), 6u);
}

// The quad recount of long-double pixels: forced for every pixel, each count is the direct one;
// at the default bound, a view that long double serves well has no pixel to recount.
TEST(DeepRecount, QuadRecountsGiveDirectCounts) {
    constexpr int kW = 16, kH = 9;
    constexpr std::uint32_t kN = 3000;
    const DeepView view = DeepView::from_centre("0", "1", "1e300", kW, kH);
    struct Case {
        double uncertain_at;
        std::int64_t recounted;
    };
    for (const Case c : {Case{-1, kW * kH}, Case{kDefaultUncertainAt, 0}}) {
        SCOPED_TRACE(c.uncertain_at);
        DeepOptions options;
        options.recount = Recount::Always;
        options.uncertain_at = c.uncertain_at;
        DeepEngine engine(options);
        std::atomic<bool> stop{false};
        ASSERT_TRUE(engine.prepare(view, kW, kH, kN, stop, {}));
        engine.run_pass(PassKind::Full, stop, {});
        EXPECT_EQ(engine.number(), DeepNumber::LongDouble);
        EXPECT_EQ(engine.recounted_pixels(), c.recounted);
        const std::vector<std::uint32_t> counts(engine.counts(), engine.counts() + kW * kH);
        EXPECT_GE(std::set<std::uint32_t>(counts.begin(), counts.end()).size(), 3u);
        expect_direct_counts(view, kW, kH, kN, counts, 0);
    }
}

// Centres whose own orbit escapes at once, so every pixel that lives longer goes on only by
// rebasing (the whole set, a view off the set's edge); and the whole set against its direct
// counts with each kind of table and with none, so the plain perturbed step is checked on its
// own too.
TEST(DeepRebasing, PixelsOutliveTheirReference) {
    struct Region {
        std::array<std::string, 4> bounds;
        SkipTables tables;
    };
    const Region regions[] = {
        {{"0.2", "-0.1", "0.6", "0.1"}, SkipTables::Quadratic},
        {{"-2", "0.2", "1", "1.6"}, SkipTables::Quadratic},
        {{"-2", "0.2", "1", "1.6"}, SkipTables::Bilinear},
        {{"-2", "0.2", "1", "1.6"}, SkipTables::Both},
        {{"-2", "0.2", "1", "1.6"}, SkipTables::None},
    };
    for (const Region& r : regions) {
        const DeepView view = DeepView::from_bounds(r.bounds);
        DeepOptions options;
        options.tables = r.tables;
        DeepEngine engine(options);
        std::atomic<bool> stop{false};
        ASSERT_TRUE(engine.prepare(view, 16, 9, 500, stop, {}));
        EXPECT_LT(engine.reference_length(), 500);
        engine.run_pass(PassKind::Full, stop, {});
        const std::vector<std::uint32_t> counts(engine.counts(), engine.counts() + 16 * 9);
        EXPECT_NE(std::count(counts.begin(), counts.end(), 500u), 0) << r.bounds[0];
        expect_direct_counts(view, 16, 9, 500, counts, 0);
    }
}

// Zooming at one centre keeps the reference orbit: a view deeper within the same precision adds
// only the steps its higher limit needs, a shallower one with a lower limit adds none, and the
// counts are those of a fresh engine either way.
TEST(DeepOrbitReuse, ZoomAtOneCentreKeepsTheOrbit) {
    constexpr int kW = 16, kH = 9;
    const auto view_at = [&](const char* zoom) {
        return DeepView::from_centre(kSpiralRe, kSpiralIm, zoom, kW, kH);
    };
    const DeepView shallow = view_at("1e20");
    const DeepView deeper = view_at("3e20");
    ASSERT_EQ(shallow.grid(kW, kH).precision, deeper.grid(kW, kH).precision);

    DeepEngine engine;
    std::atomic<bool> stop{false};
    const auto counts_of = [&](DeepEngine& e, const DeepView& v, std::uint32_t n) {
        EXPECT_TRUE(e.prepare(v, kW, kH, n, stop, {}));
        EXPECT_EQ(e.reference_length(), n);
        e.run_pass(PassKind::Full, stop, {});
        return std::vector<std::uint32_t>(e.counts(), e.counts() + kW * kH);
    };
    const auto fresh = [&](const DeepView& v, std::uint32_t n) {
        DeepEngine e;
        return counts_of(e, v, n);
    };

    EXPECT_EQ(counts_of(engine, shallow, 3000), fresh(shallow, 3000));
    EXPECT_EQ(engine.orbit_steps_iterated(), 3000);
    EXPECT_EQ(counts_of(engine, deeper, 5000), fresh(deeper, 5000));
    EXPECT_EQ(engine.orbit_steps_iterated(), 5000);
    EXPECT_EQ(counts_of(engine, shallow, 3000), fresh(shallow, 3000));
    EXPECT_EQ(engine.orbit_steps_iterated(), 5000);

    // Another centre starts again.
    const DeepView elsewhere = DeepView::from_centre("-0.1", "0.1", "1e20", kW, kH);
    counts_of(engine, elsewhere, 1000);
    EXPECT_EQ(engine.orbit_steps_iterated(), 6000);
}

// The bounds of a view: too far out for doubles (whose infinities never escape) or too deep to set
// up in seconds is refused, by centre and zoom and by bounds alike, and the ends within them
// still make a grid.
TEST(DeepViewLimits, RefusesViewsBeyondReachOrDepth) {
    struct Centre {
        const char *what, *re, *im, *zoom;
        int width, height;
        const char* message;  // empty: accepted
    };
    const Centre centres[] = {
        {"centre beyond doubles at zoom 1", "1e400", "0", "1", 64, 36,
         "Re must lie within -1e6 and 1e6 (no view reaches beyond): '1e400'"},
        {"height past doubles", "0", "0", "1e-308", 64, 36,
         "Zoom must be at least 1e-5 (no view reaches beyond 1e6): '1e-308'"},
        {"zoom the grammar takes, far too deep", "0", "0", "1e300000000", 64, 36,
         "Zoom must be below 1e100000, the deepest view drawn: '1e300000000'"},
        {"the picture's width reaches past", "999999", "0", "1", 64, 36,
         "the view reaches beyond 1e6: every point of a view must lie within -1e6 and 1e6"},
        {"a tall picture's width is the shorter side", "0", "0", "9e99999", 1, 100,
         "the view is too deep: its zoom (4 over its shorter side) must be below 1e100000, the "
         "deepest view drawn"},
        {"the deepest", "-1.5", "0", "9.99e99999", 64, 36, ""},
        {"the widest", "0", "0", "1e-5", 1, 1, ""},
        {"far out, within reach", "-999990", "999990", "1", 64, 36, ""},
    };
    for (const Centre& c : centres) {
        try {
            const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, c.width, c.height);
            EXPECT_STREQ(c.message, "") << c.what << ": accepted";
            const PixelGrid g = view.grid(c.width, c.height);
            EXPECT_TRUE(g.sx.sign() > 0 && g.sy.sign() > 0 && g.ox.sign() < 0) << c.what;
            EXPECT_LE(g.precision, 333000) << c.what;
        } catch (const ViewLimitError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.what;
        }
    }
    struct Bounds {
        const char* what;
        std::array<std::string, 4> bounds;
        const char* message;
    };
    const Bounds regions[] = {
        {"wider than doubles",
         {"-1e400", "-1e400", "1e400", "1e400"},
         "x_min must lie within -1e6 and 1e6 (no view reaches beyond): '-1e400'"},
        {"beyond extended",
         {"-1", "-1", "1", "1e5000"},
         "y_max must lie within -1e6 and 1e6 (no view reaches beyond): '1e5000'"},
        {"at the reach",
         {"-1", "-1e6", "1", "1"},
         "y_min must lie within -1e6 and 1e6 (no view reaches beyond): '-1e6'"},
        {"too deep",
         {"0", "0", "1e-100000", "1e-100000"},
         "the view is too deep: its zoom (4 over its shorter side) must be below 1e100000, the "
         "deepest view drawn"},
        {"deep and within", {"0", "0", "1e-99999", "1e-99999"}, ""},
    };
    for (const Bounds& r : regions) {
        try {
            DeepView::from_bounds(r.bounds);
            EXPECT_STREQ(r.message, "") << r.what << ": accepted";
        } catch (const ViewLimitError& e) {
            EXPECT_EQ(std::string(e.what()), r.message) << r.what;
        }
    }
}

}  // namespace
}  // namespace vortelle
