#pragma once
// Test support for the main window: a small window with a finished render, and the picture the
// current view should give, computed without the worker.

#include <QTest>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "core/classic/render_engine.h"
#include "gui/fract_form.h"
#include "gui/fract_thread.h"
#include "gui/platform/application.h"

namespace test_support {

// The view of the program's main window (there is one at a time).
inline vortelle::ViewState& view() {
    return FractForm->view();
}

// Waits until no render runs; the worker's requests are served meanwhile.
[[nodiscard]] inline bool wait_idle() {
    return QTest::qWaitFor([] { return !view().drawing; }, 30000);
}

// Creates the program's windows, shows the main window at a client size of width x height and
// waits for that render to end.
[[nodiscard]] inline std::unique_ptr<TFractForm> open_main_window(int width, int height) {
    auto form = create_application_windows();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        return nullptr;
    }
    form->SetClientWidth(width);
    form->SetClientHeight(height);
    const bool sized = QTest::qWaitFor(
        [&] { return form->ClientWidth() == width && form->ClientHeight() == height; }, 5000);
    if (!sized || !wait_idle()) {
        return nullptr;
    }
    return form;
}

// Entry i of an n-entry coordinate table over [min, max], worked out here in the stated order of
// operations rather than by the window's own table fill (which the core tests hold to golden
// values worked out with exact rationals).
inline double reference_coord(vortelle::Extended min, vortelle::Extended max, int n, int i) {
    const vortelle::Extended d = max - min;
    return static_cast<double>(((i + (n * min) / d) / n) * d);
}

// The plain escape-time count, without the engine's shortcuts (interior tests, shared rows).
inline int reference_count(double cr, double ci, int limit) {
    vortelle::Extended zr = cr, zi = ci;
    int k = 0;
    while (zr * zr + zi * zi < 4 && k < limit) {
        const vortelle::Extended nr = zr * zr - zi * zi + static_cast<vortelle::Extended>(cr);
        zi = (zr * zi) * 2 + static_cast<vortelle::Extended>(ci);
        zr = nr;
        ++k;
    }
    return k;
}

// The colour of sample (column j, row i) of the current view at width x height.
inline vortelle::TColor reference_sample(int width, int height, int j, int i) {
    const vortelle::ViewState& v = view();
    const double cr = reference_coord(v.x_min, v.x_max, width, j);
    const double ci = reference_coord(v.y_min, v.y_max, height, i);
    return v.colors[static_cast<std::size_t>(reference_count(cr, ci, v.max_iterations))];
}

// The picture of the current region, palette and limit at width x height, pixel by pixel,
// computed without the engine.
inline std::vector<vortelle::TColor> reference_picture(int width, int height) {
    std::vector<vortelle::TColor> out;
    out.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            out.push_back(reference_sample(width, height, j, i));
        }
    }
    return out;
}

inline std::vector<vortelle::TColor> bitmap_pixels() {
    return view().fractal_bitmap->pixels().snapshot();
}

// Where two pictures of the same size first differ, or -1.
inline long first_difference(const std::vector<vortelle::TColor>& a,
                             const std::vector<vortelle::TColor>& b) {
    if (a.size() != b.size()) {
        return 0;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// Counts the rows that workers render, to tell whether a render ran at all. Create it only
// while no worker runs.
// Runs `fn` after each row of samples that a render of `form` draws, on the render thread that
// drew it, for as long as the hook lives. Attach only while no render runs; the form must outlive
// the hook.
// The window's extra observer of its renders for as long as it lives.
class WindowObserver : public vortelle::RenderObserver {
  public:
    explicit WindowObserver(TFractForm& form) : form_(form) { form_.set_render_observer(this); }
    // A render still running is stopped first, so no render thread can reach a dead observer.
    ~WindowObserver() override {
        form_.stop_fractal();
        form_.set_render_observer(nullptr);
    }
    WindowObserver(const WindowObserver&) = delete;
    WindowObserver& operator=(const WindowObserver&) = delete;

  private:
    TFractForm& form_;
};

class RowHook : public WindowObserver {
  public:
    using Fn = std::function<void(std::atomic<bool>& terminated, vortelle::PassKind kind, int row)>;
    RowHook(TFractForm& form, Fn fn) : WindowObserver(form), fn_(std::move(fn)) {}

    void row_done(vortelle::PassKind kind, int row, std::atomic<bool>& terminated) override {
        fn_(terminated, kind, row);
    }

  private:
    Fn fn_;
};

// Counts the rows of samples that renders of `form` draw.
class RowCounter {
  public:
    explicit RowCounter(TFractForm& form)
        : hook_(form, [this](std::atomic<bool>&, vortelle::PassKind, int) { ++rows; }) {}
    std::atomic<int> rows{0};

  private:
    RowHook hook_;
};

// Collects the messages that would have gone to the error box.
class ErrorCollector {
  public:
    ErrorCollector() {
        vortelle::platform::set_error_sink([this](const QString& text) { messages << text; });
    }
    ~ErrorCollector() { vortelle::platform::set_error_sink({}); }
    ErrorCollector(const ErrorCollector&) = delete;
    ErrorCollector& operator=(const ErrorCollector&) = delete;

    QStringList messages;
};

}  // namespace test_support
