#include "core/navigation.h"

#include <algorithm>

#include "core/errors.h"

namespace vortelle {

void restart_region(ViewState& view) noexcept {
    view.x_min = -4;
    view.x_max = 4;
    view.y_min = -3;
    view.y_max = 3;
}

void zoom_in_3(ViewState& view) noexcept {
    // Each step uses the bound just set.
    view.x_min = (view.x_max - view.x_min) / 3 + view.x_min;
    view.x_max = view.x_max - (view.x_max - view.x_min) / 2;
    view.y_min = (view.y_max - view.y_min) / 3 + view.y_min;
    view.y_max = view.y_max - (view.y_max - view.y_min) / 2;
}

void zoom_out_3(ViewState& view) noexcept {
    // Each step uses the bound just set.
    view.x_min = view.x_min - (view.x_max - view.x_min);
    view.x_max = (view.x_max - view.x_min) / 2 + view.x_max;
    view.y_min = view.y_min - (view.y_max - view.y_min);
    view.y_max = (view.y_max - view.y_min) / 2 + view.y_max;
}

namespace {

void wheel_axis(Extended& min, Extended& max, int index, int size, bool in) noexcept {
    const Extended d = max - min;
    const Extended c = (static_cast<Extended>(index) * d) / static_cast<Extended>(size) + min;
    if (in) {
        min = c - (c - min) / 3;
        max = c + (max - c) / 3;
    } else {
        min = c - (c - min) * 3;
        max = c + (max - c) * 3;
    }
}

}  // namespace

void wheel_zoom(ViewState& view, int column, int row, int width, int height, int notches) noexcept {
    if (width <= 0 || height <= 0) {
        return;
    }
    for (; notches != 0; notches += notches > 0 ? -1 : 1) {
        wheel_axis(view.x_min, view.x_max, column, width, notches > 0);
        wheel_axis(view.y_min, view.y_max, row, height, notches > 0);
    }
}

void save_undo_copy(ViewState& view) noexcept {
    view.prev_x_min = view.x_min;
    view.prev_x_max = view.x_max;
    view.prev_y_min = view.y_min;
    view.prev_y_max = view.y_max;
}

void undo_region(ViewState& view) noexcept {
    view.x_max = view.prev_x_max;
    view.x_min = view.prev_x_min;
    view.y_max = view.prev_y_max;
    view.y_min = view.prev_y_min;
}

void zoom_to_rectangle(ViewState& view, TPoint a, TPoint b) {
    const int left = std::min(a.x, b.x);
    const int right = std::max(a.x, b.x);
    const int top = std::min(a.y, b.y);
    const int bottom = std::max(a.y, b.y);
    view.x_min = view.x_coords[range_checked(left, view.x_coords.size())];
    view.x_max = view.x_coords[range_checked(right, view.x_coords.size())];
    view.y_min = view.y_coords[range_checked(top, view.y_coords.size())];
    view.y_max = view.y_coords[range_checked(bottom, view.y_coords.size())];
}

}  // namespace vortelle
