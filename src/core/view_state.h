#pragma once
// The view: what the window shows and how it was reached. One object, owned by the main window
// and handed to whoever needs it (the worker, the dialogs, the navigation functions).

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bitmap.h"
#include "core/palettes.h"
#include "core/render_engine.h"

namespace vortelle {

// The largest picture side, in device pixels: a window may grow to any size up to this.
inline constexpr int kMaxPictureSide = 16384;

// A pixel position in client coordinates.
struct TPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct ViewState {
    ViewState();

    // The region: column 0 lies at x_min, row 0 at y_min; x_max and y_max lie one column and
    // one row past the picture.
    Extended x_min = 0, x_max = 0, y_min = 0, y_max = 0;
    // The region before the last rectangle zoom; Undo returns to it.
    Extended prev_x_min = 0, prev_x_max = 0, prev_y_min = 0, prev_y_max = 0;
    // Column j and row i of the latest render, filled by its worker. They grow with the picture
    // (grow_tables) and never shrink, so an entry past the picture may be from an older render.
    std::vector<double> x_coords;
    std::vector<double> y_coords;
    ColorTable colors{};
    std::int32_t max_iterations = 0;
    // Shared with the worker: every read and write is indivisible.
    std::atomic<bool> drawing{false};
    std::atomic<bool> interlaced_4x4{false};
    std::atomic<bool> interlaced_2x2{false};
    // User-interface thread only.
    bool resizing = false;
    bool dragging = false;
    TPoint drag_start, drag_end;
    std::unique_ptr<TBitmap> fractal_bitmap;
};

// Makes the tables hold at least width columns and height rows (each side at most
// kMaxPictureSide). Only while no worker runs.
void grow_tables(ViewState& view, int width, int height);

}  // namespace vortelle
