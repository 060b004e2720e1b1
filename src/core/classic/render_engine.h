#pragma once
// core/classic: the classic engine, exact in x87 extended over double coordinate tables.
//
// The render engine: coordinate tables, the three passes and the multi-core engine. The count
// itself, escape_count(), is in escape_count.h; the FPU state every render thread needs, in
// fpu_control.h. Toolkit-free, so the window's worker and the batch renderer draw the same pixels.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/classic/escape_count.h"
#include "core/classic/fpu_control.h"
#include "core/classic/row_kernels.h"
#include "core/colour/palettes.h"
#include "core/colour/pixel_buffer.h"
#include "core/common/row_pool.h"

namespace vortelle {

// The window's tables bound its picture.
inline constexpr int kMaxColumns = 1600;
inline constexpr int kMaxRows = 1200;

// Rounds an extended value to the nearest double the way the FPU store does, without relying on
// an out-of-range conversion (beyond the range of doubles the result is an infinity).
double to_double_nearest(Extended v) noexcept;

// table[i] = ((i + (n * min) / delta) / n) * delta for i = 0 .. n-1, every step in extended and
// in exactly this order; only the store narrows to double. Mathematically min + i*delta/n, but
// the order fixes the last bits.
void fill_coords(double* table, unsigned n, Extended min, Extended delta) noexcept;

enum class PassKind { Coarse4x4, Medium2x2, Full };

// Samples at first, first+step, ... in both directions; each paints the block of `block` pixels
// square starting `offset` before it.
struct PassGeometry {
    int first;
    int step;
    int offset;
    int block;
};

constexpr PassGeometry pass_geometry(PassKind kind) {
    switch (kind) {
        case PassKind::Coarse4x4:
            return {1, 4, 1, 4};
        case PassKind::Medium2x2:
            return {0, 2, 0, 2};
        case PassKind::Full:
            break;
    }
    return {0, 1, 0, 1};
}

// What one run draws: the tables (already filled), the size W x H of the run, the palette.
struct RenderView {
    const double* x_coords = nullptr;
    const double* y_coords = nullptr;
    int width = 0;
    int height = 0;
    int max_iterations = 0;
    const TColor* colors = nullptr;
    // For tests: called after each row of samples has been painted, with the sample row.
    std::function<void(int row)> row_done;
};

// Runs one pass over rows of samples in rising order. `terminated` is polled before every row;
// a row once begun is finished. Pixels outside the target are not drawn. The plain loop: one
// thread, every sample through escape_count().
void run_pass(PassKind kind, const RenderView& view, PixelBuffer& target,
              const std::atomic<bool>& terminated);

// True only where c lies inside the main cardioid or the period-2 bulb by a margin: the
// attracting cycle's multiplier has modulus at most 1 - 2^-20. Such a point never escapes, and
// escape_count() reaches the limit there for every limit up to the palette's last index (points
// even up to 2^-16 *outside* the boundary do not escape within 305 steps, so the margin dwarfs
// any rounding of the test itself; the tests check this along both boundaries).
bool in_cardioid_or_bulb(double cr, double ci) noexcept;

// rep[i] = the first row whose imaginary part has row i's bits up to the sign: such rows have
// equal counts in every column, and the engine counts them once.
std::vector<int> rows_of_equal_counts(const double* y_coords, int n);

struct EngineOptions {
    unsigned threads = 0;  // 0: one per core
    KernelKind kernel = best_kernel();
    // Interior test, early escape, mirror rows, equal columns and the reuse of counts from
    // earlier passes of the run. Each keeps every count equal to escape_count()'s; off for
    // comparisons only.
    bool shortcuts = true;
};

// A target for the full pass that takes each row as counts rather than pixels: a picture kept in
// another format than PixelBuffer's (a file's rows, say) is painted straight from them.
class CountRowSink {
  public:
    virtual ~CountRowSink() = default;
    // Row y of the run is done: pixel x = 0 .. width - 1 has the count counts[columns[x]]. Called
    // once per row, from whichever render thread counted it; rows of one call of run_full_pass
    // never overlap, so each may be written without a lock.
    virtual void row_done(int y, const std::uint16_t* counts, const int* columns) = 0;
};

// The multi-core engine. One run: begin(), then the passes in any order. Every pixel it paints
// has the colour the plain run_pass() gives it; only the work is shared out and cut down:
//   - the rows of a pass are taken in rising order by a pool of threads, each of which polls
//     the termination request before every row; threads join a pass only as its rows' measured
//     cost pays for them, so a light view is not slowed by waking every core;
//   - a sample already counted by an earlier pass of the run is not counted again;
//   - rows whose imaginary parts are equal up to the sign bit (bit for bit, checked at run
//     time) are counted once, since every step of the iteration commutes with conjugation, and
//     columns with equal real parts likewise;
//   - the interior test above gives the limit without iterating, and a sample far enough
//     outside the circle of radius 2 gets 0 without the kernel.
class RenderEngine {
  public:
    explicit RenderEngine(const EngineOptions& options = {});
    RenderEngine(const RenderEngine&) = delete;
    RenderEngine& operator=(const RenderEngine&) = delete;

    unsigned threads() const noexcept { return pool_.threads(); }
    // The pool's workers started so far: they join as the work asks for them and then stay.
    unsigned started_workers() { return pool_.started_workers(); }
    // The system started fewer threads than the engine asked for; an engine kept from run to
    // run is worth making again once it may get them.
    bool short_of_threads() const noexcept { return pool_.threads() < requested_threads_; }
    const EngineOptions& options() const noexcept { return options_; }

    // Starts a run over the view (its tables filled already; they must not change until the
    // run's last pass). Counts of an earlier run are forgotten. A limit outside the palette
    // raises RangeError.
    void begin(const RenderView& view);
    // Starts a new run over other rows of the same columns: the view of begin() with y_coords and
    // height replaced. The columns are not looked at again, so a picture drawn in bands of rows
    // pays for them once. The x table must still hold what it held at begin().
    void begin_rows(const double* y_coords, int height);
    // Leaves out of the passes that follow (until the next begin or begin_rows) every row i of
    // the run with skip[i] set: they are neither counted nor painted nor handed to a sink. The
    // mask must stay valid that long; null leaves out nothing.
    void skip_rows(const char* skip) noexcept { skip_ = skip; }
    // Replaces the run's row hook; it may be called from any render thread.
    void set_row_done(std::function<void(int row)> hook) { view_.row_done = std::move(hook); }

    // One pass of the run. `terminated` is polled by each thread before each row of samples; a
    // row once begun is finished and painted. Returns when every thread has stopped.
    void run_pass(PassKind kind, PixelBuffer& target, const std::atomic<bool>& terminated);
    // The full pass, every row handed to `sink` instead of painted. The row hook is not called.
    void run_full_pass(CountRowSink& sink, const std::atomic<bool>& terminated);
    // Calls body(i) for i = 0 .. count - 1 on the engine's threads: other work of the run's
    // rows (a viewer's copy of them), between passes and from the thread that runs them.
    void share_rows(int count, const std::function<void(int)>& body);

  private:
    struct Scratch {
        std::vector<double> cr;
        std::vector<int> column;
        std::vector<std::uint16_t> counts;
        std::vector<std::uint16_t> row;  // a row's counts when nothing is kept between rows
    };
    struct PassPlan {
        PassGeometry geometry;
        std::vector<int> columns;       // the pass's sample columns
        std::vector<int> distinct;      // the distinct representative columns among them
        std::vector<int> unit_row;      // representative row of each unit of work
        std::vector<int> member_begin;  // unit u paints rows members[member_begin[u] .. [u+1])
        std::vector<int> members;
    };

    void begin_rows_of_view();
    void plan_pass(PassKind kind);
    // Paints into exactly one of target and sink.
    void render_unit(int unit, unsigned thread, PixelBuffer* target, CountRowSink* sink);
    void run_plan(PixelBuffer* target, CountRowSink* sink, const std::atomic<bool>& terminated);

    EngineOptions options_;
    unsigned requested_threads_;
    RowPool pool_;
    RenderView view_;
    std::vector<int> row_rep_;  // first row with the same |y| bits
    std::vector<int> col_rep_;  // first column with the same x bits
    // By representative row and column. Left uninitialised: each row is filled by the thread
    // that first uses it in a run, so its pages are first touched there too.
    std::unique_ptr<std::uint16_t[]> counts_;
    std::size_t counts_capacity_ = 0;
    std::vector<std::uint32_t> row_stamp_;  // the run that last cleared each row of counts_
    std::uint32_t run_stamp_ = 0;
    std::vector<Scratch> scratch_;
    PassPlan plan_;
    const char* skip_ = nullptr;
};

}  // namespace vortelle
