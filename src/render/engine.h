#pragma once
// The render engine: coordinate tables, the escape-time kernel and the three passes.
// Toolkit-free, so the window's worker and the batch renderer draw the same pixels.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include "colour/schemes.h"
#include "render/pixel_buffer.h"

namespace vortelle {

// x87 80-bit extended: the region and every intermediate of the render.
using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64, "Extended must be the x87 80-bit format");

// The window's tables bound its picture.
inline constexpr int kMaxColumns = 1600;
inline constexpr int kMaxRows = 1200;

// Rounds an extended value to the nearest double the way the FPU store does, without relying on
// an out-of-range conversion (beyond the range of doubles the result is an infinity).
double to_double_nearest(Extended v) noexcept;

// table[i] = ((i + (n * min) / delta) / n) * delta for i = 0 .. n-1, every step in extended and
// in exactly this order; only the store narrows to double. Mathematically min + i*delta/n, but
// the order fixes the last bits.
void fill_coords(double* table, unsigned n, Extended min, Extended delta) noexcept;

// Escape count of c = cr + i ci: z starts at c, |z|^2 >= 4 counts as escaped, at most
// max_iterations steps.
inline int escape_count(double cr_in, double ci_in, int max_iterations) noexcept {
    const Extended cr = cr_in;
    const Extended ci = ci_in;
    Extended zr = cr;
    Extended zi = ci;
    Extended zr2 = zr * zr;
    Extended zi2 = zi * zi;
    int k = 0;
    while (zr2 + zi2 < 4 && k < max_iterations) {
        ++k;
        const Extended t = zr2 - zi2;
        const Extended u = (zr * zi) * 2;
        zr = t + cr;
        zi = u + ci;
        zr2 = zr * zr;
        zi2 = zi * zi;
    }
    return k;
}

enum class PassKind { Coarse4x4, Medium2x2, Full };

// Samples at first, first+step, ... in both directions; each paints the block of `block` pixels
// square starting `offset` before it.
struct PassGeometry {
    int first;
    int step;
    int offset;
    int block;
};

constexpr PassGeometry pass_geometry(PassKind kind) {
    switch (kind) {
        case PassKind::Coarse4x4:
            return {1, 4, 1, 4};
        case PassKind::Medium2x2:
            return {0, 2, 0, 2};
        case PassKind::Full:
            break;
    }
    return {0, 1, 0, 1};
}

// What one run draws: the tables (already filled), the size W x H of the run, the palette.
struct RenderView {
    const double* x_coords = nullptr;
    const double* y_coords = nullptr;
    int width = 0;
    int height = 0;
    int max_iterations = 0;
    const TColor* colors = nullptr;
    // For tests: called after each row of samples, with the sample row.
    std::function<void(int row)> row_done;
};

// Runs one pass over rows of samples in rising order. `terminated` is polled before every row;
// a row once begun is finished. Pixels outside the target are not drawn.
void run_pass(PassKind kind, const RenderView& view, PixelBuffer& target,
              const std::atomic<bool>& terminated);

}  // namespace vortelle
