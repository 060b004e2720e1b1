// Whole renders at 1600 x 1200: the plain single-threaded loop and the engine, per view.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/palettes.h"
#include "core/render_engine.h"
#include "core/kernels.h"

namespace {

using vortelle::Extended;

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;

struct BenchView {
    const char* name;
    Extended x_min, y_min, x_max, y_max;
};

const BenchView kViews[] = {
    {"WholeSet", -2.25L, -1.25L, 0.75L, 1.25L},
    {"Boundary", -0.75L, 0.1L, -0.73L, 0.115L},
    {"Default", -4, -3, 4, 3},
};

// Tables, palette and the plain loop's iteration count of one view, made once.
struct Scene {
    std::vector<double> xs = std::vector<double>(kWidth);
    std::vector<double> ys = std::vector<double>(kHeight);
    vortelle::ColorTable colors{};
    std::int32_t limit = 0;
    double iterations = 0;

    explicit Scene(const BenchView& v) {
        vortelle::fill_coords(xs.data(), kWidth, v.x_min, v.x_max - v.x_min);
        vortelle::fill_coords(ys.data(), kHeight, v.y_min, v.y_max - v.y_min);
        vortelle::apply_color_scheme(vortelle::ColorScheme::DoubleRainbow, colors, limit);
        for (double y : ys) {
            for (double x : xs) {
                iterations += vortelle::escape_count(x, y, limit);
            }
        }
    }
    vortelle::RenderView view() const {
        return {xs.data(), ys.data(), kWidth, kHeight, limit, colors.data(), {}};
    }
};

Scene& scene(int index) {
    static std::map<int, Scene> scenes;
    return scenes.try_emplace(index, kViews[index]).first->second;
}

// Seconds per render of the plain loop and of the engine's full render, by view, for the ratios.
std::map<int, double> plain_seconds;
std::map<int, double> engine_seconds;

template <typename Render>
double time_loop(benchmark::State& state, Render&& render) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        render();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(state.iterations());
}

void report(benchmark::State& state, const Scene& s, double seconds) {
    state.counters["Mpix/s"] = kWidth * kHeight / seconds / 1e6;
    state.counters["iter/s"] = s.iterations / seconds;
}

// The plain loop: one thread, every pixel through escape_count(), the full pass only.
void BM_Plain(benchmark::State& state) {
    const int v = static_cast<int>(state.range(0));
    const Scene& s = scene(v);
    vortelle::PixelBuffer target(kWidth, kHeight);
    const std::atomic<bool> never{false};
    const double seconds = time_loop(
        state, [&] { vortelle::run_pass(vortelle::PassKind::Full, s.view(), target, never); });
    plain_seconds[v] = seconds;
    report(state, s, seconds);
}

// The window's render: 4x4 preview, then the full pass, on every core.
void engine_render(benchmark::State& state, const vortelle::EngineOptions& options,
                   bool keep_time) {
    const int v = static_cast<int>(state.range(0));
    const Scene& s = scene(v);
    vortelle::PixelBuffer target(kWidth, kHeight);
    const std::atomic<bool> never{false};
    vortelle::RenderEngine engine(options);
    const double seconds = time_loop(state, [&] {
        engine.begin(s.view());
        engine.run_pass(vortelle::PassKind::Coarse4x4, target, never);
        engine.run_pass(vortelle::PassKind::Full, target, never);
    });
    if (keep_time) {
        engine_seconds[v] = seconds;
    }
    report(state, s, seconds);
    state.counters["threads"] = engine.threads();
    if (plain_seconds.count(v)) {
        state.counters["x_plain"] = plain_seconds[v] / seconds;
    }
}

void BM_Engine(benchmark::State& state) {
    engine_render(state, {}, true);
}

// The engine's parts on their own: one thread, and no shortcuts (the x87 kernel and the threads).
void BM_EngineOneThread(benchmark::State& state) {
    engine_render(state, {1}, false);
}
void BM_EngineNoShortcuts(benchmark::State& state) {
    engine_render(state, {0, vortelle::best_kernel(), false}, false);
}

// Until the 4x4 preview is complete.
void BM_Preview4x4(benchmark::State& state) {
    const int v = static_cast<int>(state.range(0));
    const Scene& s = scene(v);
    vortelle::PixelBuffer target(kWidth, kHeight);
    const std::atomic<bool> never{false};
    vortelle::RenderEngine engine;
    const double seconds = time_loop(state, [&] {
        engine.begin(s.view());
        engine.run_pass(vortelle::PassKind::Coarse4x4, target, never);
    });
    if (engine_seconds.count(v)) {
        state.counters["of_full"] = seconds / engine_seconds[v];
    }
}

}  // namespace

// One benchmark per kind and view, named after the view; the plain loop first, so that the
// engine's ratios can use its time.
int main(int argc, char** argv) {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } kinds[] = {{"Plain", BM_Plain},
                 {"Engine", BM_Engine},
                 {"Preview4x4", BM_Preview4x4},
                 {"EngineOneThread", BM_EngineOneThread},
                 {"EngineNoShortcuts", BM_EngineNoShortcuts}};
    for (const auto& kind : kinds) {
        for (int v = 0; v < static_cast<int>(std::size(kViews)); ++v) {
            benchmark::RegisterBenchmark((std::string(kind.name) + "/" + kViews[v].name).c_str(),
                                         kind.run)
                ->Arg(v)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
