#include "core/deep/direct_count.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "core/common/row_pool.h"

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
    const PixelGrid g = view.grid(width, height);
    // A bit lost per step at worst near the set's boundary is far too pessimistic; the error
    // grows like the orbit's derivative, which the depth already bounds. A margin of 64 bits and
    // the bits of the limit cover what rounding adds on the way.
    return g.precision + 64 + static_cast<long>(std::log2(static_cast<double>(max_iterations) + 1));
}

std::vector<VerifySample> verify_counts(const DeepView& view, int width, int height,
                                        const std::uint32_t* counts, std::uint32_t max_iterations,
                                        int samples, std::uint64_t seed, unsigned threads,
                                        const std::atomic<bool>& terminated) {
    std::vector<VerifySample> out(static_cast<std::size_t>(std::max(samples, 0)));
    std::mt19937_64 random(seed);
    std::uniform_int_distribution<int> column(0, width - 1);
    std::uniform_int_distribution<int> row(0, height - 1);
    for (VerifySample& s : out) {
        s.x = column(random);
        s.y = row(random);
        s.picture = counts[static_cast<std::size_t>(s.y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(s.x)];
    }
    const long bits = direct_precision(view, width, height, max_iterations);
    RowPool pool(threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency()));
    pool.run(
        samples, [&terminated] { return terminated.load(); },
        [&](int index, unsigned) {
            VerifySample& s = out[static_cast<std::size_t>(index)];
            MpReal cr(bits), ci(bits);
            view.pixel_point(s.x, s.y, width, height, bits, cr, ci);
            s.direct = direct_count(cr, ci, max_iterations, terminated);
        });
    return out;
}

}  // namespace vortelle
