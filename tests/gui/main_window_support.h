#pragma once
// Test support for the main window: a small window with a finished render, and the picture the
// current view should give, computed without the worker.

#include <QTest>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "gui/platform/application.h"
#include "gui/fract_thread.h"
#include "core/render_engine.h"
#include "gui/fract_form.h"

namespace test_support {

// Waits until no render runs; the worker's requests are served meanwhile.
[[nodiscard]] inline bool wait_idle() {
    return QTest::qWaitFor([] { return !fract::drawing; }, 30000);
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
    vortelle::fill_coords(xs.data(), static_cast<unsigned>(width), fract::x_min,
                          fract::x_max - fract::x_min);
    vortelle::fill_coords(ys.data(), static_cast<unsigned>(height), fract::y_min,
                          fract::y_max - fract::y_min);
    std::vector<vortelle::TColor> out;
    out.reserve(xs.size() * ys.size());
    for (double y : ys) {
        for (double x : xs) {
            out.push_back(fract::colors[vortelle::escape_count(x, y, fract::max_iterations)]);
        }
    }
    return out;
}

inline std::vector<vortelle::TColor> bitmap_pixels() {
    return fract::fractal_bitmap->pixels().snapshot();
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
class RowCounter {
  public:
    RowCounter() {
        TFractThread::row_done_hook = [this](TFractThread&, vortelle::PassKind, int) { ++rows; };
    }
    ~RowCounter() { TFractThread::row_done_hook = nullptr; }
    RowCounter(const RowCounter&) = delete;
    RowCounter& operator=(const RowCounter&) = delete;
    std::atomic<int> rows{0};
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
