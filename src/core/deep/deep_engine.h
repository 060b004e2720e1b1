#pragma once
// core/deep: the deep engine, its number types, reference orbit, skip tables and direct MPFR
// counts.
//
// The deep engine: views below the reach of doubles and iteration limits in the millions. One
// reference orbit in MPFR at the view's centre, skip tables over it, and every pixel
// perturbed against it in the number type its depth needs (double, x87 long double or a wide
// exponent), on every core. The passes are the classic engine's: samples at the pass geometry,
// each counted once per run however many passes reach it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/classic/render_engine.h"
#include "core/colour/pixel_values.h"
#include "core/common/row_pool.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"

namespace vortelle {

enum class DeepPhase { ReferenceOrbit, Tables, Pixels };

// Which tables skip runs of steps. The quadratic ones reach about sqrt(epsilon) of |Z| where the
// bilinear ones stop at epsilon of it; with Both a pixel takes the longer of the two runs.
// Automatic (measured at the benchmark locations): in double a quadratic step costs little
// more than a bilinear one, so the quadratic tables alone; in x87 long double and the wide type
// it costs several times more, so both.
enum class SkipTables { Automatic, None, Bilinear, Quadratic, Both };

// Whether pixels keep the bound of their rounding and uncertain ones are counted again in a
// wider type: double ones in long double and then quad, long-double ones in quad. Automatic:
// long double from kRecountFromIterations on, double never (its cascade costs several times the
// render); Always: both, at any limit, which makes every count exact.
enum class Recount { Automatic, Always, Never };

// Steps that skip-table entries took in place of plain steps, and the skips that took them: each
// skip saves its steps but one.
struct DeepSkips {
    std::int64_t steps = 0;
    std::int64_t skips = 0;
};

struct DeepOptions {
    unsigned threads = 0;  // 0: one per core
    double bla_epsilon = kDefaultBlaEpsilon;
    // Unset: kQuadraticEpsilonDouble in double, bla_epsilon in the other types.
    std::optional<double> quadratic_epsilon;
    SkipTables tables = SkipTables::Automatic;
    Recount recount = Recount::Automatic;
    // Negative: every pixel that keeps a bound is counted again (tests). Whatever its value, a
    // count the bound cannot vouch for (see Vouch in rounding_bound.h) is counted again in
    // double, and under Recount::Always in long double.
    double uncertain_at = kDefaultUncertainAt;
    // Forces a number type where it can represent the view (tests across the switch points).
    std::optional<DeepNumber> number;
    // The distance estimate. Carrying the derivative (with the smooth count and phase, which cost
    // little) made whole renders at the benchmark locations (640 x 360, 6 threads, interleaved
    // medians on a shared machine) 5 to 28 % slower, the most at 5e227 (long double, where the
    // derivative shares the x87 registers with d); in the wide type, c = i at 1e6000 with 50,000
    // iterations, 35 %. Off, values() has no de_x and de_y; the counts are the same either way.
    bool distance = true;
    // Whether the reference orbit stops at its period (see ReferenceOrbit::compute). Unset: where
    // the orbit would cost enough for that to pay (kPeriodStopWork); forced on, everywhere.
    std::optional<bool> period_stop;
    // Stops the pixels proven never to escape (interior_proof.h) at once; off, every pixel that
    // does not escape runs to the limit (comparisons).
    bool interior = true;
};

class OrbitFile;

class DeepEngine {
  public:
    explicit DeepEngine(const DeepOptions& options = {});
    ~DeepEngine();
    DeepEngine(const DeepEngine&) = delete;
    DeepEngine& operator=(const DeepEngine&) = delete;

    using PhaseReport = std::function<void(DeepPhase phase, double fraction)>;

    // The reference orbit and the tables for the view at width x height. Returns false when
    // `terminated` stopped it first.
    bool prepare(const DeepView& view, int width, int height, std::uint32_t max_iterations,
                 const std::atomic<bool>& terminated, const PhaseReport& report);

    // An orbit computed once for many views at one centre (the keyframes of a zoom): each later
    // prepare() whose number types and limit it holds takes its reference orbit from there, at
    // its centre and precision, instead of iterating one of its own; the skip tables stay the
    // view's. Null: every view computes its own again.
    void use_orbit(std::shared_ptr<const OrbitFile> orbit);
    // The number types (OrbitType bits, orbit_file.h) of the reference orbit that a view in
    // `number` counted to that limit follows.
    static std::uint32_t orbit_types(DeepNumber number, std::uint32_t max_iterations,
                                     const DeepOptions& options);

    // After a pass, the same picture at a higher limit: the pixels that escaped and those proven
    // interior keep their counts (the latter the new limit's), the ones that reached the old
    // limit without a proof are counted again by the next pass, along a reference orbit that goes
    // on from where it ended. The pixels stay where prepare() placed them, but for a picture on
    // the classic tables' places at a limit they no longer serve: then all are counted again on
    // the exact grid, as a render at that limit counts them. Returns false when
    // `terminated` stopped it, or for a limit not above the present one.
    bool raise_limit(std::uint32_t max_iterations, const std::atomic<bool>& terminated,
                     const PhaseReport& report);

    // One pass over the sample rows of `kind`, shared over the threads; `terminated` is polled
    // before each piece of a row. row_done(i) runs on the thread that counted the last piece of
    // sample row i.
    void run_pass(PassKind kind, const std::atomic<bool>& terminated,
                  const std::function<void(int row)>& row_done);

    // Counts of the run, row-major W x H; kNotCounted where no pass has reached yet.
    static constexpr std::uint32_t kNotCounted = 0xFFFFFFFFu;
    const std::uint32_t* counts() const noexcept { return counts_.data(); }
    const float* smooth() const noexcept { return smooth_.data(); }
    // Everything the run keeps of each pixel, for the colourings and the raw-channel files. Of an
    // escaped pixel: the smooth count taken at |z| = kSmoothRadius (see perturbed_count() for how
    // it relates to the count), arg(z) there as a fraction of a turn, and the distance estimate
    // |z| ln|z| / |dz/dc| as a vector toward the set, in columns (x) and rows (y, as the rows
    // run). Zero where a pixel has no estimate (not escaped, or on the boundary as far as the
    // number type tells).
    PixelValues values() const noexcept;
    // Nonzero where the pixel is proven never to escape, row-major W x H.
    const std::uint8_t* interior() const noexcept { return interior_.data(); }
    // Pixels counted so far that reached the limit without a proof that they never escape:
    // those a higher limit could still change.
    std::int64_t unresolved_pixels() const noexcept;
    int width() const noexcept { return width_; }
    std::uint32_t max_iterations() const noexcept { return max_iterations_; }
    int height() const noexcept { return height_; }
    DeepNumber number() const noexcept { return number_; }
    std::int64_t reference_length() const noexcept;
    // MPFR steps of the reference orbit iterated since the number type last changed: a view at
    // the centre of the last adds only the steps its limit needs beyond those.
    std::int64_t orbit_steps_iterated() const noexcept;
    int table_levels() const noexcept;
    // Pixels counted again in quad precision in this view's runs so far (long-double ones, and
    // double ones that long double could not vouch for either).
    std::int64_t recounted_pixels() const noexcept;
    // Pixels that quad could not vouch for either, counted directly in MPFR in this view's runs
    // so far (Recount::Always only).
    std::int64_t counted_directly() const noexcept;
    // Double pixels counted again in long double in this view's runs so far.
    std::int64_t recounted_long_double_pixels() const noexcept;
    // What the skip tables took in this view's runs so far, the recounts' included.
    DeepSkips skipped() const noexcept;
    unsigned threads() const noexcept { return pool_.threads(); }
    const DeepOptions& options() const noexcept { return options_; }

    // The bytes a render of that view needs beyond its picture: the orbit, the tables and the
    // counts, with the recounts' orbits and tables where `options` keep the pixels' bound, for
    // the memory guard before any work.
    static std::uint64_t bytes_for(int width, int height, std::uint32_t max_iterations,
                                   std::int64_t spacing_exponent, const DeepOptions& options = {});
    // The refusal (see memory_shortfall) when a render of `view` at width x height with `options`
    // needs more than the process may take: bytes_for() and `extra` bytes of the caller's own.
    // `what` names the render in the message. None when it fits or the picture is empty.
    static std::optional<std::string> memory_refusal(const std::string& what, const DeepView& view,
                                                     int width, int height,
                                                     std::uint32_t max_iterations,
                                                     std::uint64_t extra = 0,
                                                     const DeepOptions& options = {});

    // Frees what a finished (or stopped) render no longer needs: the skip tables, which every
    // prepare builds anew, and an orbit rounded from a wider one; the orbit that a later view at
    // the same centre goes on from stays, and so do the counts. Then hands the freed heap back
    // to the system. Only while no pass runs.
    void release_tables();

  private:
    struct RowValues;
    struct Typed;
    template <class T>
    struct TypedImpl;

    DeepOptions options_;
    RowPool pool_;
    std::unique_ptr<Typed> typed_;
    std::shared_ptr<const OrbitFile> shared_orbit_;
    DeepNumber number_ = DeepNumber::Double;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t max_iterations_ = 0;
    DeepView view_;  // of the latest prepare()
    PixelGrid grid_;
    std::vector<std::uint32_t> counts_;
    std::vector<float> smooth_;
    std::vector<float> phase_;
    std::vector<float> de_x_;
    std::vector<float> de_y_;
    float rows_per_column_ = 1;  // the column spacing over the row spacing
    std::vector<std::uint8_t> interior_;
};

}  // namespace vortelle
