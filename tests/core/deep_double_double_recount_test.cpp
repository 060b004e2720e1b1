// The final recount in double-double where the view lies in its range, in quad beyond: every
// pixel counted again comes out at its direct MPFR count, whichever type counted it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/double_double.h"

namespace vortelle {
namespace {

constexpr int kW = 16, kH = 9;

// Beside c = i, whose neighbourhood's counts vary from pixel to pixel at every depth, with
// tables far too coarse for the narrower types (a tolerance of 2^-5 of the kept terms) and every
// pixel marked for the final recount (a negative bound), which must then make every count exact
// with its own tables. The centre escapes after about 800 steps, so the orbit costs little.
struct DepthCase {
    const char* name;
    const char* zoom;
    DeepNumber pixels;   // the type the picture's pixels take
    bool double_double;  // whether double-double counts them again, else quad
};

const DepthCase kDepthCases[] = {
    // Double pixels, through long double; double-double with its quadratic tables.
    {"DoublePixelsQuadraticTables", "1e100", DeepNumber::Double, true},
    // Long-double pixels beyond its quadratic tables' range: its bilinear ones.
    {"LongDoublePixelsBilinearTables", "1e200", DeepNumber::LongDouble, true},
    // Offsets below a double's smallest subnormal (1e-330): zero in double-double, so every
    // pixel would take the centre's count; quad keeps them.
    {"BeyondItsRangeQuad", "1e330", DeepNumber::LongDouble, false},
};

class DoubleDoubleRecount : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DoubleDoubleRecount, EveryRecountedPixelTakesItsDirectCount) {
    const DepthCase& c = GetParam();
    const std::string offset = std::string("3e-") + (c.zoom + 2);  // 3 / zoom beside i
    const DeepView view = DeepView::from_centre(offset, "1", c.zoom, kW, kH);
    EXPECT_EQ(double_double_serves(view.grid(kW, kH).spacing_exponent), c.double_double);
    DeepOptions options;
    options.recount = Recount::Always;
    options.uncertain_at = -1;
    options.bla_epsilon = 0x1p-5;
    options.quadratic_epsilon = 0x1p-5;
    constexpr std::uint32_t kLimit = 3000;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(engine.prepare(view, kW, kH, kLimit, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    EXPECT_EQ(engine.number(), c.pixels);
    EXPECT_EQ(engine.recounted_pixels(), kW * kH);
    const std::vector<VerifySample> checked =
        verify_counts(view, kW, kH, engine.counts(), kLimit, kW * kH, 1, 0, stop);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(kW * kH));
    int off = 0;
    std::uint32_t lowest = kLimit, highest = 0;
    for (const VerifySample& s : checked) {
        off += s.picture != s.direct ? 1 : 0;
        lowest = std::min(lowest, s.direct);
        highest = std::max(highest, s.direct);
    }
    EXPECT_EQ(off, 0);
    EXPECT_LT(lowest, highest);  // the picture is not one count: a lost offset would show
}

INSTANTIATE_TEST_SUITE_P(Depths, DoubleDoubleRecount, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The switch point against the depths around it.
TEST(DoubleDoubleRange, ServesDownToItsFloorOnly) {
    struct Case {
        std::int64_t spacing_exponent;
        bool serves, quadratic;
    };
    const Case cases[] = {
        {-10, true, true},
        {kDoubleDoubleQuadraticFloor, true, true},
        {kDoubleDoubleQuadraticFloor - 1, true, false},
        {kDoubleDoubleFloor, true, false},
        {kDoubleDoubleFloor - 1, false, false},
        {-3600, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(double_double_serves(c.spacing_exponent), c.serves) << c.spacing_exponent;
        if (c.serves) {
            EXPECT_EQ(double_double_quadratic(c.spacing_exponent), c.quadratic)
                << c.spacing_exponent;
        }
    }
}

}  // namespace
}  // namespace vortelle
