#include "gui/fract_thread.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <optional>
#include <string>

#include "core/colour/iteration_colors.h"
#include "core/common/errors.h"
#include "core/view/iteration_limit.h"
#include "core/view/region_text.h"
#include "core/view/render_plan.h"
#include "gui/fract_form.h"
#include "gui/platform/ui_sync.h"

using vortelle::PassKind;

TFractThread::TFractThread(TFractForm& form, vortelle::ViewState& view,
                           vortelle::RenderEngine& engine, vortelle::DeepEngine& deep_engine)
    : form_(form),
      view_(view),
      listener_(form.render_observer()),
      engine_(engine),
      deep_engine_(deep_engine) {
    start_stage();
    thread_ = std::thread([this] { Execute(); });
}

namespace {

long long now_ms() noexcept {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void TFractThread::start_stage() noexcept {
    stage_started_ms_ = now_ms();
}

long long TFractThread::stage_elapsed_ms() const noexcept {
    return now_ms() - stage_started_ms_.load();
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
    // The region, the palette and the limits do not change while a worker reads them; a deep
    // run is done with them once it is recolourable.
    size_ = {form_.client_width_for_worker(), form_.client_height_for_worker()};
    try {
        const vortelle::RenderPlan plan = vortelle::plan_render(view_, size_.width, size_.height);
        view_.rendered_engine = plan.engine;
        view_.rendered_limit = plan.limit;
        view_.reached_limit = plan.limit;
        view_.rendered_width = size_.width;
        view_.rendered_height = size_.height;
        view_.deep_counts_complete = false;
        view_.render_phase = -1;
        view_.render_progress = 0;
        if (plan.engine == vortelle::EngineKind::Deep) {
            if (!run_deep(plan.limit)) {
                return;
            }
        } else {
            // Automatic at the scheme's own limit may leave nothing escaping; the deep engine
            // then takes the view over at the deep limit and raises it while that stays so.
            // Until then the run keeps `drawing` set: the view must not change meanwhile.
            const bool may_go_deep = view_.fixed_limit == 0 && vortelle::zoom_log10(view_) >=
                                                                   vortelle::kDeepTakeOverZoomLog10;
            run_classic(!may_go_deep);
            if (may_go_deep) {
                if (terminated_.load() || !classic_all_inside()) {
                    view_.drawing = false;
                } else {
                    const std::uint32_t limit = vortelle::automatic_limit(
                        view_.max_iterations, vortelle::zoom_log10(view_), view_.limit_boost);
                    view_.rendered_engine = vortelle::EngineKind::Deep;
                    view_.rendered_limit = limit;
                    view_.reached_limit = limit;
                    if (!run_deep(limit)) {
                        return;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("Not enough memory to draw this view"));
        return;
    } catch (const std::exception& e) {
        fail(QStringLiteral("The picture could not be drawn: %1").arg(QString::fromUtf8(e.what())));
        return;
    } catch (...) {
        fail(QStringLiteral("The picture could not be drawn"));
        return;
    }
    finish();
}

void TFractThread::run_classic(bool clears_drawing) {
    vortelle::RenderRequest request;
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
    request.drawing = clears_drawing ? &view_.drawing : nullptr;
    vortelle::run_render(engine_, request, view_.fractal_bitmap->pixels(), terminated_, *this);
}

// Whether every pixel of the classic picture has the inside colour.
bool TFractThread::classic_all_inside() const {
    const vortelle::PixelBuffer& picture = view_.fractal_bitmap->pixels();
    const vortelle::TColor inside =
        view_.colors[vortelle::range_checked(view_.max_iterations, view_.colors.size())];
    for (int y = 0; y < picture.height(); ++y) {
        const std::atomic<vortelle::TColor>* row = picture.row(y);
        for (int x = 0; x < picture.width(); ++x) {
            if (row[x].load(std::memory_order_relaxed) != inside) {
                return false;
            }
        }
    }
    return picture.width() > 0 && picture.height() > 0;
}

bool TFractThread::run_deep(std::uint32_t limit) {
    const vortelle::DeepView deep_view = vortelle::deep_view_of(view_);
    // The orbit and the tables grow with the limit: a limit the memory cannot hold is
    // refused before any work, rather than failing half way or waking the system's
    // out-of-memory killer.
    const std::optional<std::string> refusal = vortelle::DeepEngine::memory_refusal(
        "this view at " + std::to_string(limit) + " iterations (its reference orbit and tables)",
        deep_view, size_.width, size_.height, limit, 0, deep_engine_.options());
    if (refusal) {
        fail(QString::fromStdString(*refusal) +
             QStringLiteral(". A lower limit (Options > Iteration Limit) or a smaller "
                            "window needs less."));
        return false;
    }
    // The painter paints each row, so that a scheme change can recolour the rest.
    painter_ = std::make_unique<vortelle::DeepPainter>(view_.scheme, limit, view_.colouring);
    deep_limit_ = limit;
    vortelle::DeepRenderRequest request;
    request.view = &deep_view;
    request.max_iterations = limit;
    // Automatic raises the limit while too much of the picture has not escaped yet.
    request.raise_limit = view_.fixed_limit == 0;
    request.painter = painter_.get();
    request.interlaced_4x4 = &view_.interlaced_4x4;
    request.interlaced_2x2 = &view_.interlaced_2x2;
    request.drawing = &view_.drawing;
    recolourable_ = true;
    try {
        vortelle::run_deep_render(deep_engine_, request, &view_.fractal_bitmap->pixels(),
                                  terminated_, *this);
    } catch (...) {
        recolourable_ = false;
        deep_engine_.release_tables();
        throw;
    }
    recolourable_ = false;
    // The window keeps the counts; the tables would only hold memory until the next
    // render builds its own.
    deep_engine_.release_tables();
    view_.deep_counts_complete = !terminated_.load() && size_.width > 0 && size_.height > 0 &&
                                 deep_engine_.width() == size_.width &&
                                 deep_engine_.height() == size_.height;
    return true;
}

void TFractThread::fail(const QString& why) {
    failure_ = why;
    view_.drawing = false;
    finish();
}

void TFractThread::finish() {
    // The status line goes with the run.
    TFractForm* const form = &form_;
    form_.ui_requests().post([form] { form->invalidate_form(); });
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
    return size_;
}

void TFractThread::pass_started(PassKind kind) {
    view_.fractal_bitmap->lock();
    pass_kind_ = static_cast<int>(kind);
    start_stage();
    if (view_.rendered_engine.load() == vortelle::EngineKind::Classic) {
        const vortelle::PassGeometry g = vortelle::pass_geometry(kind);
        pass_rows_ = std::max(1, (size_.height - g.first + g.step - 1) / g.step);
        rows_done_ = 0;
        view_.render_phase = vortelle::kClassicPhase;
        view_.render_progress = 0;
    }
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
    if (view_.rendered_engine.load() == vortelle::EngineKind::Classic) {
        const int done = rows_done_.fetch_add(1, std::memory_order_relaxed) + 1;
        view_.render_progress =
            static_cast<int>(static_cast<long long>(done) * 1000000 / pass_rows_);
    }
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

void TFractThread::limit_raised(std::uint32_t limit, double unresolved) {
    raised_share_ = unresolved;
    raised_limit_ = limit;
    view_.reached_limit = limit;
}

void TFractThread::phase(vortelle::DeepPhase phase, double fraction) {
    if (view_.render_phase.load() != static_cast<int>(phase)) {
        start_stage();
    }
    view_.render_phase = static_cast<int>(phase);
    view_.render_progress = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000000);
    if (listener_ != nullptr) {
        listener_->phase(phase, fraction);
    }
}

bool TFractThread::recolour(vortelle::ColorScheme scheme, std::uint32_t limit) {
    if (!recolourable_.load() || limit != deep_limit_) {
        return false;
    }
    return painter_->recolour(scheme, deep_engine_, view_.fractal_bitmap->pixels());
}
