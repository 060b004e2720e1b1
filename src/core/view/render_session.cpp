#include "core/view/render_session.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>

#include "core/classic/row_kernels.h"
#include "core/files/integer_text.h"

namespace vortelle {

namespace {

void run_pass_loop(RenderEngine& engine, PassKind kind, PixelBuffer& target,
                   std::atomic<bool>& terminated, RenderObserver& observer) {
    observer.pass_started(kind);
    try {
        engine.set_row_done(
            [&observer, &terminated, kind](int row) { observer.row_done(kind, row, terminated); });
        // The rows of the pass are shared out over the engine's threads, each of which polls
        // the termination request before every row.
        engine.run_pass(kind, target, terminated);
    } catch (...) {
        engine.set_row_done({});
        observer.pass_ended(kind);
        throw;
    }
    engine.set_row_done({});
    observer.pass_ended(kind);
}

void progress(std::atomic<bool>& terminated, RenderObserver& observer) {
    if (!terminated.load()) {
        observer.progress();
    }
}

// `drawing` and the busy cursor around a run's body; an error still clears both, then reaches
// the caller.
template <class Body>
void run_busy(std::atomic<bool>* drawing, RenderObserver& observer, Body body) {
    if (drawing != nullptr) {
        drawing->store(true);
    }
    observer.busy_changed(true);
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    observer.busy_changed(false);
    if (drawing != nullptr) {
        drawing->store(false);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

}  // namespace

void run_render(RenderEngine& engine, const RenderRequest& request, PixelBuffer& target,
                std::atomic<bool>& terminated, RenderObserver& observer) {
    run_busy(request.drawing, observer, [&] {
        // The table fill and the kernel need a 64-bit significand, whatever this thread
        // inherited.
        ensure_x87_extended_precision();
        const Extended dx = request.x_max - request.x_min;
        const Extended dy = request.y_max - request.y_min;
        const RenderObserver::Size size = observer.picture_size();
        // The tables bound the picture.
        const int w = static_cast<int>(
            std::clamp<long long>(size.width, 0, static_cast<long long>(request.x_capacity)));
        const int h = static_cast<int>(
            std::clamp<long long>(size.height, 0, static_cast<long long>(request.y_capacity)));
        if (!terminated.load()) {
            fill_coords(request.y_coords, static_cast<unsigned>(h), request.y_min, dy);
        }
        if (!terminated.load()) {
            fill_coords(request.x_coords, static_cast<unsigned>(w), request.x_min, dx);
        }
        RenderView view;
        view.x_coords = request.x_coords;
        view.y_coords = request.y_coords;
        view.width = w;
        view.height = h;
        view.max_iterations = request.max_iterations;
        view.colors = request.colors;
        // The passes of one run share their counts; the tables stay as filled until the end.
        engine.begin(view);

        if (request.interlaced_4x4 != nullptr && request.interlaced_4x4->load()) {
            run_pass_loop(engine, PassKind::Coarse4x4, target, terminated, observer);
        }
        progress(terminated, observer);
        if (request.interlaced_2x2 != nullptr && request.interlaced_2x2->load()) {
            run_pass_loop(engine, PassKind::Medium2x2, target, terminated, observer);
        }
        progress(terminated, observer);
        run_pass_loop(engine, PassKind::Full, target, terminated, observer);
        progress(terminated, observer);
    });
}

namespace {

void run_deep_pass(DeepEngine& engine, PassKind kind, DeepPainter* painter, PixelBuffer* target,
                   std::atomic<bool>& terminated, RenderObserver& observer) {
    observer.pass_started(kind);
    observer.phase(DeepPhase::Pixels, 0);
    try {
        const int rows =
            (engine.height() - pass_geometry(kind).first + pass_geometry(kind).step - 1) /
            pass_geometry(kind).step;
        std::atomic<int> done{0};
        const bool painted = target != nullptr && painter != nullptr;
        if (painted) {
            painter->begin_pass(engine);
        }
        engine.run_pass(kind, terminated, [&](int row) {
            if (painted) {
                painter->paint(engine, kind, row, *target);
            }
            observer.row_done(kind, row, terminated);
            const int n = done.fetch_add(1, std::memory_order_relaxed) + 1;
            observer.phase(DeepPhase::Pixels, rows > 0 ? static_cast<double>(n) / rows : 1.0);
        });
    } catch (...) {
        observer.pass_ended(kind);
        throw;
    }
    observer.pass_ended(kind);
}

// After the full pass at the automatic limit: raises the limit while too many pixels are
// unresolved, each raise counting only those again. A raise that resolves under a quarter of
// them, with under half the picture unresolved, ends it: what stays is no black area waiting
// for a higher limit but bounded pixels no proof stops (the real axis of the antenna).
void raise_while_unresolved(DeepEngine& engine, const DeepRenderRequest& request,
                            DeepPainter* painter, PixelBuffer* target,
                            std::atomic<bool>& terminated, RenderObserver& observer) {
    const double pixels = static_cast<double>(engine.width()) * engine.height();
    std::int64_t before = -1;  // unresolved before the last raise
    while (!terminated.load() && engine.max_iterations() < request.raise_up_to) {
        const std::int64_t unresolved = engine.unresolved_pixels();
        const double share = static_cast<double>(unresolved) / pixels;
        if (share <= kNegligibleUnresolved ||
            (before >= 0 && share < 0.5 && 4 * (before - unresolved) < before)) {
            return;
        }
        const std::uint32_t limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            std::uint64_t{engine.max_iterations()} * kLimitRaise, request.raise_up_to));
        if (DeepEngine::memory_refusal("", *request.view, engine.width(), engine.height(), limit, 0,
                                       engine.options())) {
            return;
        }
        observer.limit_raised(limit, share);
        before = unresolved;
        if (painter != nullptr) {
            painter->begin_raise();
        }
        if (!engine.raise_limit(limit, terminated, [&observer](DeepPhase phase, double fraction) {
                observer.phase(phase, fraction);
            })) {
            return;
        }
        if (painter != nullptr) {
            painter->set_limit(limit);
        }
        run_deep_pass(engine, PassKind::Full, painter, target, terminated, observer);
    }
}

}  // namespace

void run_deep_render(DeepEngine& engine, const DeepRenderRequest& request, PixelBuffer* target,
                     std::atomic<bool>& terminated, RenderObserver& observer) {
    // The caller's painter, or one of the run's own in the colours asked for.
    std::optional<DeepPainter> own;
    DeepPainter* painter = request.painter;
    if (painter == nullptr && request.colors != nullptr) {
        own.emplace(request.colors->scheme(), request.colors->limit(),
                    request.colouring != nullptr ? *request.colouring : Colouring{});
        painter = &*own;
    }
    run_busy(request.drawing, observer, [&] {
        const RenderObserver::Size size = observer.picture_size();
        const bool ready =
            size.width > 0 && size.height > 0 && !terminated.load() &&
            engine.prepare(
                *request.view, size.width, size.height, request.max_iterations, terminated,
                [&observer](DeepPhase phase, double fraction) { observer.phase(phase, fraction); });
        if (!ready) {
            return;
        }
        if (request.interlaced_4x4 != nullptr && request.interlaced_4x4->load()) {
            run_deep_pass(engine, PassKind::Coarse4x4, painter, target, terminated, observer);
        }
        progress(terminated, observer);
        if (request.interlaced_2x2 != nullptr && request.interlaced_2x2->load()) {
            run_deep_pass(engine, PassKind::Medium2x2, painter, target, terminated, observer);
        }
        progress(terminated, observer);
        run_deep_pass(engine, PassKind::Full, painter, target, terminated, observer);
        if (request.raise_limit) {
            raise_while_unresolved(engine, request, painter, target, terminated, observer);
        }
        if (painter != nullptr && target != nullptr && !terminated.load()) {
            painter->finish(engine, *target);
        }
        progress(terminated, observer);
    });
}

}  // namespace vortelle
