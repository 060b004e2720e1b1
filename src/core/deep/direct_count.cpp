#include "core/deep/direct_count.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <unordered_set>

#include "core/common/row_pool.h"
#include "core/common/usable_cores.h"

namespace vortelle {

std::uint32_t direct_count(const MpReal& cr, const MpReal& ci, std::uint32_t max_iterations,
                           const std::atomic<bool>& terminated) {
    const long bits = std::max(cr.precision(), ci.precision());
    MpReal zr(bits), zi(bits), zr2(bits), zi2(bits), sum(bits);
    zr.set(cr);
    zi.set(ci);
    std::uint32_t k = 0;
    while (k < max_iterations) {
        MpReal::sqr(zr2, zr);
        MpReal::sqr(zi2, zi);
        const double r2 = zr2.to_double() + zi2.to_double();
        if (r2 > 4.0000001) {
            break;
        }
        if (r2 > 3.9999999) {
            // Near the circle the sum in double may round across 4: decide it exactly.
            MpReal::add(sum, zr2, zi2);
            if (mpfr_cmp_ui(sum.get(), 4) >= 0) {
                break;
            }
        }
        ++k;
        if ((k & 0xFFFF) == 0 && terminated.load(std::memory_order_relaxed)) {
            break;
        }
        mp_square_add(zr, zi, zr2, zi2, cr, ci, sum);
    }
    return k;
}

long direct_precision(const DeepView& view, int width, int height, std::uint32_t max_iterations) {
    return direct_precision(view.grid(width, height).precision, max_iterations);
}

long direct_precision(long reference_bits, std::uint32_t max_iterations) {
    // A bit lost per step at worst near the set's boundary is far too pessimistic; the error
    // grows like the orbit's derivative, which the depth already bounds. A margin of 64 bits and
    // the bits of the limit cover what rounding adds on the way: at the 5e227 location the
    // counts at that precision and at three times as many bits agreed.
    return reference_bits + 64 +
           static_cast<long>(std::log2(static_cast<double>(max_iterations) + 1));
}

void grid_point(const PixelGrid& grid, int row, int column, MpReal& cr, MpReal& ci) {
    if (!grid.tables.columns.empty()) {
        cr.set(static_cast<long double>(grid.tables.columns[static_cast<std::size_t>(column)]));
        ci.set(static_cast<long double>(grid.tables.rows[static_cast<std::size_t>(row)]));
        return;
    }
    MpReal step(cr.precision());
    MpReal::mul_si(step, grid.sx, column);
    MpReal::add(step, step, grid.ox);
    MpReal::add(cr, step, grid.cr);
    MpReal::mul_si(step, grid.sy, row);
    MpReal::add(step, step, grid.oy);
    MpReal::add(ci, step, grid.ci);
}

std::vector<std::uint64_t> distinct_pixels(std::uint64_t pixels, int samples, std::uint64_t seed) {
    const std::uint64_t k =
        std::min<std::uint64_t>(pixels, static_cast<std::uint64_t>(std::max(samples, 0)));
    // Floyd's sampling: one draw a sample, each k-subset of the pixels equally likely, in memory
    // of the samples rather than of the picture.
    std::mt19937_64 random(seed);
    std::unordered_set<std::uint64_t> taken;
    taken.reserve(static_cast<std::size_t>(k));
    std::vector<std::uint64_t> out;
    out.reserve(static_cast<std::size_t>(k));
    for (std::uint64_t j = pixels - k; j < pixels; ++j) {
        const std::uint64_t t = std::uniform_int_distribution<std::uint64_t>(0, j)(random);
        const std::uint64_t pick = taken.insert(t).second ? t : j;
        if (pick == j) {
            taken.insert(j);
        }
        out.push_back(pick);
    }
    return out;
}

std::vector<VerifySample> verify_counts(const DeepView& view, int width, int height,
                                        const std::uint32_t* counts, std::uint32_t max_iterations,
                                        int samples, std::uint64_t seed, unsigned threads,
                                        const std::atomic<bool>& terminated) {
    const std::uint64_t w = static_cast<std::uint64_t>(std::max(width, 0));
    const std::vector<std::uint64_t> pixels =
        distinct_pixels(w * static_cast<std::uint64_t>(std::max(height, 0)), samples, seed);
    std::vector<VerifySample> out(pixels.size());
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        VerifySample& s = out[k];
        s.x = static_cast<int>(pixels[k] % w);
        s.y = static_cast<int>(pixels[k] / w);
        s.picture = counts[pixels[k]];
    }
    count_directly(view, width, height, max_iterations, out, threads, terminated);
    return out;
}

void count_directly(const DeepView& view, int width, int height, std::uint32_t max_iterations,
                    std::vector<VerifySample>& samples, unsigned threads,
                    const std::atomic<bool>& terminated) {
    const long bits = direct_precision(view, width, height, max_iterations);
    // The points the deep engine counts: the classic tables' where they resolve the view.
    const ClassicTables tables = view.pixel_tables(width, height, max_iterations);
    RowPool pool(threads != 0 ? threads : usable_cores());
    pool.run(
        static_cast<int>(samples.size()), [&terminated] { return terminated.load(); },
        [&](int index, unsigned) {
            VerifySample& s = samples[static_cast<std::size_t>(index)];
            MpReal cr(bits), ci(bits);
            view.pixel_point(s.x, s.y, width, height, bits, tables, cr, ci);
            s.direct = direct_count(cr, ci, max_iterations, terminated);
        });
}

}  // namespace vortelle
