#pragma once
// The pixels of the off-screen picture. The render threads write them while the user-interface
// thread copies them to the window, so every pixel is an atomic word: a copy may show a pass
// half drawn, never a torn or racing pixel.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/palettes.h"

namespace vortelle {

class PixelBuffer {
  public:
    PixelBuffer() = default;
    PixelBuffer(int width, int height, TColor fill = 0xFFFFFF) { resize(width, height, fill); }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }

    // Keeps the overlapping top-left part; new pixels get `fill`. Only while nothing draws.
    void resize(int width, int height, TColor fill = 0xFFFFFF) {
        width = std::max(width, 0);
        height = std::max(height, 0);
        const std::size_t count =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        auto pixels = std::make_unique<std::atomic<TColor>[]>(count);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const TColor c = (x < width_ && y < height_) ? pixel(x, y) : fill;
                pixels[static_cast<std::size_t>(y) * width + x].store(c, std::memory_order_relaxed);
            }
        }
        pixels_ = std::move(pixels);
        width_ = width;
        height_ = height;
    }

    bool contains(int x, int y) const noexcept {
        return x >= 0 && y >= 0 && x < width_ && y < height_;
    }

    // A pixel outside the picture is ignored.
    void set_pixel(int x, int y, TColor colour) noexcept {
        if (contains(x, y)) {
            pixels_[index(x, y)].store(colour, std::memory_order_relaxed);
        }
    }

    TColor pixel(int x, int y) const noexcept {
        return contains(x, y) ? pixels_[index(x, y)].load(std::memory_order_relaxed) : 0;
    }

    // Row-major copy of every pixel.
    std::vector<TColor> snapshot() const {
        std::vector<TColor> out(static_cast<std::size_t>(width_) * height_);
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = pixels_[i].load(std::memory_order_relaxed);
        }
        return out;
    }

  private:
    std::size_t index(int x, int y) const noexcept {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    std::unique_ptr<std::atomic<TColor>[]> pixels_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace vortelle
