#include "core/files/bitmap.h"

#include <cstdlib>

namespace vortelle {

void TBitmap::plot(int x, int y) noexcept {
    if (pen_mode_ == PenMode::NotXor) {
        pixels_.set_pixel(x, y, ~(pen_color_ ^ pixels_.pixel(x, y)) & 0xFFFFFFu);
    } else {
        pixels_.set_pixel(x, y, pen_color_);
    }
    pixels_.rows_changed(y, y + 1);
}

void TBitmap::line_to(int x, int y) noexcept {
    // Bresenham from the pen position, stopping short of the end point so that a closed outline
    // touches each of its pixels once.
    int x0 = pen_x_;
    int y0 = pen_y_;
    const int dx = std::abs(x - x0);
    const int dy = -std::abs(y - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
        plot(x0, y0);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    pen_x_ = x;
    pen_y_ = y;
}

}  // namespace vortelle
