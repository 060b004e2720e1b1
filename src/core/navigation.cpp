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
