#pragma once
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
#include <vector>

#include "core/deep_number.h"
#include "core/deep_view.h"
#include "core/render_engine.h"
#include "core/row_pool.h"

namespace vortelle {

enum class DeepPhase { ReferenceOrbit, Tables, Pixels };

// Which tables skip runs of steps. The quadratic ones reach about sqrt(epsilon) of |Z| where the
// bilinear ones stop at epsilon of it; with Both a pixel takes the longer of the two runs.
// Automatic (measured at the benchmark locations): in double a quadratic step costs little
// more than a bilinear one, so the quadratic tables alone; in x87 long double and the wide type
// it costs several times more, so both.
enum class SkipTables { Automatic, None, Bilinear, Quadratic, Both };

// The bilinear tables' accuracy: a skip is taken only while the squares it leaves out stay below
// this fraction of the terms it keeps (measured against direct MPFR counts; see the deep benchmark).
inline constexpr double kDefaultBlaEpsilon = 0x1p-50;
// The same for the quadratic tables' dropped cubes, by number type. Measured with 400 samples
// at each benchmark location: in double 2^-40 still gave all 400 samples right at 1e14 and 1e50
// (samples only: a full 160x90 picture at 1e50 has 21 pixels off at 2^-42), and
// 2^-42 cuts the time at 1e50 by a third against 2^-50; in long double 2^-42 already loses two
// counts at 5e227, whose pixels need every bit of the type, so the others keep 2^-50.
inline constexpr double kQuadraticEpsilonDouble = 0x1p-42;
// The quad tables that recount uncertain long-double pixels: their dropped terms must stay near
// quad's own rounding. At 5e227 the two pixels that long double loses came out wrong again with
// 2^-50 and right with 2^-80.
inline constexpr double kQuadEpsilon = 0x1p-80;
// A long-double count is uncertain, and counted again in quad precision, where the bound of its
// rounding error reaches this fraction of |z| (see perturbed_count()).
inline constexpr double kDefaultUncertainAt = 0.125;
// Keeping that bound costs about a third more per long-double pixel, and the first recount
// builds the quad tables. By default it is kept from this iteration limit on, where long double
// measurably loses counts: at 5e227 with 1.2 million iterations 2 of 400 samples were off by
// hundreds. Below it the loss is rare enough not to pay for: at 1e1086 with 600,100, 3 pixels of
// 518,400 (by up to 137), against a third more time on a 15 s render.
inline constexpr std::uint32_t kRecountFromIterations = 1'000'000;

// Whether long-double pixels keep the bound of their rounding and uncertain ones are counted
// again in quad precision.
enum class Recount { Automatic, Always, Never };

struct DeepOptions {
    unsigned threads = 0;  // 0: one per core
    double bla_epsilon = kDefaultBlaEpsilon;
    // Unset: kQuadraticEpsilonDouble in double, bla_epsilon in the other types.
    std::optional<double> quadratic_epsilon;
    SkipTables tables = SkipTables::Automatic;
    Recount recount = Recount::Automatic;
    // Negative: every long-double pixel is counted again (tests); infinite: none is.
    double uncertain_at = kDefaultUncertainAt;
    // Forces a number type where it can represent the view (tests across the switch points).
    std::optional<DeepNumber> number;
};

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

    // One pass over the sample rows of `kind`, shared over the threads; `terminated` is polled
    // before each row. row_done(i) runs on the thread that counted sample row i.
    void run_pass(PassKind kind, const std::atomic<bool>& terminated,
                  const std::function<void(int row)>& row_done);

    // Counts of the run, row-major W x H; kNotCounted where no pass has reached yet.
    static constexpr std::uint32_t kNotCounted = 0xFFFFFFFFu;
    const std::uint32_t* counts() const noexcept { return counts_.data(); }
    const float* smooth() const noexcept { return smooth_.data(); }
    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }
    DeepNumber number() const noexcept { return number_; }
    std::int64_t reference_length() const noexcept;
    // MPFR steps of the reference orbit iterated since the number type last changed: a view at
    // the centre of the last adds only the steps its limit needs beyond those.
    std::int64_t orbit_steps_iterated() const noexcept;
    int table_levels() const noexcept;
    // Long-double pixels counted again in quad precision in this view's runs so far.
    std::int64_t recounted_pixels() const noexcept;
    unsigned threads() const noexcept { return pool_.threads(); }

    // The bytes a render of that view needs beyond its picture: the orbit, the tables and the
    // counts, for the memory guard before any work.
    static std::uint64_t bytes_for(int width, int height, std::uint32_t max_iterations,
                                   std::int64_t spacing_exponent);

  private:
    struct Typed;
    template <class T>
    struct TypedImpl;

    DeepOptions options_;
    RowPool pool_;
    std::unique_ptr<Typed> typed_;
    DeepNumber number_ = DeepNumber::Double;
    int width_ = 0;
    int height_ = 0;
    std::uint32_t max_iterations_ = 0;
    std::vector<std::uint32_t> counts_;
    std::vector<float> smooth_;
};

}  // namespace vortelle
