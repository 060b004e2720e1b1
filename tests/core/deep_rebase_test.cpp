// Pixels that leave the reference long before its end. Where |z| falls below |d| a pixel goes on
// from d = z at the orbit's start, in step with the reference again; one that kept following the
// reference instead would carry d's rounding, of the size of |z| before the fall, into the steps
// after it. Every pixel of small pictures in the seahorse valley, where orbits pass near 0 again
// and again, against its direct MPFR count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"

namespace vortelle {
namespace {

struct RebaseCase {
    const char* name;
    const char* zoom;
    SkipTables tables;
};

// Long double, which keeps these pictures exact; at these depths double drops a pixel or two
// of each whatever the rebasing. Without the rebase at |z| < |d| the first loses a pixel, the
// second two (by up to hundreds of iterations).
const RebaseCase kRebaseCases[] = {
    {"Zoom1e14", "1e14", SkipTables::None},
    {"Zoom1e16", "1e16", SkipTables::None},
};

class DeepRebase : public ::testing::TestWithParam<RebaseCase> {};

TEST_P(DeepRebase, EveryPixelEqualsItsDirectCount) {
    const RebaseCase& c = GetParam();
    constexpr int kW = 48, kH = 27;
    constexpr std::uint32_t kLimit = 10000;
    const DeepView view =
        DeepView::from_centre("-0.743643887037158704752191506114774",
                              "0.131825904205311970493132056385139", c.zoom, kW, kH);
    DeepOptions options;
    options.tables = c.tables;
    options.number = DeepNumber::LongDouble;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(engine.prepare(view, kW, kH, kLimit, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    // The centre stays bounded to the limit: no pixel goes on by the rebase at the orbit's end.
    EXPECT_EQ(engine.reference_length(), kLimit);
    const std::vector<VerifySample> checked =
        verify_counts(view, kW, kH, engine.counts(), kLimit, kW * kH, 1, 0, stop);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(kW * kH));
    for (const VerifySample& s : checked) {
        EXPECT_EQ(s.picture, s.direct) << "pixel " << s.x << "," << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(SeahorseValley, DeepRebase, ::testing::ValuesIn(kRebaseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
