#include "gui/fract_thread.h"

#include "gui/fract_form.h"
#include "gui/platform/ui_sync.h"

using vortelle::PassKind;

TFractThread::TFractThread(TFractForm& form, vortelle::ViewState& view,
                           vortelle::RenderEngine& engine)
    : form_(form), view_(view), listener_(form.render_observer()), engine_(engine) {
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
    // Cursors belong to the user-interface thread, and its requests keep the order of the run's
    // steps. The hourglass need not hold the run up (the user-interface thread may be busy
    // painting); the default cursor is waited for, so that it is back by the time `drawing` is
    // cleared.
    TFractForm* const form = &form_;
    if (hourglass) {
        form_.ui_requests().post([form] { form->setCursor(Qt::WaitCursor); });
    } else {
        form_.ui_requests().synchronize([form] { form->setCursor(Qt::ArrowCursor); });
    }
}

void TFractThread::Execute() {
    vortelle::RenderRequest request;
    // The region, the palette and the limit do not change while a worker runs.
    request.x_min = view_.x_min;
    request.x_max = view_.x_max;
    request.y_min = view_.y_min;
    request.y_max = view_.y_max;
    request.x_coords = view_.x_coords.data();
    request.x_capacity = view_.x_coords.size();
    request.y_coords = view_.y_coords.data();
    request.y_capacity = view_.y_coords.size();
    request.max_iterations = view_.max_iterations;
    request.colors = view_.colors.data();
    request.interlaced_4x4 = &view_.interlaced_4x4;
    request.interlaced_2x2 = &view_.interlaced_2x2;
    request.drawing = &view_.drawing;
    try {
        vortelle::run_render(engine_, request, view_.fractal_bitmap->pixels(), terminated_, *this);
    } catch (...) {
        // Nothing in a run is expected to fail; whatever does, the run has ended cleanly.
    }
    finished_ = true;
    form_.ui_requests().notify();
}

void TFractThread::busy_changed(bool busy) {
    set_cursor(busy);
    if (listener_ != nullptr) {
        listener_->busy_changed(busy);
    }
}

vortelle::RenderObserver::Size TFractThread::picture_size() {
    return {form_.client_width_for_worker(), form_.client_height_for_worker()};
}

void TFractThread::pass_started(PassKind kind) {
    view_.fractal_bitmap->lock();
    if (listener_ != nullptr) {
        listener_->pass_started(kind);
    }
}

void TFractThread::pass_ended(PassKind kind) {
    view_.fractal_bitmap->unlock();
    if (listener_ != nullptr) {
        listener_->pass_ended(kind);
    }
    // The engine's threads are free until the next pass: they convert the pass for the window
    // now, so the repaint asked for next finds it ready instead of converting it alone. A stopped
    // run leaves that to the paint, so as not to keep the waiting command longer.
    if (!terminated_.load()) {
        form_.copy_bitmap_to_window(&engine_);
    }
    invalidate_form();
}

void TFractThread::row_done(PassKind kind, int row, std::atomic<bool>& terminated) {
    if (listener_ != nullptr) {
        listener_->row_done(kind, row, terminated);
    }
}

void TFractThread::progress() {
    form_.copy_bitmap_to_window(&engine_);
    invalidate_form();
    if (listener_ != nullptr) {
        listener_->progress();
    }
}
