// Double's skip tables may drop only what its own rounding would lose anyway: with the engine's
// defaults (no bound kept in double, no recount), every pixel of a small seahorse-valley window
// whose plain double steps already give the direct counts keeps them with the tables on.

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

struct TablesCase {
    const char* name;
    SkipTables tables;
};

// Automatic takes the quadratic tables alone in double; Both adds the bilinear ones.
const TablesCase kTablesCases[] = {
    {"Automatic", SkipTables::Automatic},
    {"Both", SkipTables::Both},
    {"None", SkipTables::None},
};

class DeepDoubleTables : public ::testing::TestWithParam<TablesCase> {};

// Beside minibrots at 1e12, 20,000 iterations: pixels spend thousands of steps in the tables.
TEST_P(DeepDoubleTables, KeepEveryDirectCount) {
    constexpr int kW = 48, kH = 27;
    constexpr std::uint32_t kLimit = 20000;
    const DeepView view =
        DeepView::from_centre("-0.743643887037158704752191506114774",
                              "0.131825904205311970493132056385139", "1e12", kW, kH);
    DeepOptions options;
    options.tables = GetParam().tables;
    options.threads = 2;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(engine.prepare(view, kW, kH, kLimit, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    ASSERT_EQ(engine.number(), DeepNumber::Double);
    EXPECT_EQ(engine.recounted_long_double_pixels(), 0);  // the tables alone, no cascade
    if (options.tables != SkipTables::None) {
        EXPECT_GT(engine.skipped().steps, 0);
    }
    const std::vector<VerifySample> checked =
        verify_counts(view, kW, kH, engine.counts(), kLimit, kW * kH, 1, 2, stop);
    ASSERT_EQ(checked.size(), static_cast<std::size_t>(kW * kH));
    for (const VerifySample& s : checked) {
        EXPECT_EQ(s.picture, s.direct) << "pixel " << s.x << "," << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(SeahorseValley, DeepDoubleTables, ::testing::ValuesIn(kTablesCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
