// The skip tables as the engine's own pixel loop uses them: how many steps the skips take and
// how long a run each skip takes on average, beside the counts they must leave unchanged.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"

namespace vortelle {
namespace {

struct SkipCase {
    const char* name;
    const char* re;
    const char* im;
    const char* zoom;
    std::uint32_t iterations;
    SkipTables tables;
    DeepNumber number;
};

// Pictures of 16 x 9 around c = i, a Misiurewicz point, where each pixel follows the reference
// for about 2.7 d steps at a zoom of 10^d before it escapes: long runs for the tables to take.
const SkipCase kSkipCases[] = {
    {"DoubleQuadratic", "0", "1", "1e100", 3000, SkipTables::Automatic, DeepNumber::Double},
    {"DoubleBilinear", "0", "1", "1e100", 3000, SkipTables::Bilinear, DeepNumber::Double},
    {"LongDoubleBoth", "0", "1", "1e300", 3000, SkipTables::Automatic, DeepNumber::LongDouble},
    {"WideBoth", "0", "1", "1e5000", 16000, SkipTables::Automatic, DeepNumber::Wide},
};

struct Tally {
    DeepSkips skipped;
    std::int64_t steps = 0;  // every pixel's steps after z_1, skipped or not
    std::vector<std::uint32_t> counts;
};

Tally tally_of(const SkipCase& c) {
    constexpr int kW = 16, kH = 9;
    const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, kW, kH);
    DeepOptions options;
    options.tables = c.tables;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, kW, kH, c.iterations, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    EXPECT_EQ(engine.number(), c.number);
    Tally r;
    r.skipped = engine.skipped();
    r.counts.assign(engine.counts(), engine.counts() + kW * kH);
    for (const std::uint32_t n : r.counts) {
        r.steps += n;
    }
    return r;
}

class DeepSkipUse : public ::testing::TestWithParam<SkipCase> {};

// Here the skips take over 90 % of the steps in runs of 30 to 1,600 steps on average; a lookup
// that gave only the shortest runs would take 2 at a time and save nothing.
TEST_P(DeepSkipUse, SkipsTakeMostStepsInLongRuns) {
    SkipCase c = GetParam();
    const Tally t = tally_of(c);
    ASSERT_GT(t.steps, 0);
    EXPECT_GE(t.skipped.steps - t.skipped.skips, t.steps * 8 / 10)
        << t.skipped.steps << " steps in " << t.skipped.skips << " skips of " << t.steps;
    EXPECT_GE(t.skipped.steps, 16 * t.skipped.skips);
    // The same pixels in plain steps: none skipped, the same counts.
    c.tables = SkipTables::None;
    const Tally plain = tally_of(c);
    EXPECT_EQ(plain.skipped.steps, 0);
    EXPECT_EQ(plain.skipped.skips, 0);
    EXPECT_EQ(plain.counts, t.counts);
}

INSTANTIATE_TEST_SUITE_P(Tables, DeepSkipUse, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
