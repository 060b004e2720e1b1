// What the user of the window waits for: from compute_fractal to the full picture painted on the
// window, on Qt's offscreen platform, against the time the same render's passes take on their
// own (the core's render session into a buffer of the same size, no window), interleaved in one
// run.
//
// Counters: window_ms (command to picture painted), compute_ms (the passes alone),
// ratio (window_ms / compute_ms).
//
// The user-interface thread waits in an event loop, as the program's does: a loop that polled
// would take a core from the render.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "app/startup.h"
#include "core/view/render_session.h"
#include "gui/fract_canvas.h"
#include "gui/fract_form.h"
#include "gui/fract_thread.h"

namespace {

class Sized : public vortelle::RenderObserver {
  public:
    Sized(int w, int h) : w_(w), h_(h) {}
    Size picture_size() override { return {w_, h_}; }

  private:
    int w_, h_;
};

// Ends an event loop when the window's render has drawn its last pass (the worker's closing
// steps follow at once).
class EndOfRun : public vortelle::RenderObserver {
  public:
    explicit EndOfRun(QEventLoop& loop) : loop_(loop) {}
    void busy_changed(bool busy) override {
        if (!busy) {
            QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
        }
    }

  private:
    QEventLoop& loop_;
};

// The passes of the window's default run (4x4 preview, full pass) for its view, as the worker
// runs them, into buffers kept from run to run as the window keeps its bitmap.
double compute_ms(const vortelle::ViewState& view, int w, int h, vortelle::RenderEngine& engine,
                  vortelle::PixelBuffer& target, std::vector<double>& xs, std::vector<double>& ys) {
    QElapsedTimer t;
    t.start();
    const std::atomic<bool> on{true};
    const std::atomic<bool> off{false};
    vortelle::RenderRequest r;
    r.x_min = view.x_min;
    r.x_max = view.x_max;
    r.y_min = view.y_min;
    r.y_max = view.y_max;
    r.x_coords = xs.data();
    r.x_capacity = xs.size();
    r.y_coords = ys.data();
    r.y_capacity = ys.size();
    r.max_iterations = view.max_iterations;
    r.colors = view.colors.data();
    r.interlaced_4x4 = &on;
    r.interlaced_2x2 = &off;
    std::atomic<bool> never{false};
    Sized observer(w, h);
    vortelle::run_render(engine, r, target, never, observer);
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

void Window(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    auto form = create_application_windows();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) {
        state.SkipWithError("window not exposed");
        return;
    }
    form->SetClientWidth(w);
    form->SetClientHeight(h);
    if (!QTest::qWaitFor(
            [&] { return form->picture_width() == w && form->picture_height() == h; }) ||
        !QTest::qWaitFor([&] { return !form->view().drawing; }, 60000)) {
        state.SkipWithError("the window did not take the size or did not finish its render");
        return;
    }
    std::vector<double> window, compute;
    vortelle::RenderEngine engine;
    vortelle::PixelBuffer target(w, h);
    std::vector<double> xs(static_cast<std::size_t>(w));
    std::vector<double> ys(static_cast<std::size_t>(h));
    QEventLoop loop;
    EndOfRun end_of_run(loop);
    form->set_render_observer(&end_of_run);
    // The two take turns at going first, so that neither always meets warm caches or a cooler
    // processor.
    bool compute_first = true;
    for (auto _ : state) {
        if (compute_first) {
            compute.push_back(compute_ms(form->view(), w, h, engine, target, xs, ys));
        }
        QElapsedTimer t;
        t.start();
        form->compute_fractal();
        loop.exec();
        // The run has only its closing steps left: wait for them (serving its requests), then
        // serve the last repaint request: the full picture is on the window.
        form->fract_thread()->WaitFor();
        form->canvas()->repaint();
        window.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        state.SetIterationTime(window.back() / 1e3);
        if (!compute_first) {
            compute.push_back(compute_ms(form->view(), w, h, engine, target, xs, ys));
        }
        compute_first = !compute_first;
    }
    form->set_render_observer(nullptr);
    std::sort(window.begin(), window.end());
    std::sort(compute.begin(), compute.end());
    const double wm = window[window.size() / 2];
    const double cm = compute[compute.size() / 2];
    state.counters["window_ms"] = wm;
    state.counters["compute_ms"] = cm;
    state.counters["ratio"] = wm / cm;
}

}  // namespace

BENCHMARK(Window)
    ->Args({640, 480})
    ->Args({1600, 1200})
    ->Args({3840, 2160})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(15);
