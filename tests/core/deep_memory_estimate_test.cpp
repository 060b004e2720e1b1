// The memory a deep render is refused by against what prepare() and a pass really take from the
// heap: the estimate must cover it, or the guard lets through renders the process cannot hold.

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// Under the sanitizers malloc is theirs, and so is the count of what it holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORTELLE_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORTELLE_SANITIZER_HEAP 1
#endif
#endif
#if defined(VORTELLE_SANITIZER_HEAP)
// The sanitizers' runtimes define it; not every compiler installs the header that declares it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"

namespace vortelle {
namespace {

// Bytes in use on the heap now: the sanitizers' own count under them, else glibc's.
std::int64_t heap_in_use() {
#if defined(VORTELLE_SANITIZER_HEAP)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#elif defined(__GLIBC__)
    const struct mallinfo2 m = mallinfo2();
    return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
#else
    return -1;
#endif
}

struct MemoryCase {
    const char* name;
    const char* re;
    const char* im;
    const char* zoom;
    std::uint32_t iterations;
    DeepNumber number;
    Recount recount = Recount::Automatic;
};

// Centres inside the set, so that the orbit runs to the limit, in each number type.
const MemoryCase kMemoryCases[] = {
    {"Double", "-0.1", "0.1", "1e20", 200000, DeepNumber::Double},
    {"LongDouble", "-0.1", "0.1", "1e200", 100000, DeepNumber::LongDouble},
    {"Wide", "-0.1", "0.1", "1e5000", 30000, DeepNumber::Wide},
    // Exact counts: the quad orbit the pixels' own is rounded from, and the recounts' orbits and
    // tables, double's in long double and quad, long double's in quad.
    {"DoubleExact", "-0.1", "0.1", "1e20", 200000, DeepNumber::Double, Recount::Always},
    {"LongDoubleExact", "-0.1", "0.1", "1e200", 100000, DeepNumber::LongDouble, Recount::Always},
};

class DeepMemoryEstimate : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(DeepMemoryEstimate, CoversWhatARenderTakes) {
    const MemoryCase& c = GetParam();
    constexpr int kW = 16, kH = 9;
    const DeepView view = DeepView::from_centre(c.re, c.im, c.zoom, kW, kH);
    const std::int64_t before = heap_in_use();
    if (before < 0) {
        GTEST_SKIP() << "no heap count on this system";
    }
    DeepOptions options;
    options.recount = c.recount;
    if (c.recount == Recount::Always) {
        // Uncertain or not, every pixel is counted again, none stopped by a proof: the recounts
        // build all their tables.
        options.uncertain_at = -1;
        options.interior = false;
    }
    DeepEngine engine(options);
    std::atomic<bool> stop{false};
    ASSERT_TRUE(engine.prepare(view, kW, kH, c.iterations, stop, {}));
    engine.run_pass(PassKind::Full, stop, {});
    const std::int64_t taken = heap_in_use() - before;
    ASSERT_EQ(engine.number(), c.number);
    ASSERT_EQ(engine.reference_length(), c.iterations);
    const std::int64_t spacing = view.grid(kW, kH).spacing_exponent;
    const std::uint64_t estimate = DeepEngine::bytes_for(kW, kH, c.iterations, spacing, options);
    EXPECT_GE(static_cast<std::int64_t>(estimate), taken);
    if (c.recount == Recount::Always) {
        EXPECT_GT(engine.recounted_pixels(), 0);
        // The default's estimate holds none of the recounts' share.
        EXPECT_LT(DeepEngine::bytes_for(kW, kH, c.iterations, spacing), estimate);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DeepMemoryEstimate, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vortelle
