#pragma once
// The view commands' arithmetic, apart from any window: each changes the region of a view state
// in extended precision, in a fixed order of operations, so that the same commands always reach
// the same bits.

#include "core/view_state.h"

namespace vortelle {

// The whole set as the program opens it: -4..4 x -3..3.
void restart_region(ViewState& view) noexcept;

// A third of the size about the same centre.
void zoom_in_3(ViewState& view) noexcept;
// Three times the size about the same centre.
void zoom_out_3(ViewState& view) noexcept;

// Keeps the region in the undo copy.
void save_undo_copy(ViewState& view) noexcept;
// Puts the undo copy back; the copy itself stays.
void undo_region(ViewState& view) noexcept;

// One notch of the mouse wheel per step of `notches` (positive: in by 3, negative: out by 3),
// about the point of pixel (column, row) of a width x height picture, which stays where it is.
// Per axis, in extended and in this order: d = max - min; c = (column * d) / width + min; then
// min = c - (c - min) / 3 and max = c + (max - c) / 3 to zoom in, or * 3 for out.
void wheel_zoom(ViewState& view, int column, int row, int width, int height, int notches) noexcept;

// The region from the tables of the last render at the rectangle with corners a and b (in any
// order): its edges' columns and rows give the new bounds. Each index is checked right before its
// own read (RangeError), so a failing corner leaves the bounds set before it.
void zoom_to_rectangle(ViewState& view, TPoint a, TPoint b);

}  // namespace vortelle
