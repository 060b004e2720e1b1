// Pixels the deep engine proves never to escape stop early with the limit's count: every pixel of
// small pictures against its direct MPFR count, over the main cardioid, bulbs and minibrots, a
// shallow and a deep one, in each number type; and the proofs do fire.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/double_double.h"
#include "core/deep/interior_proof.h"

namespace vortelle {
namespace {

struct InteriorCase {
    const char* name;
    const char* re;
    const char* im;
    const char* zoom;
    int width, height;
    std::uint32_t iterations;
    std::optional<DeepNumber> number;
    // The least share of the pixels that reach the limit that must be proven interior.
    double proven_share;
};

// The nucleus of a period-252 minibrot 2e-16 from the 1e14 benchmark location, about 4e-20
// across; and the period-3 minibrot on the real axis.
constexpr const char* kDeepMiniRe = "-1.759817130804847916582876053325527232418";
constexpr const char* kDeepMiniIm = "-0.01259331079974965731938866685431430275988";

const InteriorCase kCases[] = {
    // Its middle row is the real axis, whose pixels left of -1.4 are mostly bounded but not
    // interior, and others lie on the edge: half of those at the limit are proven.
    {"WholeSet", "-0.5", "0", "1", 24, 16, 20000, std::nullopt, 0.5},
    {"WholeSetLongDouble", "-0.5", "0", "1", 24, 16, 20000, DeepNumber::LongDouble, 0.5},
    {"WholeSetWide", "-0.5", "0", "1", 24, 16, 20000, DeepNumber::Wide, 0.5},
    // The pinch between the cardioid and the period-2 bulb: multipliers near -1 on both sides.
    {"CardioidMeetsBulb", "-0.75", "0.01", "40", 24, 16, 30000, std::nullopt, 0.5},
    // The edge of the period-2 bulb at a million iterations; few pixels, as each pixel that does
    // not escape costs its direct count a million MPFR steps.
    {"BulbEdgeMillion", "-1", "0.25", "40", 6, 4, 1000000, std::nullopt, 0.5},
    // Just outside the cusp, where orbits crawl through a narrow gate before they escape.
    {"OutsideTheCusp", "0.2502", "0", "2000", 24, 16, 30000, std::nullopt, 0.5},
    {"Period3Minibrot", "-1.7548776662466927", "0", "60", 24, 16, 50000, std::nullopt, 0.5},
    {"DeepMinibrot", kDeepMiniRe, kDeepMiniIm, "1e20", 12, 8, 30000, std::nullopt, 0.5},
    {"DeepMinibrotLongDouble", kDeepMiniRe, kDeepMiniIm, "1e20", 12, 8, 30000,
     DeepNumber::LongDouble, 0.5},
};

struct Counted {
    std::vector<std::uint32_t> counts;
    std::vector<std::uint8_t> interior;
    std::int64_t unresolved = 0;
};

Counted count(const DeepView& view, const InteriorCase& c) {
    DeepOptions options;
    options.number = c.number;
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    EXPECT_TRUE(engine.prepare(view, c.width, c.height, c.iterations, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    const std::size_t n = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
    EXPECT_EQ(engine.values().interior, engine.interior());
    return {{engine.counts(), engine.counts() + n},
            {engine.interior(), engine.interior() + n},
            engine.unresolved_pixels()};
}

class DeepInterior : public ::testing::TestWithParam<InteriorCase> {};

TEST_P(DeepInterior, EveryPixelAsDirectMpfrAndTheProofsFire) {
    const InteriorCase& c = GetParam();
    const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, c.width, c.height);
    const Counted got = count(view, c);
    std::int64_t at_limit = 0;
    std::int64_t proven = 0;
    for (std::size_t k = 0; k < got.counts.size(); ++k) {
        at_limit += got.counts[k] == c.iterations ? 1 : 0;
        if (got.interior[k] != 0) {
            ++proven;
            EXPECT_EQ(got.counts[k], c.iterations) << "pixel " << k;
        }
    }
    EXPECT_EQ(got.unresolved, at_limit - proven);
    ASSERT_GT(at_limit, 0) << "a view with no pixel inside the set";
    EXPECT_GE(static_cast<double>(proven), c.proven_share * static_cast<double>(at_limit))
        << proven << " of " << at_limit << " pixels that reach the limit proven";

    std::atomic<bool> stop{false};
    const std::vector<VerifySample> direct = verify_counts(
        view, c.width, c.height, got.counts.data(), c.iterations, c.width * c.height, 1, 0, stop);
    ASSERT_EQ(direct.size(), got.counts.size());
    for (const VerifySample& s : direct) {
        EXPECT_EQ(s.picture, s.direct) << "pixel " << s.x << "," << s.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Views, DeepInterior, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Inside the main cardioid every pixel is interior: nearly all are proven, at any limit, and none
// reaches the limit without a proof but the few nearest the edge. Without proofs none is.
TEST(DeepInterior, CardioidPixelsAreProvenAndOnlyWithProofs) {
    const DeepView view = DeepView::from_centre("-0.2", "0.1", "16", 24, 16);
    for (const bool proofs : {true, false}) {
        DeepOptions options;
        options.interior = proofs;
        DeepEngine engine(options);
        std::atomic<bool> stop{false};
        // Without proofs every pixel runs to the limit: a lower one keeps that short.
        const std::uint32_t limit = proofs ? 1'000'000 : 20'000;
        ASSERT_TRUE(engine.prepare(view, 24, 16, limit, stop, {}));
        engine.run_pass(PassKind::Full, stop, {});
        int proven = 0;
        for (int k = 0; k < 24 * 16; ++k) {
            EXPECT_EQ(engine.counts()[k], limit);
            proven += engine.interior()[k] != 0 ? 1 : 0;
        }
        if (proofs) {
            EXPECT_GE(proven, 24 * 16 * 9 / 10);
            EXPECT_EQ(engine.unresolved_pixels(), 24 * 16 - proven);
        } else {
            EXPECT_EQ(proven, 0);
            EXPECT_EQ(engine.unresolved_pixels(), 24 * 16);
        }
    }
}

}  // namespace
}  // namespace vortelle

namespace vortelle {
namespace {

// The proof widens each bound by 16 of the type's roundings; worked out in double, that margin
// rounded away in every type wider than double.
template <class T>
void expect_allowance_above_one(const char* name) {
    SCOPED_TRACE(name);
    const T margin = interior_detail::rounding_allowance<T>() - T(1);
    const double u = interior_detail::Units<T>::u;
    EXPECT_GE(to_double(margin), 15 * u);
    EXPECT_LE(to_double(margin), 17 * u);
}

TEST(DeepInterior, RoundingAllowanceHoldsInEveryType) {
    expect_allowance_above_one<double>("double");
    expect_allowance_above_one<long double>("long double");
    expect_allowance_above_one<Quad>("quad");
    expect_allowance_above_one<DoubleDouble>("double-double");
    expect_allowance_above_one<WideFloat>("wide");
}

}  // namespace
}  // namespace vortelle
