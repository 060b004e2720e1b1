// What the user waits for: whole renders at 1600 x 1200 from cold buffers, the plain
// single-threaded loop timed in the same run as the engine, and the row kernels on their own.
//
// Each benchmark times its contenders alternately inside every iteration (the one that goes first
// changes from iteration to iteration), so a ratio compares runs made under the same load of a
// shared machine. The reported time is the engine's full render (Render, Engine) or the best
// kernel's (KernelRows); the others are counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/classic/render_engine.h"
#include "core/classic/row_kernels.h"
#include "core/colour/palettes.h"

namespace {

using vortelle::Extended;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr auto kScheme = vortelle::ColorScheme::DoubleRainbow;

struct BenchView {
    const char* name;
    Extended x_min, y_min, x_max, y_max;
};

// WholeSet and Default are symmetric about the real axis (the engine computes half their rows)
// and Default is mostly far outside the set; they flatter. Boundary and Spiral lie off the axis on
// the edge of the set, where a user's ordinary zoom ends up.
const BenchView kViews[] = {
    {"WholeSet", -2.25L, -1.25L, 0.75L, 1.25L},
    {"Boundary", -0.75L, 0.1L, -0.73L, 0.115L},
    {"Default", -4, -3, 4, 3},
    // A spiral of the seahorse valley, 1/5000 of the default width: no mirrored rows, long
    // escapes next to the interior.
    {"Spiral", -0.7438L, 0.13155L, -0.7422L, 0.13275L},
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Everything a render needs, made from nothing, as the window and the batch renderer do; the
// caller's clock runs while it is made.
struct ColdRender {
    std::vector<double> xs = std::vector<double>(kWidth);
    std::vector<double> ys = std::vector<double>(kHeight);
    vortelle::ColorTable colors{};
    std::int32_t limit = 0;
    vortelle::PixelBuffer target{kWidth, kHeight};

    explicit ColdRender(const BenchView& v) {
        vortelle::fill_coords(xs.data(), kWidth, v.x_min, v.x_max - v.x_min);
        vortelle::fill_coords(ys.data(), kHeight, v.y_min, v.y_max - v.y_min);
        vortelle::apply_color_scheme(kScheme, colors, limit);
    }
    vortelle::RenderView view() const {
        return {xs.data(), ys.data(), kWidth, kHeight, limit, colors.data(), {}};
    }
};

const std::atomic<bool> kNever{false};

double time_plain(const BenchView& v) {
    const auto start = Clock::now();
    ColdRender r(v);
    vortelle::run_pass(vortelle::PassKind::Full, r.view(), r.target, kNever);
    const double seconds = seconds_since(start);
    benchmark::DoNotOptimize(r.target.pixel(kWidth / 2, kHeight / 2));
    return seconds;
}

// The window's render: the 4x4 preview, then (unless only the preview is wanted) the full pass.
double time_engine(const BenchView& v, const vortelle::EngineOptions& options,
                   bool preview_only = false) {
    const auto start = Clock::now();
    ColdRender r(v);
    vortelle::RenderEngine engine(options);
    engine.begin(r.view());
    engine.run_pass(vortelle::PassKind::Coarse4x4, r.target, kNever);
    if (!preview_only) {
        engine.run_pass(vortelle::PassKind::Full, r.target, kNever);
    }
    const double seconds = seconds_since(start);
    benchmark::DoNotOptimize(r.target.pixel(kWidth / 2, kHeight / 2));
    return seconds;
}

// The sum of every pixel's escape count: the plain loop's iterations, the work that iter/s
// counters divide by.
double total_iterations(int view) {
    static std::map<int, double> totals;
    const auto found = totals.find(view);
    if (found != totals.end()) {
        return found->second;
    }
    ColdRender r(kViews[view]);
    std::vector<std::uint16_t> counts(kWidth);
    double sum = 0;
    for (const double ci : r.ys) {
        vortelle::escape_counts(vortelle::best_kernel(), r.xs.data(), kWidth, ci, r.limit,
                                counts.data());
        for (const std::uint16_t k : counts) {
            sum += k;
        }
    }
    return totals[view] = sum;
}

// Times each contender once per benchmark iteration, starting with a different one each time,
// and keeps the totals. The first contender's time is the benchmark's reported time.
class Contest {
  public:
    explicit Contest(std::vector<std::pair<std::string, std::function<double()>>> contenders)
        : contenders_(std::move(contenders)), totals_(contenders_.size(), 0.0) {}

    void run(benchmark::State& state) {
        // Kept across runs, so that repetitions of a one-iteration benchmark take turns too.
        static std::size_t turn = 0;
        for (auto _ : state) {
            double first = 0;
            for (std::size_t n = 0; n < contenders_.size(); ++n) {
                const std::size_t c = (turn + n) % contenders_.size();
                const double seconds = contenders_[c].second();
                totals_[c] += seconds;
                if (c == 0) {
                    first = seconds;
                }
            }
            state.SetIterationTime(first);
            ++turn;
        }
        for (std::size_t c = 0; c < contenders_.size(); ++c) {
            state.counters[contenders_[c].first + "_ms"] = 1e3 * mean(c, state);
        }
    }

    double mean(std::size_t c, const benchmark::State& state) const {
        return totals_[c] / static_cast<double>(state.iterations());
    }
    // How many times faster contender `c` is than contender `than`, over the whole run.
    double speedup(std::size_t c, std::size_t than) const { return totals_[than] / totals_[c]; }

  private:
    std::vector<std::pair<std::string, std::function<double()>>> contenders_;
    std::vector<double> totals_;
};

// The engine's render against the plain loop. x_plain: plain time / engine time.
void BM_Render(benchmark::State& state) {
    const int v = static_cast<int>(state.range(0));
    const BenchView& view = kViews[v];
    const double iterations = total_iterations(v);
    Contest contest({{"engine", [&] { return time_engine(view, {}); }},
                     {"plain", [&] { return time_plain(view); }}});
    contest.run(state);
    state.counters["x_plain"] = contest.speedup(0, 1);
    state.counters["Mpix/s"] = kWidth * kHeight / contest.mean(0, state) / 1e6;
    state.counters["plain_ns/iter"] = 1e9 * contest.mean(1, state) / iterations;
    state.counters["threads"] = vortelle::RenderEngine().threads();
}

// The engine's parts against the whole engine: the preview alone, one thread, no shortcuts, and
// the two-lane kernel in place of the best one. of_full: preview time / full render time;
// x_<part>: that variant's time / the full engine's.
void BM_Engine(benchmark::State& state) {
    const int v = static_cast<int>(state.range(0));
    const BenchView& view = kViews[v];
    const vortelle::KernelKind best = vortelle::best_kernel();
    Contest contest({
        {"engine", [&] { return time_engine(view, {}); }},
        {"preview4x4", [&] { return time_engine(view, {}, true); }},
        {"one_thread", [&] { return time_engine(view, {1}); }},
        {"no_shortcuts",
         [&] {
             return time_engine(view, {0, best, false});
         }},
        {"pair_kernel",
         [&] {
             return time_engine(view, {0, vortelle::KernelKind::X87Pair});
         }},
    });
    contest.run(state);
    state.counters["of_full"] = 1 / contest.speedup(1, 0);
    state.counters["x_one_thread"] = contest.speedup(0, 2);
    state.counters["x_no_shortcuts"] = contest.speedup(0, 3);
    state.counters["x_pair_kernel"] = contest.speedup(0, 4);
}

// Core cycles per second, from a chain of dependent integer adds (one cycle each on every
// x86-64 core): the virtual machine reads no hardware counters, and the time-stamp counter
// runs at its own rate. The fastest of a few tries, so that a preempted one does not count;
// measured again for each benchmark run, since the clock of a shared machine wanders.
double core_hz() {
#if defined(__x86_64__) && defined(__GNUC__)
    constexpr long kLoops = 20'000'000;
    constexpr int kAddsPerLoop = 10;
    double best = 1e9;
    for (int attempt = 0; attempt < 5; ++attempt) {
        long n = kLoops;
        long x = 1;
        const auto start = Clock::now();
        asm volatile(
            "1:\n\t"
            "add %[x], %[x]\n\tadd %[x], %[x]\n\tadd %[x], %[x]\n\tadd %[x], %[x]\n\t"
            "add %[x], %[x]\n\tadd %[x], %[x]\n\tadd %[x], %[x]\n\tadd %[x], %[x]\n\t"
            "add %[x], %[x]\n\tadd %[x], %[x]\n\t"
            "dec %[n]\n\t"
            "jnz 1b\n\t"
            : [x] "+r"(x), [n] "+r"(n)
            :
            : "cc");
        best = std::min(best, seconds_since(start));
    }
    return static_cast<double>(kLoops) * kAddsPerLoop / best;
#else
    return 0;
#endif
}

// The rows of a view as the engine hands them to a kernel (every 16th row, less the samples the
// interior test settles), with their iteration count.
struct KernelRows {
    std::vector<std::vector<double>> rows;
    std::vector<double> ci;
    std::int32_t limit = 0;
    double iterations = 0;

    explicit KernelRows(const BenchView& v) {
        ColdRender r(v);
        limit = r.limit;
        for (int i = 0; i < kHeight; i += 16) {
            std::vector<double> row;
            for (const double x : r.xs) {
                if (!vortelle::in_cardioid_or_bulb(x, r.ys[i])) {
                    row.push_back(x);
                    iterations += vortelle::escape_count(x, r.ys[i], limit);
                }
            }
            rows.push_back(std::move(row));
            ci.push_back(r.ys[i]);
        }
    }
};

double time_kernel(const KernelRows& k, vortelle::KernelKind kind) {
    std::vector<std::uint16_t> out(kWidth);
    const auto start = Clock::now();
    for (std::size_t i = 0; i < k.rows.size(); ++i) {
        vortelle::escape_counts(kind, k.rows[i].data(), static_cast<int>(k.rows[i].size()), k.ci[i],
                                k.limit, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    return seconds_since(start);
}

double time_plain_rows(const KernelRows& k) {
    const auto start = Clock::now();
    for (std::size_t i = 0; i < k.rows.size(); ++i) {
        for (const double x : k.rows[i]) {
            benchmark::DoNotOptimize(vortelle::escape_count(x, k.ci[i], k.limit));
        }
    }
    return seconds_since(start);
}

// The kernels on one thread over the same rows, with escape_count()'s plain loop. Per kernel:
// <kernel>_ns/iter and <kernel>_cyc/iter (nanoseconds and core cycles per iteration of one
// sample), and triple_vs_pair: two-lane time / three-lane time.
void BM_KernelRows(benchmark::State& state) {
    const int v = static_cast<int>(state.range(0));
    const KernelRows rows(kViews[v]);
    vortelle::ensure_x87_extended_precision();
    using vortelle::KernelKind;
    const KernelKind best = vortelle::best_kernel();
    std::vector<std::pair<std::string, std::function<double()>>> contenders = {
        {vortelle::kernel_name(best), [&] { return time_kernel(rows, best); }}};
    std::vector<KernelKind> kinds = {best};
    for (const KernelKind kind : vortelle::kKernelKinds) {
        if (kind != best && vortelle::kernel_available(kind)) {
            contenders.push_back(
                {vortelle::kernel_name(kind), [&rows, kind] { return time_kernel(rows, kind); }});
            kinds.push_back(kind);
        }
    }
    contenders.push_back({"plain", [&] { return time_plain_rows(rows); }});
    Contest contest(contenders);
    contest.run(state);
    const double hz = core_hz();
    for (std::size_t c = 0; c < contenders.size(); ++c) {
        const double ns = 1e9 * contest.mean(c, state) / rows.iterations;
        state.counters[contenders[c].first + "_ns/iter"] = ns;
        state.counters[contenders[c].first + "_cyc/iter"] = ns * hz / 1e9;
    }
    const auto pair = std::find(kinds.begin(), kinds.end(), KernelKind::X87Pair);
    const auto triple = std::find(kinds.begin(), kinds.end(), KernelKind::X87Triple);
    if (pair != kinds.end() && triple != kinds.end()) {
        state.counters["triple_vs_pair"] =
            contest.speedup(triple - kinds.begin(), pair - kinds.begin());
    }
    state.counters["core_GHz"] = hz / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        void (*run)(benchmark::State&);
    } kinds[] = {{"Render", BM_Render}, {"Engine", BM_Engine}, {"KernelRows", BM_KernelRows}};
    for (const auto& kind : kinds) {
        for (int v = 0; v < static_cast<int>(std::size(kViews)); ++v) {
            benchmark::RegisterBenchmark((std::string(kind.name) + "/" + kViews[v].name).c_str(),
                                         kind.run)
                ->Arg(v)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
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
