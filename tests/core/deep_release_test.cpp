// What the deep engine gives back once a render is done: the skip tables and a rounded orbit go,
// the counts and the orbit that later views at the same centre go on from stay.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/deep/bla_table.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vortelle {
namespace {

#if defined(__GLIBC__)
// The heap bytes the process has in use, over every malloc arena and the mapped blocks.
std::int64_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
}

struct Case {
    const char* name;
    DeepNumber number;
    std::uint64_t bytes;  // what the tables and orbits to free hold over every step
};

TEST(DeepRelease, TablesGoCountsAndOrbitStay) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep their own account of the heap";
#endif
    constexpr int kW = 24, kH = 16;
    constexpr std::uint32_t kN = 60000;
    // c = i: its orbit never escapes, so the tables cover every step.
    const DeepView view = DeepView::from_centre("0", "1", "1e30", kW, kH);
    // What the run builds: the quadratic tables alone in double, both in the other types; in
    // long double, with every pixel counted again in quad precision, the quad tables too and
    // the long-double orbit rounded from the quad one.
    const Case cases[] = {
        {"double", DeepNumber::Double, QuadraticTable<double>::bytes_for(kN)},
        {"long double", DeepNumber::LongDouble,
         QuadraticTable<long double>::bytes_for(kN) + BlaTable<long double>::bytes_for(kN) +
             QuadraticTable<Quad>::bytes_for(kN) + ReferenceOrbit<long double>::bytes_for(kN)},
        {"wide", DeepNumber::Wide,
         QuadraticTable<WideFloat>::bytes_for(kN) + BlaTable<WideFloat>::bytes_for(kN)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeepOptions options;
        options.number = c.number;
        options.recount = Recount::Always;
        options.uncertain_at = -1;
        DeepEngine engine(options);
        std::atomic<bool> stop{false};
        ASSERT_TRUE(engine.prepare(view, kW, kH, kN, stop, {}));
        engine.run_pass(PassKind::Full, stop, {});
        ASSERT_EQ(engine.number(), c.number);
        const std::vector<std::uint32_t> counts(engine.counts(), engine.counts() + kW * kH);
        const std::int64_t steps = engine.orbit_steps_iterated();

        const std::int64_t before = heap_in_use();
        engine.release_tables();
        const std::int64_t freed = before - heap_in_use();
        // The tables' levels hold a little less than a step each.
        EXPECT_GE(freed, static_cast<std::int64_t>(c.bytes / 10 * 9))
            << "of " << before << " bytes in use";
        EXPECT_EQ(std::vector<std::uint32_t>(engine.counts(), engine.counts() + kW * kH), counts);

        // The next render builds its tables again and counts the same, without iterating the
        // orbit again.
        ASSERT_TRUE(engine.prepare(view, kW, kH, kN, stop, {}));
        engine.run_pass(PassKind::Full, stop, {});
        EXPECT_EQ(std::vector<std::uint32_t>(engine.counts(), engine.counts() + kW * kH), counts);
        EXPECT_EQ(engine.orbit_steps_iterated(), steps);
        EXPECT_GT(engine.table_levels(), 0);
    }
}
#endif

}  // namespace
}  // namespace vortelle
