// Rubber-band zoom and the view commands.
#include <QAction>
#include <algorithm>

#include "core/errors.h"
#include "gui/fract_form.h"
#include "gui/fract_canvas.h"

using vortelle::PenMode;
using vortelle::TBitmap;

namespace {

// Traces the band's outline with corners s and e. Each line stops short of its end point, so a
// closed outline inverts each of its pixels once in not-xor mode and a second tracing restores
// them. The pen is left standing at s.
void trace_band(TBitmap& bitmap, TPoint s, TPoint e) {
    bitmap.move_to(s.x, s.y);
    bitmap.line_to(e.x, s.y);
    bitmap.line_to(e.x, e.y);
    bitmap.line_to(s.x, e.y);
    bitmap.line_to(s.x, s.y);
}

// Erases the band as last drawn. The pen stays in not-xor mode for the caller.
void erase_band(TBitmap& bitmap) {
    bitmap.set_pen_mode(PenMode::NotXor);
    trace_band(bitmap, fract::drag_start, fract::drag_end);
}

}  // namespace

void TFractForm::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    // No drag begins while a render runs: the band would be drawn into a picture being drawn.
    if (fract::dragging || fract::drawing) {
        return;
    }
    fract::dragging = true;
    fract::drag_start = TPoint{x, y};
    fract::drag_end = TPoint{x, y};
}

void TFractForm::Image1MouseMove(Qt::KeyboardModifiers, int x, int y) {
    if (!fract::dragging) {
        return;
    }
    TBitmap& bitmap = *fract::fractal_bitmap;
    erase_band(bitmap);
    if (x >= 0 && x < ClientWidth() && y >= 0 && y < ClientHeight()) {
        // The pen stands at drag_start after the erase.
        bitmap.line_to(x, fract::drag_start.y);
        bitmap.line_to(x, y);
        bitmap.line_to(fract::drag_start.x, y);
        bitmap.line_to(fract::drag_start.x, fract::drag_start.y);
        fract::drag_end = TPoint{x, y};
    } else {
        // Leaving the picture cancels the drag; the band stays erased.
        fract::dragging = false;
    }
    bitmap.set_pen_mode(PenMode::Copy);
    FormPaint();
}

void TFractForm::Image1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    if (fract::drawing || !fract::dragging) {
        return;
    }
    // The band leaves the window whether or not a zoom follows.
    end_drag();

    const TPoint s = fract::drag_start;
    if (!(x >= 0 && x < ClientWidth() && y >= 0 && y < ClientHeight()) || x == s.x || y == s.y) {
        return;
    }
    fract::prev_x_min = fract::x_min;
    fract::prev_x_max = fract::x_max;
    fract::prev_y_min = fract::y_min;
    fract::prev_y_max = fract::y_max;
    Undo1->setEnabled(true);

    // The release point is the second corner; drag_end is only where the band was last drawn.
    const int left = std::min(s.x, x);
    const int right = std::max(s.x, x);
    const int top = std::min(s.y, y);
    const int bottom = std::max(s.y, y);
    // The bounds are what the last render gave the rectangle's edges. Each index is checked right
    // before its own read, so a failing corner leaves the bounds before it already set.
    using vortelle::range_checked;
    fract::x_min = fract::x_coords[range_checked(left, fract::x_coords.size())];
    fract::x_max = fract::x_coords[range_checked(right, fract::x_coords.size())];
    fract::y_min = fract::y_coords[range_checked(top, fract::y_coords.size())];
    fract::y_max = fract::y_coords[range_checked(bottom, fract::y_coords.size())];
    compute_fractal();
}

void TFractForm::end_drag() {
    if (!fract::dragging) {
        return;
    }
    TBitmap& bitmap = *fract::fractal_bitmap;
    erase_band(bitmap);
    bitmap.set_pen_mode(PenMode::Copy);
    fract::dragging = false;
    FormPaint();
}

void TFractForm::ZoomIn3001Click() {
    stop_fractal();
    // A third of the size about the same centre; each step uses the bound just set.
    fract::x_min = (fract::x_max - fract::x_min) / 3 + fract::x_min;
    fract::x_max = fract::x_max - (fract::x_max - fract::x_min) / 2;
    fract::y_min = (fract::y_max - fract::y_min) / 3 + fract::y_min;
    fract::y_max = fract::y_max - (fract::y_max - fract::y_min) / 2;
    compute_fractal();
}

void TFractForm::Zoomout3001Click() {
    stop_fractal();
    // Three times the size about the same centre; each step uses the bound just set.
    fract::x_min = fract::x_min - (fract::x_max - fract::x_min);
    fract::x_max = (fract::x_max - fract::x_min) / 2 + fract::x_max;
    fract::y_min = fract::y_min - (fract::y_max - fract::y_min);
    fract::y_max = (fract::y_max - fract::y_min) / 2 + fract::y_max;
    compute_fractal();
}

void TFractForm::Undo1Click() {
    stop_fractal();
    fract::x_max = fract::prev_x_max;
    fract::x_min = fract::prev_x_min;
    fract::y_max = fract::prev_y_max;
    fract::y_min = fract::prev_y_min;
    // One level only; the copy itself stays until the next rectangle zoom.
    Undo1->setEnabled(false);
    compute_fractal();
}

void TFractForm::Restart1Click() {
    stop_fractal();
    fract::x_min = -4;
    fract::x_max = 4;
    fract::y_min = -3;
    fract::y_max = 3;
    compute_fractal();
}
