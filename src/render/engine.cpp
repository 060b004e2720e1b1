#include "render/engine.h"

#include <cfloat>
#include <cmath>

namespace vortelle {

double to_double_nearest(Extended v) noexcept {
    // Below 2^1024 - 2^970 (DBL_MAX plus half an ulp) rounding gives DBL_MAX; at and above it, inf.
    static const Extended overflow = std::ldexp(Extended{1}, 1024) - std::ldexp(Extended{1}, 970);
    if (std::isfinite(v) && std::fabs(v) > static_cast<Extended>(DBL_MAX)) {
        const double big = std::fabs(v) >= overflow ? HUGE_VAL : DBL_MAX;
        return std::signbit(v) ? -big : big;
    }
    return static_cast<double>(v);
}

void fill_coords(double* table, unsigned n, Extended min, Extended delta) noexcept {
    const Extended count = n;
    for (unsigned i = 0; i < n; ++i) {
        const Extended p = count * min;
        const Extended q = p / delta;
        const Extended s = static_cast<Extended>(i) + q;
        const Extended r = s / count;
        table[i] = to_double_nearest(r * delta);
    }
}

void run_pass(PassKind kind, const RenderView& view, PixelBuffer& target,
              const std::atomic<bool>& terminated) {
    const PassGeometry g = pass_geometry(kind);
    for (int i = g.first; i < view.height; i += g.step) {
        if (terminated.load(std::memory_order_relaxed)) {
            return;
        }
        const double ci = view.y_coords[i];
        for (int j = g.first; j < view.width; j += g.step) {
            const TColor colour = view.colors[escape_count(view.x_coords[j], ci, view.max_iterations)];
            for (int y = i - g.offset; y < i - g.offset + g.block; ++y) {
                for (int x = j - g.offset; x < j - g.offset + g.block; ++x) {
                    target.set_pixel(x, y, colour);
                }
            }
        }
        if (view.row_done) {
            view.row_done(i);
        }
    }
}

}  // namespace vortelle
