#pragma once
// The off-screen bitmap: pixels, a size, the lock of its drawing surface, and a pen that draws
// lines in copy or not-xor mode.

#include <mutex>

#include "core/colour/pixel_buffer.h"

namespace vortelle {

enum class PenMode { Copy, NotXor };

class TBitmap {
  public:
    TBitmap() = default;

    int width() const noexcept { return pixels_.width(); }
    int height() const noexcept { return pixels_.height(); }
    // Only while nothing draws into the bitmap.
    void set_width(int width) { pixels_.resize(width, pixels_.height()); }
    void set_height(int height) { pixels_.resize(pixels_.width(), height); }
    // Both at once: one new buffer instead of two.
    void set_size(int width, int height) { pixels_.resize(width, height); }

    // The drawing surface's lock, held by the worker for each pass.
    void lock() { canvas_lock_.lock(); }
    void unlock() { canvas_lock_.unlock(); }

    PixelBuffer& pixels() noexcept { return pixels_; }
    const PixelBuffer& pixels() const noexcept { return pixels_; }
    void set_pixel(int x, int y, TColor colour) noexcept { pixels_.set_pixel(x, y, colour); }
    TColor pixel(int x, int y) const noexcept { return pixels_.pixel(x, y); }

    // The pen: solid, one pixel wide, black unless set otherwise.
    void set_pen_mode(PenMode mode) noexcept { pen_mode_ = mode; }
    PenMode pen_mode() const noexcept { return pen_mode_; }
    void set_pen_color(TColor colour) noexcept { pen_color_ = colour; }
    void move_to(int x, int y) noexcept {
        pen_x_ = x;
        pen_y_ = y;
    }
    // A line from the pen position up to, not including, (x, y); the pen then stands at (x, y).
    void line_to(int x, int y) noexcept;

  private:
    void plot(int x, int y) noexcept;

    PixelBuffer pixels_;
    std::mutex canvas_lock_;
    PenMode pen_mode_ = PenMode::Copy;
    TColor pen_color_ = 0;
    int pen_x_ = 0;
    int pen_y_ = 0;
};

}  // namespace vortelle
