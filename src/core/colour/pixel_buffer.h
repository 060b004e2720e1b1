#pragma once
// The pixels of the off-screen picture. The render threads write them while the user-interface
// thread copies them to the window, so every pixel is an atomic word: a copy may show a pass
// half drawn, never a torn or racing pixel.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "core/colour/palettes.h"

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
        // Raw storage, each pixel made once with its value: new atomics would be zeroed first.
        Pixels pixels(
            static_cast<std::atomic<TColor>*>(::operator new(count * sizeof(std::atomic<TColor>))));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const TColor c = (x < width_ && y < height_) ? pixel(x, y) : fill;
                std::construct_at(&pixels[static_cast<std::size_t>(y) * width + x], c);
            }
        }
        pixels_ = std::move(pixels);
        row_versions_ =
            std::make_unique<std::atomic<std::uint32_t>[]>(static_cast<std::size_t>(height));
        width_ = width;
        height_ = height;
        generation_ = next_generation();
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

    // Row y (0 <= y < height), to be read and written with relaxed operations as pixel() and
    // set_pixel() do.
    const std::atomic<TColor>* row(int y) const noexcept { return &pixels_[index(0, y)]; }
    std::atomic<TColor>* row(int y) noexcept { return &pixels_[index(0, y)]; }

    // Readers that keep a copy of the picture (the window) follow what changed through these:
    // whoever paints rows [y0, y1) calls rows_changed afterwards, which moves each row's version
    // on. A copier that reads a row's version before copying the row, and copies it again when
    // the version has moved, never keeps a stale row. The generation changes with every resize.
    void rows_changed(int y0, int y1) noexcept {
        y0 = std::max(y0, 0);
        y1 = std::min(y1, height_);
        for (int y = y0; y < y1; ++y) {
            row_versions_[static_cast<std::size_t>(y)].fetch_add(1, std::memory_order_release);
        }
    }
    std::uint32_t row_version(int y) const noexcept {
        return row_versions_[static_cast<std::size_t>(y)].load(std::memory_order_acquire);
    }
    std::uint64_t generation() const noexcept { return generation_; }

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

    static std::uint64_t next_generation() noexcept {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    static_assert(std::is_trivially_destructible_v<std::atomic<TColor>>);
    struct FreeStorage {
        void operator()(std::atomic<TColor>* p) const noexcept { ::operator delete(p); }
    };
    using Pixels = std::unique_ptr<std::atomic<TColor>[], FreeStorage>;

    Pixels pixels_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> row_versions_;
    std::uint64_t generation_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace vortelle
