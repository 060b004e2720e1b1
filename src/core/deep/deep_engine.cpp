#include "core/deep/deep_engine.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <thread>
#include <type_traits>
#include <vector>

#include "core/common/memory_limits.h"
#include "core/common/usable_cores.h"
#include "core/deep/bla_table.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/orbit_file.h"
#include "core/deep/perturbation.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {

namespace {

unsigned thread_count(unsigned requested) {
    return requested != 0 ? requested : usable_cores();
}

// A magnitude of any of the engine's types in the wide one.
WideFloat wide_of(long double v) {
    int e = 0;
    const long double m = std::frexp(v, &e);
    return WideFloat::from_parts(static_cast<double>(m), e);
}
WideFloat wide_of(double v) {
    return WideFloat(v);
}
WideFloat wide_of(WideFloat v) {
    return v;
}

// Whether long-double pixels keep the bound of their rounding, recounted in quad where unsure.
bool keeps_bound(std::uint32_t max_n, const DeepOptions& options) {
    return options.recount == Recount::Always ||
           (options.recount == Recount::Automatic && max_n >= kRecountFromIterations);
}

// A pixel's offset dc from the reference, in one number type. Where the classic tables place the
// pixels, each column's and row's offset is its table value minus the reference, worked out in
// MPFR and rounded once; elsewhere it is the exact grid's, origin + index spacing.
template <class T>
struct PixelOffsets {
    T ox{}, oy{}, sx{}, sy{};
    std::vector<T> columns, rows;  // from the classic tables, or empty

    PixelOffsets() = default;
    explicit PixelOffsets(const PixelGrid& grid)
        : ox(from_mp<T>(grid.ox)),
          oy(from_mp<T>(grid.oy)),
          sx(from_mp<T>(grid.sx)),
          sy(from_mp<T>(grid.sy)),
          columns(from_table(grid.tables.columns, grid.cr)),
          rows(from_table(grid.tables.rows, grid.ci)) {}
    T re(int column) const {
        return columns.empty() ? at(ox, sx, column) : columns[static_cast<std::size_t>(column)];
    }
    T im(int row) const {
        return rows.empty() ? at(oy, sy, row) : rows[static_cast<std::size_t>(row)];
    }
    // The offset of index `index` along a side from `origin` in steps of `spacing`.
    static T at(T origin, T spacing, int index) {
        return origin + spacing * T(static_cast<double>(index));
    }
    // The largest |dc| of a width x height picture: a corner's.
    T largest(int width, int height) const {
        if (!columns.empty()) {
            return magnitude(max_abs(columns.front(), columns.back()),
                             max_abs(rows.front(), rows.back()));
        }
        return magnitude(max_abs(ox, re(width)), max_abs(oy, im(height)));
    }

  private:
    static std::vector<T> from_table(const std::vector<double>& table, const MpReal& centre) {
        std::vector<T> out;
        out.reserve(table.size());
        MpReal v(std::max<long>(centre.precision(), 64) + 64);
        for (const double x : table) {
            v.set(static_cast<long double>(x));
            MpReal::sub(v, v, centre);
            out.push_back(from_mp<T>(v));
        }
        return out;
    }
};

// Counts again, in quad precision, the long-double pixels whose count the rounding may have
// changed. Its orbit is the one the long-double orbit is rounded from; its tables cost as much
// again as the long-double ones and take seconds to build in software, so they are built at the
// first such pixel, which most views never have.
struct QuadRecount {
    ReferenceOrbit<Quad> orbit;
    QuadraticTable<Quad> quadratic;
    PixelOffsets<Quad> offsets;
    Quad dc_max{};
    double uncertain_at = kDefaultUncertainAt;
    bool distance = true;
    unsigned threads = 1;
    // Waiting pixels block here while the first builds the tables.
    std::mutex build_mutex;
    bool built = false;  // under build_mutex
    std::atomic<std::int64_t> pixels{0};

    void prepare(const PixelGrid& grid, int width, int height, const DeepOptions& options) {
        offsets = PixelOffsets<Quad>(grid);
        dc_max = offsets.largest(width, height);
        uncertain_at = options.uncertain_at;
        distance = options.distance;
        threads = thread_count(options.threads);
        const std::lock_guard<std::mutex> lock(build_mutex);
        quadratic = QuadraticTable<Quad>();
        built = false;
        pixels = 0;
    }

    DeepCount count(int row, int column, std::uint32_t max_n, const InteriorContext<Quad>* interior,
                    const std::atomic<bool>& terminated) {
        {
            const std::lock_guard<std::mutex> lock(build_mutex);
            if (!built) {
                // The other pool threads wait here for it, so it takes them all.
                quadratic.build(orbit, kQuadEpsilon, dc_max, &terminated, threads);
                // A stopped build is tried again by the next run's first such pixel.
                built = !terminated.load();
            }
        }
        pixels.fetch_add(1, std::memory_order_relaxed);
        const QuadraticTable<Quad>* table = quadratic.levels() > 0 ? &quadratic : nullptr;
        const Quad dcr = offsets.re(column);
        const Quad dci = offsets.im(row);
        return distance
                   ? perturbed_count<Quad, false, true>(orbit, nullptr, table, dcr, dci, offsets.sx,
                                                        max_n, terminated, HUGE_VAL, interior)
                   : perturbed_count<Quad, false, false>(orbit, nullptr, table, dcr, dci,
                                                         offsets.sx, max_n, terminated, HUGE_VAL,
                                                         interior);
    }
};

}  // namespace

// Where one row's values go: each array the row's first pixel, indexed by column.
struct DeepEngine::RowValues {
    std::uint32_t* counts;
    float* smooth;
    float* phase;
    float* de_x;
    float* de_y;
    std::uint8_t* interior;
    // Rows over columns: the distance estimate's y comes out in columns.
    float rows_per_column;

    void store(int column, const DeepCount& c) const noexcept {
        const auto j = static_cast<std::size_t>(column);
        interior[j] = c.interior ? 1 : 0;
        smooth[j] = c.smooth;
        phase[j] = c.phase;
        de_x[j] = c.de_x;
        de_y[j] = c.de_y * rows_per_column;
        counts[j] = c.count;
    }
};

struct DeepEngine::Typed {
    virtual ~Typed() = default;
    virtual bool prepare(const PixelGrid& grid, int width, int height, std::uint32_t max_n,
                         const DeepOptions& options, const std::atomic<bool>& terminated,
                         const PhaseReport& report) = 0;
    virtual void count_row(int row, const std::vector<int>& columns, std::uint32_t max_n,
                           const RowValues& out, const std::atomic<bool>& terminated) const = 0;
    virtual std::int64_t length() const = 0;
    virtual std::int64_t steps_iterated() const = 0;
    virtual int levels() const = 0;
    virtual std::int64_t recounted() const = 0;
    virtual DeepSkips skipped() const = 0;
    // Where the orbit is taken from instead of computed, if it serves (DeepEngine::use_orbit).
    const OrbitFile* shared = nullptr;
};

template <class T>
struct DeepEngine::TypedImpl : DeepEngine::Typed {
    ReferenceOrbit<T> orbit;
    BlaTable<T> bla;
    QuadraticTable<T> quadratic;
    SkipTables tables = SkipTables::Quadratic;
    PixelOffsets<T> offsets;
    // Unset: no pixel stops before the limit.
    std::optional<InteriorContext<T>> interior;
    std::optional<InteriorContext<Quad>> quad_interior;
    // Long double only, where the view keeps the rounding bound: its recounts.
    std::unique_ptr<QuadRecount> recount;
    bool distance = true;  // DeepOptions::distance
    // What the skips took since prepare(), summed a row at a time.
    mutable std::atomic<std::int64_t> skipped_steps{0};
    mutable std::atomic<std::int64_t> skips{0};

    bool prepare(const PixelGrid& grid, int width, int height, std::uint32_t max_n,
                 const DeepOptions& options, const std::atomic<bool>& terminated,
                 const PhaseReport& report) override {
        offsets = PixelOffsets<T>(grid);
        distance = options.distance;
        skipped_steps = 0;
        skips = 0;
        const auto orbit_report = [&report](double f) {
            if (report) {
                report(DeepPhase::ReferenceOrbit, f);
            }
        };
        // The reference stops once its period holds the picture (see ReferenceOrbit::compute),
        // where that pays.
        const bool period_stop = options.period_stop.value_or(
            static_cast<double>(max_n) * static_cast<double>(grid.precision) >= kPeriodStopWork);
        const WideFloat radius =
            period_stop ? wide_of(offsets.largest(width, height)) * WideFloat(kPeriodStopRadius)
                        : WideFloat(0.0);
        const bool bounded = std::is_same_v<T, long double> && keeps_bound(max_n, options);
        if (bounded) {
            // The long-double orbit is rounded from the quad one, which the recounts follow.
            if (!recount) {
                recount = std::make_unique<QuadRecount>();
            }
            if (shared != nullptr && shared->serves<Quad>(max_n) && shared->serves<T>(max_n)) {
                shared->lend(recount->orbit, max_n);
                shared->lend(orbit, max_n);
            } else {
                recount->orbit.compute(grid.cr, grid.ci, max_n, radius, terminated, orbit_report);
                orbit.round_from(recount->orbit);
            }
            recount->prepare(grid, width, height, options);
        } else {
            recount.reset();
            if (shared != nullptr && shared->serves<T>(max_n)) {
                shared->lend(orbit, max_n);
            } else {
                orbit.compute(grid.cr, grid.ci, max_n, radius, terminated, orbit_report);
            }
        }
        if (!orbit.complete()) {
            return false;
        }
        interior.reset();
        quad_interior.reset();
        if (options.interior) {
            interior = interior_context<T>(grid.precision, offsets.largest(width, height));
            if (recount) {
                quad_interior = interior_context<Quad>(grid.precision, recount->dc_max);
            }
        }
        tables = options.tables;
        if (tables == SkipTables::Automatic) {
            tables = std::is_same_v<T, double> ? SkipTables::Quadratic : SkipTables::Both;
        }
        if (report) {
            report(DeepPhase::Tables, 0);
        }
        bla = BlaTable<T>();
        quadratic = QuadraticTable<T>();
        const T dc_max = offsets.largest(width, height);
        if (tables == SkipTables::Bilinear || tables == SkipTables::Both) {
            bla.build(orbit, options.bla_epsilon, dc_max);
        }
        if (tables == SkipTables::Quadratic || tables == SkipTables::Both) {
            const double epsilon = options.quadratic_epsilon.value_or(
                std::is_same_v<T, double> ? kQuadraticEpsilonDouble : options.bla_epsilon);
            quadratic.build(orbit, epsilon, dc_max, &terminated, thread_count(options.threads));
        }
        if (report) {
            report(DeepPhase::Tables, 1);
        }
        return !terminated.load();
    }

    void count_row(int row, const std::vector<int>& columns, std::uint32_t max_n,
                   const RowValues& out, const std::atomic<bool>& terminated) const override {
        if (distance) {
            count_pixels<true>(row, columns, max_n, out, terminated);
        } else {
            count_pixels<false>(row, columns, max_n, out, terminated);
        }
    }

    template <bool kDistance>
    void count_pixels(int row, const std::vector<int>& columns, std::uint32_t max_n,
                      const RowValues& out, const std::atomic<bool>& terminated) const {
        const T dci = offsets.im(row);
        const BlaTable<T>* table = bla.levels() > 0 ? &bla : nullptr;
        const QuadraticTable<T>* quadratic_table = quadratic.levels() > 0 ? &quadratic : nullptr;
        const InteriorContext<T>* proof = interior ? &*interior : nullptr;
        DeepSkips row_skips;
        const auto tally = [&row_skips](const DeepCount& c) {
            row_skips.steps += c.skipped_steps;
            row_skips.skips += c.skips;
        };
        for (const int j : columns) {
            if (out.counts[j] != kNotCounted) {
                continue;
            }
            const T dcr = offsets.re(j);
            DeepCount c{};
            if (recount) {
                c = perturbed_count<T, true, kDistance>(orbit, table, quadratic_table, dcr, dci,
                                                        offsets.sx, max_n, terminated,
                                                        recount->uncertain_at, proof);
                // A proof holds whatever rounding the pixel's own steps gathered.
                if (c.uncertain && !c.interior) {
                    tally(c);
                    c = recount->count(row, j, max_n, quad_interior ? &*quad_interior : nullptr,
                                       terminated);
                }
            } else {
                c = perturbed_count<T, false, kDistance>(orbit, table, quadratic_table, dcr, dci,
                                                         offsets.sx, max_n, terminated, HUGE_VAL,
                                                         proof);
            }
            tally(c);
            out.store(j, c);
        }
        skipped_steps.fetch_add(row_skips.steps, std::memory_order_relaxed);
        skips.fetch_add(row_skips.skips, std::memory_order_relaxed);
    }

    std::int64_t length() const override { return orbit.length(); }
    std::int64_t steps_iterated() const override { return orbit.steps_iterated(); }
    int levels() const override { return std::max(bla.levels(), quadratic.levels()); }
    std::int64_t recounted() const override { return recount ? recount->pixels.load() : 0; }
    DeepSkips skipped() const override { return {skipped_steps.load(), skips.load()}; }
};

DeepEngine::DeepEngine(const DeepOptions& options)
    : options_(options), pool_(thread_count(options.threads)) {}

DeepEngine::~DeepEngine() = default;

void DeepEngine::use_orbit(std::shared_ptr<const OrbitFile> orbit) {
    shared_orbit_ = std::move(orbit);
}

std::uint32_t DeepEngine::orbit_types(DeepNumber number, std::uint32_t max_iterations,
                                      const DeepOptions& options) {
    switch (number) {
        case DeepNumber::Double:
            return kOrbitDouble;
        case DeepNumber::LongDouble:
            return keeps_bound(max_iterations, options) ? kOrbitLongDouble | kOrbitQuad
                                                        : kOrbitLongDouble;
        case DeepNumber::Wide:
            return kOrbitWide;
    }
    return 0;
}

std::int64_t DeepEngine::reference_length() const noexcept {
    return typed_ ? typed_->length() : 0;
}

std::int64_t DeepEngine::orbit_steps_iterated() const noexcept {
    return typed_ ? typed_->steps_iterated() : 0;
}

std::int64_t DeepEngine::recounted_pixels() const noexcept {
    return typed_ ? typed_->recounted() : 0;
}

DeepSkips DeepEngine::skipped() const noexcept {
    return typed_ ? typed_->skipped() : DeepSkips{};
}

PixelValues DeepEngine::values() const noexcept {
    PixelValues v;
    v.width = width_;
    v.height = height_;
    v.limit = max_iterations_;
    v.counts = counts_.data();
    v.smooth = smooth_.data();
    v.phase = phase_.data();
    if (options_.distance) {
        v.de_x = de_x_.data();
        v.de_y = de_y_.data();
    }
    v.interior = interior_.data();
    return v;
}

std::int64_t DeepEngine::unresolved_pixels() const noexcept {
    std::int64_t n = 0;
    for (std::size_t k = 0; k < counts_.size(); ++k) {
        n += counts_[k] == max_iterations_ && interior_[k] == 0 ? 1 : 0;
    }
    return n;
}

int DeepEngine::table_levels() const noexcept {
    return typed_ ? typed_->levels() : 0;
}

bool DeepEngine::prepare(const DeepView& view, int width, int height, std::uint32_t max_iterations,
                         const std::atomic<bool>& terminated, const PhaseReport& report) {
    view_ = view;
    grid_ = view.grid(width, height);
    grid_.tables = view.pixel_tables(width, height, max_iterations);
    const PixelGrid& grid = grid_;
    const DeepNumber number = options_.number.value_or(choose_deep_number(grid.spacing_exponent));
    // The same type keeps its reference orbit, which serves again at the same centre.
    if (!typed_ || number != number_) {
        number_ = number;
        switch (number_) {
            case DeepNumber::Double:
                typed_ = std::make_unique<TypedImpl<double>>();
                break;
            case DeepNumber::LongDouble:
                typed_ = std::make_unique<TypedImpl<long double>>();
                break;
            case DeepNumber::Wide:
                typed_ = std::make_unique<TypedImpl<WideFloat>>();
                break;
        }
    }
    width_ = width;
    height_ = height;
    max_iterations_ = max_iterations;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    counts_.assign(pixels, kNotCounted);
    smooth_.assign(pixels, 0.0f);
    phase_.assign(pixels, 0.0f);
    de_x_.assign(pixels, 0.0f);
    de_y_.assign(pixels, 0.0f);
    // The grid's spacings as doubles: from the binary exponents alone where they lie beyond.
    std::int64_t ex = 0, ey = 0;
    const double mx = grid.sx.mantissa_exponent(ex);
    const double my = grid.sy.mantissa_exponent(ey);
    rows_per_column_ = static_cast<float>(std::ldexp(mx / my, static_cast<int>(ex - ey)));
    interior_.assign(pixels, 0);
    const bool shared = shared_orbit_ != nullptr && orbit_serves(grid_, *shared_orbit_);
    if (shared) {
        rebase_grid(grid_, view, *shared_orbit_);
    }
    typed_->shared = shared ? shared_orbit_.get() : nullptr;
    return typed_->prepare(grid, width, height, max_iterations, options_, terminated, report);
}

bool DeepEngine::raise_limit(std::uint32_t max_iterations, const std::atomic<bool>& terminated,
                             const PhaseReport& report) {
    if (!typed_ || max_iterations <= max_iterations_) {
        return false;
    }
    const std::uint32_t old = max_iterations_;
    max_iterations_ = max_iterations;
    // Past the classic engine's limit the pixels leave the classic tables' places for the exact
    // grid's: then every pixel is counted again.
    if (!grid_.tables.empty() && view_.pixel_tables(width_, height_, max_iterations).empty()) {
        grid_.tables = {};
        std::fill(counts_.begin(), counts_.end(), kNotCounted);
        std::fill(interior_.begin(), interior_.end(), std::uint8_t{0});
    }
    for (std::size_t k = 0; k < counts_.size(); ++k) {
        if (counts_[k] != old) {
            continue;
        }
        if (interior_[k] != 0) {
            counts_[k] = max_iterations;
            smooth_[k] = static_cast<float>(max_iterations);
        } else {
            counts_[k] = kNotCounted;
        }
    }
    return typed_->prepare(grid_, width_, height_, max_iterations, options_, terminated, report);
}

void DeepEngine::run_pass(PassKind kind, const std::atomic<bool>& terminated,
                          const std::function<void(int row)>& row_done) {
    const PassGeometry g = pass_geometry(kind);
    std::vector<int> columns;
    for (int j = g.first; j < width_; j += g.step) {
        columns.push_back(j);
    }
    std::vector<int> rows;
    for (int i = g.first; i < height_; i += g.step) {
        rows.push_back(i);
    }
    // At high limits each row in pieces, so that one row of pixels that run to the limit (the
    // real axis of the whole set) is shared out too; the piece that ends its row reports the row.
    const std::size_t pieces =
        max_iterations_ < kRowPiecesFrom
            ? 1
            : std::max<std::size_t>(1, (columns.size() + kRowPieceColumns - 1) / kRowPieceColumns);
    std::vector<std::vector<int>> piece_columns(pieces);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        piece_columns[std::min(k / kRowPieceColumns, pieces - 1)].push_back(columns[k]);
    }
    std::vector<std::atomic<int>> left(rows.size());
    for (std::atomic<int>& n : left) {
        n.store(static_cast<int>(pieces), std::memory_order_relaxed);
    }
    const Typed& typed = *typed_;
    pool_.run(
        static_cast<int>(rows.size() * pieces), [&terminated] { return terminated.load(); },
        [&](int index, unsigned) {
            const std::size_t r = static_cast<std::size_t>(index) / pieces;
            const int i = rows[r];
            const std::size_t base = static_cast<std::size_t>(i) * static_cast<std::size_t>(width_);
            const RowValues out{counts_.data() + base, smooth_.data() + base,
                                phase_.data() + base,  de_x_.data() + base,
                                de_y_.data() + base,   interior_.data() + base,
                                rows_per_column_};
            typed.count_row(i, piece_columns[static_cast<std::size_t>(index) % pieces],
                            max_iterations_, out, terminated);
            if (left[r].fetch_sub(1, std::memory_order_acq_rel) == 1 && row_done) {
                row_done(i);
            }
        });
}

std::uint64_t DeepEngine::bytes_for(int width, int height, std::uint32_t max_iterations,
                                    std::int64_t spacing_exponent) {
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const std::int64_t steps = max_iterations;
    std::uint64_t orbit = 0;
    switch (choose_deep_number(spacing_exponent)) {
        case DeepNumber::Double:
            orbit =
                ReferenceOrbit<double>::bytes_for(steps) + QuadraticTable<double>::bytes_for(steps);
            break;
        case DeepNumber::LongDouble:
            orbit = ReferenceOrbit<long double>::bytes_for(steps) +
                    BlaTable<long double>::bytes_for(steps) +
                    QuadraticTable<long double>::bytes_for(steps);
            // By default, with the quad orbit it is rounded from and the recounts' tables.
            if (max_iterations >= kRecountFromIterations) {
                orbit +=
                    ReferenceOrbit<Quad>::bytes_for(steps) + QuadraticTable<Quad>::bytes_for(steps);
            }
            break;
        case DeepNumber::Wide:
            orbit = ReferenceOrbit<WideFloat>::bytes_for(steps) +
                    BlaTable<WideFloat>::bytes_for(steps) +
                    QuadraticTable<WideFloat>::bytes_for(steps);
            break;
    }
    // A growing vector may hold half as much again while it moves.
    // Per pixel its count, four floats (smooth count, phase and the distance estimate) and
    // whether it is proven interior.
    return orbit + orbit / 2 +
           pixels * (sizeof(std::uint32_t) + 4 * sizeof(float) + sizeof(std::uint8_t));
}

std::optional<std::string> DeepEngine::memory_refusal(const std::string& what, const DeepView& view,
                                                      int width, int height,
                                                      std::uint32_t max_iterations,
                                                      std::uint64_t extra) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;  // no pixel spacing to work out, and nothing to hold
    }
    const PixelGrid grid = view.grid(width, height);
    return memory_shortfall(
        what, bytes_for(width, height, max_iterations, grid.spacing_exponent) + extra);
}

void DeepEngine::release_tables() {
    const auto release = [this](auto number) {
        using T = decltype(number);
        auto* impl = dynamic_cast<TypedImpl<T>*>(typed_.get());
        if (impl == nullptr) {
            return false;
        }
        impl->bla = BlaTable<T>();
        impl->quadratic = QuadraticTable<T>();
        if (impl->recount) {
            // Rounded again from the quad orbit by every prepare.
            impl->orbit = ReferenceOrbit<T>();
            const std::lock_guard<std::mutex> lock(impl->recount->build_mutex);
            impl->recount->quadratic = QuadraticTable<Quad>();
            impl->recount->built = false;
        }
        return true;
    };
    (void)(release(double{}) || release(static_cast<long double>(0)) || release(WideFloat{}));
#if defined(__GLIBC__)
    // The tables were built on the pool's threads, in their own malloc arenas, which glibc does
    // not give back by itself: without this the process keeps them, and each render adds more.
    malloc_trim(0);
#endif
}

}  // namespace vortelle
