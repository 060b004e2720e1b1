// The rounding bound as the engine's own pixel loop keeps it (perturbed_count() in long double
// with the bound on), against the direct MPFR count of each pixel's own point: every count that
// the long-double steps got wrong must be marked uncertain, and few right ones may be. In plain
// steps, and through the tables the engine takes in long double.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/deep/bla_table.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/mp_real.h"
#include "core/deep/perturbation.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {
namespace {

TEST(RoundingBound, MarksTheCountsLongDoubleGetsWrong) {
    constexpr int kW = 48, kH = 27;
    constexpr std::uint32_t kLimit = 10000;
    // The seahorse valley at 1e20, where orbits pass near 0 again and again and a few pixels'
    // counts go wrong in long double: one in plain steps, three through the tables.
    const DeepView view =
        DeepView::from_centre("-0.743643887037158704752191506114774",
                              "0.131825904205311970493132056385139", "1e20", kW, kH);
    const PixelGrid grid = view.grid(kW, kH);
    const std::atomic<bool> never{false};
    // As the engine makes it: rounded from the quad orbit that the recounts follow.
    ReferenceOrbit<Quad> quad;
    quad.compute(grid.cr, grid.ci, kLimit, never, {});
    ReferenceOrbit<long double> orbit;
    orbit.round_from(quad);
    ASSERT_EQ(orbit.length(), kLimit);
    const long double ox = from_mp<long double>(grid.ox), oy = from_mp<long double>(grid.oy);
    const long double sx = from_mp<long double>(grid.sx), sy = from_mp<long double>(grid.sy);
    const long double dc_max =
        std::hypot(std::fabs(ox) + sx * kW, std::fabs(oy) + std::fabs(sy) * kH);
    BlaTable<long double> bla;
    bla.build(orbit, kDefaultBlaEpsilon, dc_max);
    QuadraticTable<long double> quadratic;
    quadratic.build(orbit, kDefaultBlaEpsilon, dc_max, &never, 2);
    const long bits = direct_precision(view, kW, kH, kLimit);

    // Per pixel: plain steps, the tables, the direct count. Rows shared over a few threads: the
    // direct counts take most of the time.
    struct Pixel {
        std::array<DeepCount, 2> walks;
        std::uint32_t direct = 0;
    };
    std::vector<Pixel> pixels(kW * kH);
    std::atomic<int> next_row{0};
    const auto count_rows = [&] {
        for (int y = next_row++; y < kH; y = next_row++) {
            for (int x = 0; x < kW; ++x) {
                Pixel& p = pixels[y * kW + x];
                const long double dcr = ox + sx * x, dci = oy + sy * y;
                p.walks[0] = perturbed_count<long double, true, false>(
                    orbit, nullptr, nullptr, dcr, dci, sx, kLimit, never, kDefaultUncertainAt);
                p.walks[1] = perturbed_count<long double, true, false>(
                    orbit, &bla, &quadratic, dcr, dci, sx, kLimit, never, kDefaultUncertainAt);
                // At the point the pixel's own dc gives: the bound is about the steps.
                MpReal cr(bits), ci(bits), d(bits);
                d.set(dcr);
                MpReal::add(cr, grid.cr, d);
                d.set(dci);
                MpReal::add(ci, grid.ci, d);
                p.direct = direct_count(cr, ci, kLimit, never);
            }
        }
    };
    {
        std::vector<std::jthread> threads(std::clamp(std::thread::hardware_concurrency(), 1u, 6u));
        for (std::jthread& t : threads) {
            t = std::jthread(count_rows);
        }
    }
    for (const int walk : {0, 1}) {
        SCOPED_TRACE(walk == 0 ? "plain steps" : "tables");
        int wrong = 0, marked = 0;
        for (int k = 0; k < kW * kH; ++k) {
            const DeepCount& c = pixels[k].walks[walk];
            marked += c.uncertain ? 1 : 0;
            if (c.count != pixels[k].direct) {
                ++wrong;
                EXPECT_TRUE(c.uncertain) << "pixel " << k % kW << "," << k / kW << ": " << c.count
                                         << " against " << pixels[k].direct;
            }
        }
        // Without a wrong count the picture tests nothing.
        EXPECT_GT(wrong, 0);
        // A bound far above the errors it bounds would recount pixels for nothing: in plain
        // steps this one marks 4 of the 1,296 pixels, where a hundred times the bound marks 16.
        EXPECT_LE(marked, kW * kH / 100);
    }
}

}  // namespace
}  // namespace vortelle
