// The deep engine's parts (Google Benchmark). The whole-process goals (a benchmark location at
// 1920 x 1080, peak memory) are timed with the commands in the README; these isolate the parts.
//   ReferenceOrbit/<bits>/<shared>  the MPFR reference orbit per step at that precision (3700
//                           bits is what the 1e1086 location needs), its squarings on one thread
//                           (0), shared with two helpers (1) or as the orbit chooses (2); counter
//                           us/step of processor time, the wall time beside it. Where the shared
//                           steps take less wall time sets kParallelSquaringBits.
//   ReferenceOrbitQuadStep/<bits>  the same for the quad orbit, on one thread
//   DeepPixels/<type>       the perturbed pixels of one picture in each number type, with the
//                           quadratic tables, both kinds, the bilinear ones and none, in turn in
//                           each iteration; counters <variant>_ns/iter per iteration of a pixel's
//                           count
//   DeepDistance/<type>     the same picture with the automatic tables, with the distance
//                           estimate and without; counters with_ns/iter, without_ns/iter
//   WholeSetMillion         the batch renderer's default region (the whole set) at 1920 x 1080
//                           and 1.2 million iterations on every core, orbit and pixels; counters
//                           proven and unresolved pixels (those that reach the limit unproven)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/deep/deep_engine.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_view.h"
#include "core/deep/mp_real.h"
#include "core/deep/reference_orbit.h"

namespace {

using namespace vortelle;

// A centre inside the main cardioid with digits down to the precision, so the orbit never
// escapes and every step multiplies full-length numbers.
MpReal centre_part(const char* head, long bits) {
    std::string text = head;
    for (long k = 0; k < bits * 3 / 10; ++k) {
        text += static_cast<char>('0' + (k * 7 + 3) % 10);
    }
    MpReal v(bits);
    v.set_decimal(text);
    return v;
}

template <class T>
void orbit_steps(benchmark::State& state, long bits, Squaring squaring) {
    const MpReal cr = centre_part("-0.1", bits);
    const MpReal ci = centre_part("0.1", bits);
    constexpr std::int64_t kSteps = 20000;
    const std::atomic<bool> never{false};
    for (auto _ : state) {
        ReferenceOrbit<T> orbit;
        orbit.set_squaring(squaring);
        orbit.compute(cr, ci, kSteps, never, {});
        benchmark::DoNotOptimize(orbit.re());
    }
    state.counters["us/step"] = benchmark::Counter(
        static_cast<double>(kSteps) * 1e-6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void ReferenceOrbitStep(benchmark::State& state) {
    const long bits = state.range(0);
    const Squaring modes[] = {Squaring::OneThread, Squaring::Shared, Squaring::Automatic};
    orbit_steps<long double>(state, bits, modes[state.range(1)]);
}
BENCHMARK(ReferenceOrbitStep)
    ->ArgsProduct({{256, 1024, 3700, 8192, 16384, 32768}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

// The quad orbit that the long-double orbit of a bounded render is rounded from.
void ReferenceOrbitQuadStep(benchmark::State& state) {
    orbit_steps<Quad>(state, state.range(0), Squaring::OneThread);
}
BENCHMARK(ReferenceOrbitQuadStep)->Arg(256)->Arg(832)->Arg(3700)->Unit(benchmark::kMillisecond);

// One picture of the seahorse valley at 1e30 (every type can draw it), 96 x 54 pixels, by a
// fresh single-threaded engine with `options`: the seconds of its full pass alone (after the
// orbit and the tables), and into `work` the iterations its pixels took.
double timed_valley_pass(DeepOptions options, double* work = nullptr) {
    constexpr int kW = 96;
    constexpr int kH = 54;
    constexpr std::uint32_t kLimit = 20000;
    static const DeepView view =
        DeepView::from_centre("-0.743643887037158704752191506114774",
                              "0.131825904205311970493132056385139", "1e30", kW, kH);
    const std::atomic<bool> never{false};
    options.threads = 1;
    DeepEngine engine(options);
    engine.prepare(view, kW, kH, kLimit, never, {});
    const auto t0 = std::chrono::steady_clock::now();
    engine.run_pass(PassKind::Full, never, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (work != nullptr) {
        for (int k = 0; k < kW * kH; ++k) {
            *work += engine.counts()[k];
        }
    }
    return seconds;
}

void DeepPixels(benchmark::State& state) {
    const auto number = static_cast<DeepNumber>(state.range(0));
    double seconds[5] = {0, 0, 0, 0, 0};
    double work = 0;
    for (auto _ : state) {
        for (const SkipTables tables :
             {SkipTables::Quadratic, SkipTables::Both, SkipTables::Bilinear, SkipTables::None}) {
            DeepOptions options;
            options.number = number;
            options.tables = tables;
            seconds[static_cast<int>(tables)] +=
                timed_valley_pass(options, tables == SkipTables::Quadratic ? &work : nullptr);
        }
    }
    state.counters["quadratic_ns/iter"] =
        seconds[static_cast<int>(SkipTables::Quadratic)] * 1e9 / work;
    state.counters["both_ns/iter"] = seconds[static_cast<int>(SkipTables::Both)] * 1e9 / work;
    state.counters["bilinear_ns/iter"] =
        seconds[static_cast<int>(SkipTables::Bilinear)] * 1e9 / work;
    state.counters["plain_ns/iter"] = seconds[static_cast<int>(SkipTables::None)] * 1e9 / work;
}
BENCHMARK(DeepPixels)
    ->Arg(static_cast<int>(DeepNumber::Double))
    ->Arg(static_cast<int>(DeepNumber::LongDouble))
    ->Arg(static_cast<int>(DeepNumber::Wide))
    ->Unit(benchmark::kMillisecond);

// What carrying the derivative costs a pixel, in turns with and without it.
void DeepDistance(benchmark::State& state) {
    const auto number = static_cast<DeepNumber>(state.range(0));
    double seconds[2] = {0, 0};
    double work = 0;
    for (auto _ : state) {
        for (const bool distance : {true, false}) {
            DeepOptions options;
            options.number = number;
            options.distance = distance;
            seconds[distance ? 1 : 0] += timed_valley_pass(options, distance ? &work : nullptr);
        }
    }
    state.counters["with_ns/iter"] = seconds[1] * 1e9 / work;
    state.counters["without_ns/iter"] = seconds[0] * 1e9 / work;
}
BENCHMARK(DeepDistance)
    ->Arg(static_cast<int>(DeepNumber::Double))
    ->Arg(static_cast<int>(DeepNumber::LongDouble))
    ->Arg(static_cast<int>(DeepNumber::Wide))
    ->Unit(benchmark::kMillisecond);

// Without proofs every pixel inside runs the 1.2 million steps: about 40 s on 15 cores.
void WholeSetMillion(benchmark::State& state) {
    const DeepView view = DeepView::from_bounds({"-4", "-3", "4", "3"});
    constexpr int kW = 1920;
    constexpr int kH = 1080;
    const std::atomic<bool> never{false};
    double proven = 0;
    double unresolved = 0;
    for (auto _ : state) {
        DeepEngine engine;
        engine.prepare(view, kW, kH, 1'200'000, never, {});
        engine.run_pass(PassKind::Full, never, {});
        proven = 0;
        for (int k = 0; k < kW * kH; ++k) {
            proven += engine.interior()[k];
        }
        unresolved = static_cast<double>(engine.unresolved_pixels());
    }
    state.counters["proven"] = proven;
    state.counters["unresolved"] = unresolved;
}
BENCHMARK(WholeSetMillion)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
