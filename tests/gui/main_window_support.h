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
#include "core/render_engine.h"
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

// The picture of the current region, palette and limit at width x height, pixel by pixel.
inline std::vector<vortelle::TColor> reference_picture(int width, int height) {
    std::vector<double> xs(static_cast<std::size_t>(width));
    std::vector<double> ys(static_cast<std::size_t>(height));
    vortelle::fill_coords(xs.data(), static_cast<unsigned>(width), view().x_min,
                          view().x_max - view().x_min);
    vortelle::fill_coords(ys.data(), static_cast<unsigned>(height), view().y_min,
                          view().y_max - view().y_min);
    std::vector<vortelle::TColor> out;
    out.reserve(xs.size() * ys.size());
    for (double y : ys) {
        for (double x : xs) {
            out.push_back(view().colors[vortelle::escape_count(x, y, view().max_iterations)]);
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
