// The deep engine where the classic one counts the same picture, and at preperiodic points whose
// orbits the perturbed steps must follow exactly: every pixel against the classic count and the
// direct MPFR count, not samples.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/classic/escape_count.h"
#include "core/classic/render_engine.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/files/saved_views.h"
#include "core/files/text_file.h"

namespace vortelle {
namespace {

std::vector<std::uint32_t> deep_counts(const DeepView& view, int w, int h, std::uint32_t n) {
    DeepEngine engine{DeepOptions{}};
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, w, h, n, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    return {engine.counts(), engine.counts() + static_cast<std::size_t>(w) * h};
}

// The picture as the classic engine counts it: the bounds read as the saved-views reader reads
// them, its tables, its escape count.
std::vector<std::uint32_t> classic_counts(const std::string& region, int w, int h,
                                          std::uint32_t n) {
    std::array<Extended, 4> b{};
    TextFile f = TextFile::from_bytes(region);
    read_four_bounds(f, [&b](int k, long double v) { b[static_cast<std::size_t>(k)] = v; });
    std::vector<double> xs(static_cast<std::size_t>(w)), ys(static_cast<std::size_t>(h));
    fill_coords(xs.data(), static_cast<unsigned>(w), b[0], b[2] - b[0]);
    fill_coords(ys.data(), static_cast<unsigned>(h), b[1], b[3] - b[1]);
    std::vector<std::uint32_t> out;
    for (const double y : ys) {
        for (const double x : xs) {
            out.push_back(static_cast<std::uint32_t>(escape_count(x, y, static_cast<int>(n))));
        }
    }
    return out;
}

std::array<std::string, 4> words(const std::string& region) {
    std::istringstream in(region);
    std::array<std::string, 4> out;
    for (std::string& w : out) {
        in >> w;
    }
    return out;
}

// Every pixel of the picture against its direct MPFR count at the point the engine counts.
void expect_every_pixel_direct(const DeepView& view, int w, int h, std::uint32_t n,
                               const std::vector<std::uint32_t>& counts) {
    std::atomic<bool> stop{false};
    const std::vector<VerifySample> checked =
        verify_counts(view, w, h, counts.data(), n, w * h, 1, 0, stop);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(w) * h);
    for (const VerifySample& s : checked) {
        EXPECT_EQ(s.picture, s.direct) << "pixel " << s.x << "," << s.y;
    }
}

struct AgreeCase {
    const char* name;
    const char* region;  // x_min y_min x_max y_max
    int width, height;
    std::uint32_t iterations;
};

// Views the classic engine counts too. A few of the first one's table values lie on the circle
// |c| = 2 on the far side of the exact grid points, so that c itself escapes or not by the
// table's rounding alone.
const AgreeCase kAgreeCases[] = {
    {"TableValuesAcrossTheCircle",
     "-1.7881934973204474 0.89574774135449553 -1.7881934973197191 0.89574774135504176", 64, 48,
     271},
    {"TableValuesAcrossTheCircleLowerLimit",
     "-1.7881934973204474 0.89574774135449553 -1.7881934973197191 0.89574774135504176", 64, 48,
     100},
    {"WholeSet", "-2.5 -1.5 1.5 1.5", 64, 48, 271},
    {"NotDyadic", "-0.75163 0.02887 -0.73717 0.04093", 48, 40, 305},
};

class DeepAgreesWithClassic : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(DeepAgreesWithClassic, EveryPixelAsTheClassicEngineAndDirectMpfr) {
    const AgreeCase& c = GetParam();
    const DeepView view = DeepView::from_bounds(words(c.region));
    ASSERT_FALSE(view.pixel_tables(c.width, c.height, c.iterations).empty());
    const std::vector<std::uint32_t> deep = deep_counts(view, c.width, c.height, c.iterations);
    const std::vector<std::uint32_t> classic =
        classic_counts(c.region, c.width, c.height, c.iterations);
    ASSERT_EQ(deep.size(), classic.size());
    for (std::size_t k = 0; k < deep.size(); ++k) {
        EXPECT_EQ(deep[k], classic[k]) << "pixel " << k % static_cast<std::size_t>(c.width) << ","
                                       << k / static_cast<std::size_t>(c.width);
    }
    expect_every_pixel_direct(view, c.width, c.height, c.iterations, deep);
}

INSTANTIATE_TEST_SUITE_P(Views, DeepAgreesWithClassic, ::testing::ValuesIn(kAgreeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Beyond the classic engine's limit, and where its tables do not resolve the view, the pixels
// stay on the exact grid.
TEST(DeepPixelPlaces, ExactGridWhereTheClassicEngineDoesNotCount) {
    const DeepView view = DeepView::from_bounds(words("-2.5 -1.5 1.5 1.5"));
    EXPECT_FALSE(view.pixel_tables(64, 48, 271).empty());
    EXPECT_TRUE(view.pixel_tables(64, 48, 306).empty());
    const DeepView deep = DeepView::from_centre("-1.75", "0.01", "1e20", 64, 48);
    EXPECT_TRUE(deep.classic_tables(64, 48).empty());
    EXPECT_TRUE(deep.pixel_tables(64, 48, 100).empty());
}

// c = +-i: i -> -1 + i -> -i -> -1 + i ... never escapes, on a repelling cycle that grows any
// rounding of the perturbed steps until the pixel escapes. Whole pictures, every pixel direct.
struct PreperiodicCase {
    const char* name;
    int width, height;
    std::uint32_t iterations;
    int column, top_row, bottom_row;  // the pixels at -i and +i
};

const PreperiodicCase kPreperiodicCases[] = {
    {"SchemeLimit", 64, 48, 271, 40, 8, 40},
    // At 64 x 48 two pixels near c = 1/4 - 0.5625 i need more than 64 bits to escape at 4817
    // rather than stay: no perturbed count in double or long double finds it.
    {"BeyondTheClassicLimit", 32, 24, 5000, 20, 4, 20},
};

class DeepAtPreperiodicPoints : public ::testing::TestWithParam<PreperiodicCase> {};

TEST_P(DeepAtPreperiodicPoints, EveryPixelAsDirectMpfr) {
    const PreperiodicCase& c = GetParam();
    const DeepView view = DeepView::from_bounds(words("-2.5 -1.5 1.5 1.5"));
    const std::vector<std::uint32_t> counts = deep_counts(view, c.width, c.height, c.iterations);
    const auto at = [&](int j, int i) {
        return counts[static_cast<std::size_t>(i) * static_cast<std::size_t>(c.width) +
                      static_cast<std::size_t>(j)];
    };
    EXPECT_EQ(at(c.column, c.top_row), c.iterations);
    EXPECT_EQ(at(c.column, c.bottom_row), c.iterations);
    expect_every_pixel_direct(view, c.width, c.height, c.iterations, counts);
}

INSTANTIATE_TEST_SUITE_P(Views, DeepAtPreperiodicPoints, ::testing::ValuesIn(kPreperiodicCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
