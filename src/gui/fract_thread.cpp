#include "gui/fract_thread.h"

#include <algorithm>

#include "gui/platform/ui_sync.h"
#include "gui/fract_form.h"

using vortelle::Extended;
using vortelle::PassKind;

TFractThread::TFractThread(TFractForm& form) : form_(form) {
    thread_ = std::thread([this] { Execute(); });
}

TFractThread::~TFractThread() {
    WaitFor();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void TFractThread::WaitFor() {
    form_.ui_requests().wait_until([this] { return finished_.load(); });
}

void TFractThread::invalidate_form() {
    form_.ui_requests().synchronize([this] { form_.invalidate_form(); });
}

void TFractThread::set_cursor(bool hourglass) {
    // Cursors belong to the user-interface thread; the request keeps the order of the run's steps.
    form_.ui_requests().synchronize(
        [this, hourglass] { form_.setCursor(hourglass ? Qt::WaitCursor : Qt::ArrowCursor); });
}

void TFractThread::Execute() {
    fract::drawing = true;
    set_cursor(true);
    try {
        // The table fill and the kernel need a 64-bit significand, whatever this thread inherited.
        vortelle::ensure_x87_extended_precision();
        const Extended dx = fract::x_max - fract::x_min;
        const Extended dy = fract::y_max - fract::y_min;
        // The tables bound the picture; the window never lets its client area grow past them.
        const int w = std::clamp(form_.client_width_for_worker(), 0, vortelle::kMaxColumns);
        const int h = std::clamp(form_.client_height_for_worker(), 0, vortelle::kMaxRows);
        if (!Terminated()) {
            vortelle::fill_coords(fract::y_coords.data(), static_cast<unsigned>(h), fract::y_min,
                                  dy);
        }
        if (!Terminated()) {
            vortelle::fill_coords(fract::x_coords.data(), static_cast<unsigned>(w), fract::x_min,
                                  dx);
        }
        vortelle::RenderView view;
        view.x_coords = fract::x_coords.data();
        view.y_coords = fract::y_coords.data();
        view.width = w;
        view.height = h;
        view.max_iterations = fract::max_iterations;
        view.colors = fract::colors.data();
        // The passes of one run share their counts; the tables stay as filled until the end.
        engine_.begin(view);

        if (fract::interlaced_4x4) {
            run_pass_loop(PassKind::Coarse4x4);
        }
        show_progress();
        if (fract::interlaced_2x2) {
            run_pass_loop(PassKind::Medium2x2);
        }
        show_progress();
        run_pass_loop(PassKind::Full);
        show_progress();
    } catch (...) {
        // Nothing in a run is expected to fail; whatever does, the run still ends cleanly below.
    }
    set_cursor(false);
    fract::drawing = false;
    finished_ = true;
    form_.ui_requests().notify();
}

void TFractThread::run_pass_loop(PassKind kind) {
    vortelle::TBitmap& bitmap = *fract::fractal_bitmap;
    bitmap.lock();
    try {
        if (row_done_hook) {
            engine_.set_row_done([this, kind](int row) { row_done_hook(*this, kind, row); });
        } else {
            engine_.set_row_done({});
        }
        // The rows of the pass are shared out over the engine's threads, each of which polls
        // the termination request before every row.
        engine_.run_pass(kind, bitmap.pixels(), terminated_);
    } catch (...) {
        bitmap.unlock();
        invalidate_form();
        throw;
    }
    bitmap.unlock();
    invalidate_form();
}

void TFractThread::show_progress() {
    if (Terminated()) {
        return;
    }
    form_.copy_bitmap_to_window();
    invalidate_form();
}
