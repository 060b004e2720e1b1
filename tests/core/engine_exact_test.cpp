// The multi-core engine against the plain loop: every pixel of every pass, over a table of views.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "core/classic/render_engine.h"
#include "core/classic/row_kernels.h"
#include "core/colour/palettes.h"
#include "core/common/errors.h"

namespace vortelle {
namespace {

constexpr TColor kUntouched = 0xFFFFFF;

struct View {
    const char* name;
    Extended x_min, y_min, x_max, y_max;
    int width, height;
};

// A point of the main cardioid's boundary (multiplier e^(2 pi i t)) and of the period-2 bulb's.
Extended cardioid_x(Extended t) {
    const Extended a = 2 * std::numbers::pi_v<Extended> * t;
    return std::cos(a) / 2 - std::cos(2 * a) / 4;
}
Extended cardioid_y(Extended t) {
    const Extended a = 2 * std::numbers::pi_v<Extended> * t;
    return std::sin(a) / 2 - std::sin(2 * a) / 4;
}

const Extended kGolden = (std::sqrt(Extended{5}) - 1) / 2;
const Extended kSiegelX = cardioid_x(kGolden);
const Extended kSiegelY = cardioid_y(kGolden);
const Extended kBulbX = -1 + std::cos(Extended{2.2}) / 4;
const Extended kBulbY = std::sin(Extended{2.2}) / 4;
// A point near the edge whose neighbourhood is full of detail, for the collapsed columns.
const Extended kDeepX = -0.7436438870371587L;
const Extended kDeepY = 0.1318259042053119L;

const View kViews[] = {
    {"DefaultView", -4, -3, 4, 3, 64, 48},  // mirrored rows, c = 0 at the centre, |c| = 2 exactly
    {"WholeSet", -2.25L, -1.25L, 0.75L, 1.25L, 97, 81},
    {"UpsideDown", 0.75L, 1.25L, -2.25L, -1.25L, 61, 52},  // both axes reversed
    {"Boundary", -0.75L, 0.1L, -0.73L, 0.115L, 64, 48},
    {"Cusp", 0.2499L, -1e-4L, 0.2501L, 1e-4L, 41, 36},
    {"CuspDeep", 0.25L - 1e-12L, -1e-12L, 0.25L + 1e-12L, 1e-12L, 33, 30},
    {"Joint", -0.7501L, -1e-4L, -0.7499L, 1e-4L, 41, 36},
    {"JointDeep", -0.75L - 1e-12L, -1e-12L, -0.75L + 1e-12L, 1e-12L, 33, 30},
    {"SiegelEdgeDeep", kSiegelX - 1e-13L, kSiegelY - 1e-13L, kSiegelX + 1e-13L, kSiegelY + 1e-13L,
     37, 31},
    {"BulbEdgeDeep", kBulbX - 1e-12L, kBulbY - 1e-12L, kBulbX + 1e-12L, kBulbY + 1e-12L, 37, 31},
    // Columns about a fifth of a double's spacing apart: runs of equal coordinates.
    {"CollapsedColumns", kDeepX, kDeepY - 1e-14L, kDeepX + 2.5e-16L, kDeepY + 1e-14L, 45, 23},
    {"Wide5x1", -2.25L, -1.25L, 0.75L, 1.25L, 5, 1},
    {"Tall1x7", -0.76L, -0.3L, -0.74L, 0.3L, 1, 7},
    {"Tiny2x2", -1, -1, 1, 1, 2, 2},
    // |c|^2 from 4 - 4e-7 to 4 + 4e-7: either side of escaping before the first step.
    {"EscapeCircle", 2 - 1e-7L, -1e-7L, 2 + 1e-7L, 1e-7L, 41, 36},
    {"EscapeCircleRows", -1e-7L, 2 - 1e-7L, 1e-7L, 2 + 1e-7L, 36, 41},
    {"Overflowing", -1e300L, -1e300L, 1e300L, 1e300L, 17, 13},
};

void PrintTo(const View& v, std::ostream* os) {
    *os << v.name;
}

struct Tables {
    std::vector<double> xs, ys;
};

Tables fill_tables(const View& v) {
    Tables t{std::vector<double>(v.width), std::vector<double>(v.height)};
    fill_coords(t.xs.data(), static_cast<unsigned>(v.width), v.x_min, v.x_max - v.x_min);
    fill_coords(t.ys.data(), static_cast<unsigned>(v.height), v.y_min, v.y_max - v.y_min);
    return t;
}

// Colour k + 1 for count k: a wrong count can never hide behind an equal colour.
ColorTable count_palette() {
    ColorTable colors{};
    for (int k = 0; k < kColorCount; ++k) {
        colors[k] = static_cast<TColor>(k + 1);
    }
    return colors;
}

constexpr PassKind kPasses[] = {PassKind::Coarse4x4, PassKind::Medium2x2, PassKind::Full};

struct EngineConfig {
    unsigned threads;
    KernelKind kernel;
    bool shortcuts;
};

std::string describe(const EngineConfig& c, int limit) {
    return "threads " + std::to_string(c.threads) + ", kernel " + kernel_name(c.kernel) +
           (c.shortcuts ? ", shortcuts" : ", no shortcuts") + ", limit " + std::to_string(limit);
}

class EngineExact : public ::testing::TestWithParam<View> {};

TEST_P(EngineExact, EveryPassPaintsWhatThePlainLoopPaints) {
    const View& v = GetParam();
    const Tables t = fill_tables(v);
    const ColorTable palette = count_palette();
    const std::atomic<bool> never{false};

    std::vector<EngineConfig> configs;
    for (unsigned threads : {1u, 2u}) {
        for (const KernelKind kind : kKernelKinds) {
            configs.push_back({threads, kind, true});
            configs.push_back({threads, kind, false});
        }
    }

    for (ColorScheme scheme : {ColorScheme::DoubleRainbow, ColorScheme::FireAndIce,
                               ColorScheme::Plasma, ColorScheme::Rainbow}) {
        ColorTable scheme_colors{};
        std::int32_t limit = 0;
        apply_color_scheme(scheme, scheme_colors, limit);
        RenderView view{t.xs.data(), t.ys.data(), v.width, v.height, limit, palette.data(), {}};

        // The plain loop's picture after each pass.
        std::vector<std::vector<TColor>> expected;
        PixelBuffer plain(v.width, v.height, kUntouched);
        for (PassKind pass : kPasses) {
            run_pass(pass, view, plain, never);
            expected.push_back(plain.snapshot());
        }

        for (const EngineConfig& c : configs) {
            RenderEngine engine({c.threads, c.kernel, c.shortcuts});
            PixelBuffer fast(v.width, v.height, kUntouched);
            engine.begin(view);
            for (std::size_t p = 0; p < std::size(kPasses); ++p) {
                engine.run_pass(kPasses[p], fast, never);
                const std::vector<TColor> got = fast.snapshot();
                if (got != expected[p]) {
                    const auto at = std::mismatch(got.begin(), got.end(), expected[p].begin());
                    const long n = at.first - got.begin();
                    FAIL() << describe(c, limit) << ", pass " << p << ": pixel (" << n % v.width
                           << ", " << n / v.width << ") has count "
                           << static_cast<long>(*at.first) - 1 << ", the plain loop "
                           << static_cast<long>(*at.second) - 1;
                }
            }
        }

        // The scheme's own palette goes through the same indexing.
        RenderView coloured = view;
        coloured.colors = scheme_colors.data();
        PixelBuffer plain_coloured(v.width, v.height, kUntouched);
        run_pass(PassKind::Full, coloured, plain_coloured, never);
        RenderEngine engine;
        PixelBuffer fast_coloured(v.width, v.height, kUntouched);
        engine.begin(coloured);
        engine.run_pass(PassKind::Coarse4x4, fast_coloured, never);
        engine.run_pass(PassKind::Full, fast_coloured, never);
        EXPECT_EQ(fast_coloured.snapshot(), plain_coloured.snapshot()) << "limit " << limit;
    }
}

INSTANTIATE_TEST_SUITE_P(Views, EngineExact, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<View>& info) {
                             return std::string(info.param.name);
                         });

TEST(EngineViews, TableHasTheShapesTheShortcutsDependOn) {
    // Guards the view table itself: without these shapes the comparisons above prove less.
    const auto mirrored_rows = [](const View& v) {
        const Tables t = fill_tables(v);
        int pairs = 0;
        for (int i = 1; i < v.height; ++i) {
            pairs += t.ys[i] == -t.ys[v.height - i] && t.ys[i] != 0;
        }
        return pairs;
    };
    EXPECT_GT(mirrored_rows(kViews[0]), 20);  // default view
    EXPECT_GT(mirrored_rows(kViews[1]), 20);  // whole set

    const View& collapsed = kViews[10];
    const Tables c = fill_tables(collapsed);
    int equal_neighbours = 0;
    for (int j = 1; j < collapsed.width; ++j) {
        equal_neighbours += c.xs[j] == c.xs[j - 1];
    }
    EXPECT_GT(equal_neighbours, collapsed.width / 2);

    const View& boundary = kViews[3];
    const Tables b = fill_tables(boundary);
    int interior = 0;
    for (double y : b.ys) {
        for (double x : b.xs) {
            interior += in_cardioid_or_bulb(x, y);
        }
    }
    EXPECT_GT(interior, boundary.width * boundary.height / 4);
}

// Where the interior test says "inside", the plain kernel must reach every limit the palette
// allows. Points on circles of multipliers just inside the margin, along both boundaries,
// including the cusp (multiplier 1) and the joint (multiplier -1 of either component).
TEST(InteriorTest, InsideImpliesThePlainLoopReachesTheLimit) {
    constexpr int kMaxLimit = kColorCount - 1;
    const Extended margin = std::ldexp(Extended{1}, -20);
    // Outside radii too: there only a point of the other component may be called inside.
    const Extended radii[] = {1 - margin, 1 - 2 * margin, 1 - std::ldexp(Extended{1}, -12),
                              0.999L,     0.9L,           0.5L,
                              0.0L,       1 + margin,     1.1L,
                              1.5L};
    constexpr int kAngles = 2048;
    int inside = 0;
    for (const Extended r : radii) {
        for (int a = 0; a <= kAngles; ++a) {
            const Extended angle = 2 * std::numbers::pi_v<Extended> * a / kAngles;
            const Extended lr = r * std::cos(angle);
            const Extended li = r * std::sin(angle);
            // Fixed point with multiplier l: c = l/2 - l^2/4. Two-cycle: c = -1 + l/4.
            const double points[][2] = {
                {static_cast<double>(lr / 2 - (lr * lr - li * li) / 4),
                 static_cast<double>(li / 2 - lr * li / 2)},
                {static_cast<double>(-1 + lr / 4), static_cast<double>(li / 4)},
            };
            for (const auto& c : points) {
                if (in_cardioid_or_bulb(c[0], c[1])) {
                    ++inside;
                    ASSERT_EQ(escape_count(c[0], c[1], kMaxLimit), kMaxLimit)
                        << "c = " << c[0] << " + " << c[1] << "i, |multiplier| "
                        << static_cast<double>(r);
                } else if (r < 1) {
                    // Only the points at the margin itself may be refused.
                    EXPECT_GE(r, 1 - 2 * margin) << c[0] << " + " << c[1] << "i";
                }
            }
        }
    }
    EXPECT_GT(inside, 10 * kAngles);
}

TEST(InteriorTest, BoundaryAndOutsidePointsAreRefused) {
    const double refused[][2] = {
        {0.25, 0},          // the cusp
        {-0.75, 0},         // the joint: multiplier -1 for both components
        {-1.25, 0},         // left end of the bulb
        {0.25 - 1e-13, 0},  // inside, but far closer to the cusp than the margin
        {-0.75 + 1e-9, 0},  // inside the cardioid by less than the margin
        {-0.75 - 1e-9, 0},  // inside the bulb by less than the margin
        {0.3, 0},           // outside, right of the cusp
        {-0.75, 0.1},       // the seahorse valley
        {std::nan(""), 0}, {0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(in_cardioid_or_bulb(c[0], c[1])) << c[0] << " + " << c[1] << "i";
    }
    EXPECT_TRUE(in_cardioid_or_bulb(0, 0));
    EXPECT_TRUE(in_cardioid_or_bulb(-1, 0));
    EXPECT_TRUE(in_cardioid_or_bulb(0.2499, 0));
}

TEST(Kernels, AgreeWithThePlainKernelOnAwkwardSamples) {
    // Lanes refill in every pattern: immediate escapes, long runs, the limit, NaN and infinities.
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> row = {2,
                                     -2,
                                     0,
                                     0.25,
                                     -0.75,
                                     1,
                                     -1.2,
                                     0.26,
                                     0.3,
                                     -1.9,
                                     0.375,
                                     -2.1,
                                     std::nan(""),
                                     inf,
                                     -inf,
                                     -0.1,
                                     1e-300,
                                     -1.75,
                                     0.2,
                                     -0.7436438870371587};
    for (const double ci : {0.0, -0.0, 0.1, -0.6, 1.0, 2.0, 1e-300, std::nan("")}) {
        for (const int limit : {0, 1, 2, 30, 250, 255, 271, 305}) {
            for (const KernelKind kind : kKernelKinds) {
                for (std::size_t start = 0; start < row.size(); ++start) {
                    const int count = static_cast<int>(row.size() - start);
                    std::vector<std::uint16_t> out(row.size(), 0xBEEF);
                    escape_counts(kind, row.data() + start, count, ci, limit, out.data());
                    for (int n = 0; n < count; ++n) {
                        ASSERT_EQ(out[n], escape_count(row[start + n], ci, limit))
                            << "cr " << row[start + n] << " ci " << ci << " limit " << limit << " "
                            << kernel_name(kind);
                    }
                }
            }
        }
    }
}

TEST(Kernels, AgreeWithThePlainKernelOnEveryOrderOfShortAndLongSamples) {
    // Every row of up to five samples drawn from these: the lanes finish in every order, run dry
    // in every position and hand their samples on at the row's end in every state.
    // |c|^2 = 4 (count 0), |z|^2 = 4 after one step, a few steps, many, the limit, NaN.
    const double letters[] = {2, 1, 0.3, 0.26, 0, std::nan("")};
    constexpr int kLetters = static_cast<int>(std::size(letters));
    for (const int limit : {0, 1, 25, 305}) {
        int rows = 1;
        for (int length = 1; length <= 5; ++length) {
            rows *= kLetters;
            for (int code = 0; code < rows; ++code) {
                std::vector<double> row(static_cast<std::size_t>(length));
                for (int n = 0, rest = code; n < length; ++n, rest /= kLetters) {
                    row[n] = letters[rest % kLetters];
                }
                for (const KernelKind kind : kKernelKinds) {
                    std::vector<std::uint16_t> out(row.size(), 0xBEEF);
                    escape_counts(kind, row.data(), length, 0.0, limit, out.data());
                    for (int n = 0; n < length; ++n) {
                        ASSERT_EQ(out[n], escape_count(row[n], 0.0, limit))
                            << kernel_name(kind) << ", limit " << limit << ", row of " << length
                            << " (pattern " << code << "), sample " << n;
                    }
                }
            }
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
TEST(Kernels, EveryKindIsAvailableOnX86_64) {
    // Otherwise escape_counts() falls back to the portable kernel and the comparisons above
    // would prove nothing about the assembly.
    for (const KernelKind kind : kKernelKinds) {
        EXPECT_TRUE(kernel_available(kind)) << kernel_name(kind);
    }
    EXPECT_NE(best_kernel(), KernelKind::Portable);
}
#endif

TEST(Kernels, CycleTestStopsAtTheLimitOnlyForARepeatedState) {
    // c = -1 falls into the cycle 0, -1 exactly; c = 0.25 creeps towards 1/2 and never repeats
    // within the limit, yet does not escape; c = 0.26 escapes.
    EXPECT_EQ(escape_count_from(-1, 0, -1, 0, 0, 30000), 30000);
    EXPECT_EQ(escape_count_from(0.25L, 0, 0.25, 0, 0, 305), 305);
    EXPECT_EQ(escape_count_from(0.26L, 0, 0.26, 0, 0, 305), escape_count(0.26, 0, 305));
    // Resumed from a mid-orbit state it counts on from there.
    EXPECT_EQ(escape_count_from(2, 0, 0.3, 0, 7, 305), 7);
}

#if defined(__x86_64__)
unsigned short x87_control_word() {
    unsigned short cw;
    asm volatile("fnstcw %0" : "=m"(cw));
    return cw;
}
void set_x87_control_word(unsigned short cw) {
    asm volatile("fldcw %0" : : "m"(cw));
}

TEST(X87Precision, RenderThreadsRunWithA64BitSignificand) {
    const unsigned short saved = x87_control_word();
    // Double precision, as some libraries leave it: the engine must put extended back.
    set_x87_control_word(static_cast<unsigned short>((saved & ~0x0300) | 0x0200));
    ASSERT_FALSE(x87_extended_precision());

    const View v = kViews[3];
    const Tables t = fill_tables(v);
    const ColorTable palette = count_palette();
    RenderView view{t.xs.data(), t.ys.data(), v.width, v.height, 271, palette.data(), {}};
    PixelBuffer fast(v.width, v.height, kUntouched);
    std::atomic<bool> never{false};
    RenderEngine engine({1, best_kernel(), false});  // the caller renders every row itself
    engine.begin(view);
    engine.run_pass(PassKind::Full, fast, never);
    const bool fixed = x87_extended_precision();
    set_x87_control_word(saved);

    PixelBuffer plain(v.width, v.height, kUntouched);
    run_pass(PassKind::Full, view, plain, never);
    EXPECT_TRUE(fixed);
    EXPECT_EQ(fast.snapshot(), plain.snapshot());
}
#endif

TEST(EngineStop, EveryThreadStopsBeforeItsNextRow) {
    const View v{"", -2.25L, -1.25L, 0.75L, 1.25L, 40, 120};
    const Tables t = fill_tables(v);
    const ColorTable palette = count_palette();
    for (int trial = 0; trial < 20; ++trial) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            RenderEngine engine({threads, best_kernel(), true});
            RenderView view{t.xs.data(), t.ys.data(), v.width, v.height, 250, palette.data(), {}};
            std::atomic<bool> stop{false};
            std::mutex m;
            int done = 0;
            int after_stop = 0;
            view.row_done = [&](int) {
                std::lock_guard lock(m);
                if (stop) {
                    ++after_stop;
                } else if (++done == 10) {
                    stop = true;
                }
            };
            engine.begin(view);
            PixelBuffer target(v.width, v.height, kUntouched);
            engine.run_pass(PassKind::Full, target, stop);
            // Only work already begun when the request came may be finished: the rest of the
            // requesting unit (its mirrored row) and one unit, of at most two mirrored rows, per
            // other thread.
            EXPECT_LE(after_stop, 2 * static_cast<int>(threads) - 1) << threads << " threads";
            // Later passes of a stopped run draw nothing.
            const std::vector<TColor> before = target.snapshot();
            engine.run_pass(PassKind::Full, target, stop);
            EXPECT_EQ(target.snapshot(), before);
        }
    }
}

TEST(EngineLimits, LimitOutsideThePaletteIsRefused) {
    const ColorTable palette = count_palette();
    std::vector<double> t(4, 0.0);
    RenderEngine engine({1, best_kernel(), true});
    for (const int limit : {-1, kColorCount}) {
        RenderView view{t.data(), t.data(), 4, 4, limit, palette.data(), {}};
        EXPECT_THROW(engine.begin(view), RangeError) << limit;
    }
}

}  // namespace
}  // namespace vortelle
