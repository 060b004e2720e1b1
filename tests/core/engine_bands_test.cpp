// The engine run band by band (begin_rows, run_full_pass into a row sink), as the batch renderer
// runs it, against escape_count() for every pixel; and the engine's storage reused across runs of
// different shapes without a stale count showing through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/classic/escape_count.h"
#include "core/classic/render_engine.h"
#include "core/colour/palettes.h"

namespace vortelle {
namespace {

struct BandView {
    const char* name;
    Extended x_min, y_min, x_max, y_max;
    int width, height;
};

const Extended kDeepX = -0.7436438870371587L;
const Extended kDeepY = 0.1318259042053119L;

const BandView kBandViews[] = {
    // Rows mirrored about the real axis, so a row's mirror often lies in another band.
    {"WholeSet", -2.25L, -1.25L, 0.75L, 1.25L, 53, 67},
    {"DefaultView", -4, -3, 4, 3, 40, 30},
    // Rows about a fifth of a double's spacing apart: runs of equal y across band edges.
    {"CollapsedRows", kDeepX - 1e-14L, kDeepY, kDeepX + 1e-14L, kDeepY + 2.5e-16L, 23, 45},
    {"Tall1x9", -0.76L, -0.3L, -0.74L, 0.3L, 1, 9},
};

struct Picture {
    int width;
    std::vector<std::uint16_t> counts;  // row-major, by picture row
    std::vector<int> reported;          // how often each row was handed over
};

// Stores what the engine hands over, at the band's offset in the picture.
class RecordingSink : public CountRowSink {
  public:
    explicit RecordingSink(Picture& picture) : picture_(picture) {}
    void set_first_row(int y0) { y0_ = y0; }
    void row_done(int y, const std::uint16_t* counts, const int* columns) override {
        std::lock_guard lock(mutex_);
        const int row = y0_ + y;
        ++picture_.reported[static_cast<std::size_t>(row)];
        for (int x = 0; x < picture_.width; ++x) {
            picture_.counts[static_cast<std::size_t>(row) * picture_.width + x] =
                counts[columns[x]];
        }
    }

  private:
    Picture& picture_;
    std::mutex mutex_;
    int y0_ = 0;
};

struct Tables {
    std::vector<double> xs, ys;
};

Tables fill_tables(const BandView& v) {
    Tables t{std::vector<double>(v.width), std::vector<double>(v.height)};
    fill_coords(t.ys.data(), static_cast<unsigned>(v.height), v.y_min, v.y_max - v.y_min);
    fill_coords(t.xs.data(), static_cast<unsigned>(v.width), v.x_min, v.x_max - v.x_min);
    return t;
}

std::vector<std::uint16_t> plain_counts(const Tables& t, int limit) {
    std::vector<std::uint16_t> out;
    for (const double y : t.ys) {
        for (const double x : t.xs) {
            out.push_back(static_cast<std::uint16_t>(escape_count(x, y, limit)));
        }
    }
    return out;
}

class EngineBands : public ::testing::TestWithParam<BandView> {};

TEST_P(EngineBands, EveryBandHeightGivesThePlainCounts) {
    const BandView& v = GetParam();
    const Tables t = fill_tables(v);
    ColorTable colors{};
    std::int32_t limit = 0;
    apply_color_scheme(ColorScheme::DoubleRainbow, colors, limit);
    const std::vector<std::uint16_t> expected = plain_counts(t, limit);
    const std::atomic<bool> never{false};

    for (const unsigned threads : {1u, 2u}) {
        for (const bool shortcuts : {true, false}) {
            RenderEngine engine({threads, best_kernel(), shortcuts});
            for (const int band : {1, 3, 4, 16, v.height}) {
                SCOPED_TRACE("threads " + std::to_string(threads) +
                             (shortcuts ? ", shortcuts" : ", no shortcuts") + ", band of " +
                             std::to_string(band));
                Picture picture{v.width, std::vector<std::uint16_t>(expected.size(), 0xFFFF),
                                std::vector<int>(static_cast<std::size_t>(v.height), 0)};
                RecordingSink sink(picture);
                // From the bottom, as a BMP file is written.
                for (int done = 0; done < v.height; done += band) {
                    const int count = std::min(band, v.height - done);
                    const int y0 = v.height - done - count;
                    if (done == 0) {
                        engine.begin({t.xs.data(),
                                      t.ys.data() + y0,
                                      v.width,
                                      count,
                                      limit,
                                      colors.data(),
                                      {}});
                    } else {
                        engine.begin_rows(t.ys.data() + y0, count);
                    }
                    sink.set_first_row(y0);
                    engine.run_full_pass(sink, never);
                }
                EXPECT_EQ(picture.reported, std::vector<int>(picture.reported.size(), 1));
                EXPECT_EQ(picture.counts, expected);
            }
        }
    }
}

// Rows left out of a run are neither handed over nor painted, even where a left-out row is the
// one whose counts its mirror or equal rows share; every other row keeps its plain counts.
TEST_P(EngineBands, SkippedRowsAreLeftOutAndTheRestStayExact) {
    const BandView& v = GetParam();
    const Tables t = fill_tables(v);
    ColorTable colors{};
    for (int k = 0; k < kColorCount; ++k) {
        colors[static_cast<std::size_t>(k)] = static_cast<TColor>(k + 1);
    }
    const int limit = 271;
    const std::vector<std::uint16_t> expected = plain_counts(t, limit);
    std::vector<char> skip(static_cast<std::size_t>(v.height));
    for (int i = 0; i < v.height; ++i) {
        skip[static_cast<std::size_t>(i)] = i % 3 == 0;
    }
    const std::atomic<bool> never{false};
    const RenderView view{t.xs.data(), t.ys.data(), v.width, v.height, limit, colors.data(), {}};

    RenderEngine engine({2, best_kernel(), true});
    Picture picture{v.width, std::vector<std::uint16_t>(expected.size(), 0xFFFF),
                    std::vector<int>(static_cast<std::size_t>(v.height), 0)};
    RecordingSink sink(picture);
    engine.begin(view);
    engine.skip_rows(skip.data());
    engine.run_full_pass(sink, never);

    constexpr TColor kUntouched = 0xABCDEF;
    PixelBuffer painted(v.width, v.height, kUntouched);
    engine.begin(view);
    engine.skip_rows(skip.data());
    engine.run_pass(PassKind::Full, painted, never);

    for (int i = 0; i < v.height; ++i) {
        const bool left_out = skip[static_cast<std::size_t>(i)] != 0;
        EXPECT_EQ(picture.reported[static_cast<std::size_t>(i)], left_out ? 0 : 1) << "row " << i;
        for (int j = 0; j < v.width; ++j) {
            const std::size_t n = static_cast<std::size_t>(i) * v.width + j;
            EXPECT_EQ(picture.counts[n], left_out ? 0xFFFF : expected[n]) << j << ", " << i;
            EXPECT_EQ(painted.pixel(j, i), left_out ? kUntouched : expected[n] + 1u)
                << j << ", " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Views, EngineBands, ::testing::ValuesIn(kBandViews),
                         [](const ::testing::TestParamInfo<BandView>& info) {
                             return std::string(info.param.name);
                         });

// Counts are kept between runs in storage that is not cleared: every run on one engine, whatever
// ran before it (another size, place or limit, pass by pass or band by band), must count every
// sample afresh. Pass runs are held to the plain run_pass(), pass for pass; band runs to
// escape_count().
TEST(EngineBandsReuse, RunsOfOtherShapesSeeNoStaleCounts) {
    const BandView& whole = kBandViews[0];
    BandView moved = whole;
    moved.y_min = -1.0L;  // so no row keeps its coordinates
    constexpr PassKind k4 = PassKind::Coarse4x4, k2 = PassKind::Medium2x2, k1 = PassKind::Full;
    const struct {
        const BandView* view;
        int limit;
        std::vector<PassKind> passes;  // none: run band by band into a row sink
        int band;                      // rows per band, from the top
    } runs[] = {{&whole, 271, {k4}, 0},         {&whole, 250, {k4, k2, k1}, 0},
                {&moved, 250, {k4, k2, k1}, 0}, {&whole, 271, {k4, k2, k1}, 0},
                {&whole, 271, {}, 8},           {&kBandViews[1], 271, {k4, k1}, 0},
                {&whole, 271, {}, 32}};
    // Colour k + 1 for count k: a wrong count can never hide behind an equal colour.
    ColorTable colors{};
    for (int k = 0; k < kColorCount; ++k) {
        colors[static_cast<std::size_t>(k)] = static_cast<TColor>(k + 1);
    }
    const std::atomic<bool> never{false};
    RenderEngine engine({2, best_kernel(), true});

    for (std::size_t r = 0; r < std::size(runs); ++r) {
        const auto& run = runs[r];
        const BandView& v = *run.view;
        SCOPED_TRACE("run " + std::to_string(r) + ", " + v.name);
        const Tables t = fill_tables(v);
        const RenderView view{t.xs.data(), t.ys.data(),   v.width, v.height,
                              run.limit,   colors.data(), {}};
        if (run.band == 0) {
            constexpr TColor kUntouched = 0xFFFFFF;
            PixelBuffer plain(v.width, v.height, kUntouched);
            PixelBuffer fast(v.width, v.height, kUntouched);
            engine.begin(view);
            for (const PassKind pass : run.passes) {
                run_pass(pass, view, plain, never);
                engine.run_pass(pass, fast, never);
            }
            EXPECT_EQ(fast.snapshot(), plain.snapshot());
            continue;
        }
        Picture picture{v.width, std::vector<std::uint16_t>(t.xs.size() * t.ys.size(), 0xFFFF),
                        std::vector<int>(t.ys.size(), 0)};
        RecordingSink sink(picture);
        for (int y0 = 0; y0 < v.height; y0 += run.band) {
            const int count = std::min(run.band, v.height - y0);
            if (y0 == 0) {
                engine.begin(
                    {t.xs.data(), t.ys.data(), v.width, count, run.limit, colors.data(), {}});
            } else {
                engine.begin_rows(t.ys.data() + y0, count);
            }
            sink.set_first_row(y0);
            engine.run_full_pass(sink, never);
        }
        EXPECT_EQ(picture.reported, std::vector<int>(picture.reported.size(), 1));
        EXPECT_EQ(picture.counts, plain_counts(t, run.limit));
    }
}

}  // namespace
}  // namespace vortelle
