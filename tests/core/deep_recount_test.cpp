// The quad recount of long-double pixels through the engine: what it counts replaces the
// long-double count, and by default it is on from its iteration limit.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"

namespace vortelle {
namespace {

constexpr int kW = 16, kH = 9;

struct Picture {
    std::vector<std::uint32_t> counts;
    std::int64_t recounted = 0;
};

Picture render(const DeepView& view, std::uint32_t limit, const DeepOptions& options) {
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, kW, kH, limit, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    EXPECT_EQ(engine.number(), DeepNumber::LongDouble);
    return {{engine.counts(), engine.counts() + kW * kH}, engine.recounted_pixels()};
}

// Pixels whose count differs from the direct one.
int off_direct(const DeepView& view, std::uint32_t limit,
               const std::vector<std::uint32_t>& counts) {
    std::atomic<bool> stop{false};
    const std::vector<VerifySample> checked =
        verify_counts(view, kW, kH, counts.data(), limit, kW * kH, 1, 0, stop);
    EXPECT_EQ(checked.size(), static_cast<std::size_t>(kW * kH));
    int off = 0;
    for (const VerifySample& s : checked) {
        off += s.picture != s.direct ? 1 : 0;
    }
    return off;
}

// Long-double tables far too coarse for these pixels (a tolerance of 2^-5 of the kept terms) make
// a quarter of their counts wrong; the quad recount keeps its own tables, to quad's precision, so
// the pixels it counts again come out exact. Every pixel is marked for it (a negative bound),
// wherever the recount is on. The view lies beside c = i, far enough that its centre escapes
// after 802 steps: limits of a million cost no more than its orbit.
struct RecountCase {
    const char* name;
    Recount recount;
    std::uint32_t limit;
    bool recounts;  // whether the pixels are counted again, and so exact
};

const RecountCase kRecountCases[] = {
    {"Always", Recount::Always, 3000, true},
    {"AutomaticFromItsLimit", Recount::Automatic, kRecountFromIterations, true},
    {"AutomaticBelowItsLimit", Recount::Automatic, kRecountFromIterations - 1, false},
    {"Never", Recount::Never, kRecountFromIterations, false},
};

class DeepRecountUse : public ::testing::TestWithParam<RecountCase> {};

TEST_P(DeepRecountUse, RecountedPixelsTakeTheQuadCount) {
    const RecountCase& c = GetParam();
    const DeepView view = DeepView::from_centre("3e-300", "1", "1e300", kW, kH);
    DeepOptions options;
    options.recount = c.recount;
    options.uncertain_at = -1;
    options.bla_epsilon = 0x1p-5;
    options.quadratic_epsilon = 0x1p-5;
    const Picture p = render(view, c.limit, options);
    EXPECT_EQ(p.recounted, c.recounts ? kW * kH : 0);
    const int off = off_direct(view, c.limit, p.counts);
    if (c.recounts) {
        EXPECT_EQ(off, 0);
    } else {
        EXPECT_GT(off, kW * kH / 10);  // the coarse tables' counts: the fixture bites
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, DeepRecountUse, ::testing::ValuesIn(kRecountCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
