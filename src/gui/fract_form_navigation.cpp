// Rubber-band zoom and the view commands.
#include <QAction>
#include <algorithm>

#include "core/common/errors.h"
#include "core/view/navigation.h"
#include "gui/fract_canvas.h"
#include "gui/fract_form.h"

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
void erase_band(const vortelle::ViewState& view, TBitmap& bitmap) {
    bitmap.set_pen_mode(PenMode::NotXor);
    trace_band(bitmap, view.drag_start, view.drag_end);
}

// A view command whose view the window could not draw (beyond the reach or the depth a view may
// have) is not done: the view, its undo copy and the wheel's trail stay as they were, a render
// of it goes on, and the error box says why.
template <class Command>
void refuse_beyond_limits(const vortelle::ViewState& view, int width, int height, bool with_tables,
                          const char* what, Command&& command) {
    const std::optional<std::string> refusal =
        vortelle::command_refusal(view, width, height, with_tables, command);
    if (refusal) {
        throw vortelle::VortelleError(std::string(what) + " is not done: " + *refusal);
    }
}

}  // namespace

void TFractForm::Image1MouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    // No drag begins while a render runs: the band would be drawn into a picture being drawn.
    if (view_.dragging || view_.drawing) {
        return;
    }
    view_.dragging = true;
    view_.drag_start = TPoint{x, y};
    view_.drag_end = TPoint{x, y};
}

void TFractForm::Image1MouseMove(Qt::KeyboardModifiers, int x, int y) {
    if (!view_.dragging) {
        return;
    }
    TBitmap& bitmap = *view_.fractal_bitmap;
    erase_band(view_, bitmap);
    if (x >= 0 && x < picture_width() && y >= 0 && y < picture_height()) {
        // The pen stands at drag_start after the erase.
        bitmap.line_to(x, view_.drag_start.y);
        bitmap.line_to(x, y);
        bitmap.line_to(view_.drag_start.x, y);
        bitmap.line_to(view_.drag_start.x, view_.drag_start.y);
        view_.drag_end = TPoint{x, y};
    } else {
        // Leaving the picture cancels the drag; the band stays erased.
        view_.dragging = false;
    }
    bitmap.set_pen_mode(PenMode::Copy);
    FormPaint();
}

void TFractForm::Image1MouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int x, int y) {
    if (view_.drawing || !view_.dragging) {
        return;
    }
    // The band leaves the window whether or not a zoom follows.
    end_drag();

    const TPoint s = view_.drag_start;
    if (!(x >= 0 && x < picture_width() && y >= 0 && y < picture_height()) || x == s.x ||
        y == s.y) {
        return;
    }
    // The release point is the second corner; drag_end is only where the band was last drawn.
    // The classic engine's tables hold the picture's columns and rows; after a deep render the
    // corners are placed in MPFR. No worker runs, so the trial may read the tables.
    const TPoint e{x, y};
    const int width = picture_width();
    const int height = picture_height();
    const bool tables_current = view_.rendered_engine.load() == vortelle::EngineKind::Classic;
    refuse_beyond_limits(view_, width, height, true, "The zoom to the rectangle",
                         [&](vortelle::ViewState& v) {
                             vortelle::zoom_to_pixels(v, s, e, width, height, tables_current);
                         });
    vortelle::save_undo_copy(view_);
    Undo1->setEnabled(true);
    vortelle::zoom_to_pixels(view_, s, e, width, height, tables_current);
    compute_fractal();
}

void TFractForm::end_drag() {
    if (!view_.dragging) {
        return;
    }
    TBitmap& bitmap = *view_.fractal_bitmap;
    erase_band(view_, bitmap);
    bitmap.set_pen_mode(PenMode::Copy);
    view_.dragging = false;
    FormPaint();
}

void TFractForm::Image1MouseWheel(int delta, int x, int y) {
    // A band being dragged belongs to the view it was drawn on.
    if (view_.dragging) {
        return;
    }
    wheel_delta_ += delta;
    const int notches = wheel_delta_ / 120;
    if (notches == 0) {
        return;
    }
    wheel_delta_ -= notches * 120;
    const int width = picture_width();
    const int height = picture_height();
    refuse_beyond_limits(
        view_, width, height, false, "The wheel's zoom",
        [&](vortelle::ViewState& v) { vortelle::wheel_zoom(v, x, y, width, height, notches); });
    stop_fractal();
    vortelle::wheel_zoom(view_, x, y, width, height, notches);
    compute_fractal();
}

void TFractForm::ZoomIn3001Click() {
    refuse_beyond_limits(view_, picture_width(), picture_height(), false, "Zoom In 300%",
                         [](vortelle::ViewState& v) { vortelle::zoom_in_3(v); });
    stop_fractal();
    vortelle::zoom_in_3(view_);
    compute_fractal();
}

void TFractForm::Zoomout3001Click() {
    refuse_beyond_limits(view_, picture_width(), picture_height(), false, "Zoom Out 300%",
                         [](vortelle::ViewState& v) { vortelle::zoom_out_3(v); });
    stop_fractal();
    vortelle::zoom_out_3(view_);
    compute_fractal();
}

void TFractForm::Undo1Click() {
    stop_fractal();
    vortelle::undo_region(view_);
    // One level only; the copy itself stays until the next rectangle zoom.
    Undo1->setEnabled(false);
    compute_fractal();
}

void TFractForm::Restart1Click() {
    stop_fractal();
    // The last picture's counts say nothing about the whole set's limit.
    limit_feedback_taken_ = true;
    vortelle::restart_region(view_);
    compute_fractal();
}
