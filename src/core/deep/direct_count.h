#pragma once
// Escape counts computed directly in MPFR, pixel by pixel, with no perturbation and no
// approximation: the yardstick a deep picture is checked against.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/deep/deep_view.h"
#include "core/deep/mp_real.h"

namespace vortelle {

// The classic count of c: z starts at c, steps while |z|^2 < 4, at most max_iterations.
// Computed at the precision of cr. Stops early (returning what it has) when `terminated` is set.
std::uint32_t direct_count(const MpReal& cr, const MpReal& ci, std::uint32_t max_iterations,
                           const std::atomic<bool>& terminated);

// The precision that keeps a direct count of a W x H picture of the view exact: the pixel's
// place to far below its spacing, and room for the digits the orbit loses on the way.
long direct_precision(const DeepView& view, int width, int height, std::uint32_t max_iterations);
// The same for a reference orbit of `reference_bits` (PixelGrid::precision).
long direct_precision(long reference_bits, std::uint32_t max_iterations);

// The point the deep engine counts for pixel (column, row) of `grid`: the reference plus the
// pixel's offset, or its classic table values, to cr's and ci's precision.
void grid_point(const PixelGrid& grid, int row, int column, MpReal& cr, MpReal& ci);

struct VerifySample {
    int x = 0, y = 0;
    std::uint32_t picture = 0;  // the picture's count
    std::uint32_t direct = 0;   // the direct count
};

// Row-major indices of min(samples, pixels) distinct pixels of a picture of `pixels`, drawn
// without replacement by a generator seeded with `seed` (the same seed gives the same pixels).
std::vector<std::uint64_t> distinct_pixels(std::uint64_t pixels, int samples, std::uint64_t seed);

// The pixels distinct_pixels draws, each counted directly; `counts` is the picture's, row-major.
// A picture of fewer pixels than `samples` is checked whole. Shared over `threads`.
// Fills in the direct count of each of `samples` (their x and y), shared over `threads` (0: one
// per core).
void count_directly(const DeepView& view, int width, int height, std::uint32_t max_iterations,
                    std::vector<VerifySample>& samples, unsigned threads,
                    const std::atomic<bool>& terminated);

std::vector<VerifySample> verify_counts(const DeepView& view, int width, int height,
                                        const std::uint32_t* counts, std::uint32_t max_iterations,
                                        int samples, std::uint64_t seed, unsigned threads,
                                        const std::atomic<bool>& terminated);

}  // namespace vortelle
