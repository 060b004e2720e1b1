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

#include "core/common/usable_cores.h"
#include "core/deep/bla_table.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/orbit_file.h"
#include "core/deep/perturbation.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/recount.h"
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
    virtual std::int64_t recounted_long_double() const = 0;
    virtual std::int64_t counted_directly() const = 0;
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
    // Where the pixels keep the rounding bound: the recounts, final in double-double where the
    // view lies in its range, else in quad, and from double first in long double. The quad one
    // holds the MPFR orbit that every other is rounded from, whichever counts.
    std::unique_ptr<WiderCount<Quad>> quad;
    std::unique_ptr<WiderCount<DoubleDouble>> double_double;
    std::unique_ptr<WiderCount<long double>> wider;
    RecountStage* final_count = nullptr;
    BoundTerms terms;      // of the pixels' own bound
    bool distance = true;  // DeepOptions::distance
    // What the skips took since prepare(), summed a row at a time.
    mutable std::atomic<std::int64_t> skipped_steps{0};
    mutable std::atomic<std::int64_t> skips{0};

    // Long-double pixels keep their bound from kRecountFromIterations on, where their rounding
    // begins to tell; double ones only when asked, as their cascade costs several times the
    // render (see kRecountFromIterations).
    static bool bounded(const DeepOptions& options, std::uint32_t max_n) {
        if (options.recount == Recount::Never || std::is_same_v<T, WideFloat>) {
            return false;
        }
        return options.recount == Recount::Always ||
               (std::is_same_v<T, long double> && max_n >= kRecountFromIterations);
    }

    // The quad orbit, which the bounded types' orbits are rounded from, and the recounts.
    // It stops at the period where the pixels' own orbit would (`radius`), and so do the orbits
    // rounded from it.
    void prepare_recounts(const PixelGrid& grid, int width, int height, std::uint32_t max_n,
                          const WideFloat& radius, const DeepOptions& options,
                          const std::atomic<bool>& terminated, const FractionReport& orbit_report) {
        if (!quad) {
            quad = std::make_unique<WiderCount<Quad>>();
        }
        if (shared != nullptr && shared->serves<Quad>(max_n) && shared->serves<T>(max_n)) {
            shared->lend(quad->orbit, max_n);
            shared->lend(orbit, max_n);
        } else {
            quad->orbit.compute(grid.cr, grid.ci, max_n, radius, terminated, orbit_report);
            orbit.round_from(quad->orbit);
        }
        const RecountSetup setup{
            options.uncertain_at, options.recount == Recount::Always, options.distance,
            options.interior,     thread_count(options.threads),      options.bla_epsilon};
        quad->prepare(grid, width, height, setup);
        final_count = quad.get();
        if (double_double_serves(grid.spacing_exponent)) {
            if (!double_double) {
                double_double = std::make_unique<WiderCount<DoubleDouble>>();
            }
            double_double->source = &quad->orbit;
            double_double->prepare(grid, width, height, setup);
            final_count = double_double.get();
        } else {
            double_double.reset();
        }
        if constexpr (std::is_same_v<T, double>) {
            if (!wider) {
                wider = std::make_unique<WiderCount<long double>>();
            }
            wider->source = &quad->orbit;
            wider->next = final_count;
            wider->prepare(grid, width, height, setup);
        }
    }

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
        if (bounded(options, max_n)) {
            prepare_recounts(grid, width, height, max_n, radius, options, terminated, orbit_report);
        } else {
            quad.reset();
            double_double.reset();
            wider.reset();
            final_count = nullptr;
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
        if (options.interior) {
            interior = interior_context<T>(grid.precision, offsets.largest(width, height));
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
        terms = bound_terms(grid, dc_max, options);
        if (report) {
            report(DeepPhase::Tables, 1);
        }
        return !terminated.load();
    }

    void count_row(int row, const std::vector<int>& columns, std::uint32_t max_n,
                   const RowValues& out, const std::atomic<bool>& terminated) const override {
        if (quad) {
            distance ? count_pixels<true, true>(row, columns, max_n, out, terminated)
                     : count_pixels<true, false>(row, columns, max_n, out, terminated);
        } else {
            distance ? count_pixels<false, true>(row, columns, max_n, out, terminated)
                     : count_pixels<false, false>(row, columns, max_n, out, terminated);
        }
    }

    // In double the bound counts the tables' dropped terms (the quadratic ones drop
    // more than double rounds) and the offsets' rounding; in long double, as measured there, the
    // tables' epsilon keeps their drops from changing counts, and it proves the counts where
    // asked to (Recount::Always).
    BoundTerms bound_terms(const PixelGrid& grid, T dc_max, const DeepOptions& options) const {
        if constexpr (std::is_same_v<T, double>) {
            double epsilon = 0;
            if (quadratic.levels() > 0) {
                epsilon = options.quadratic_epsilon.value_or(kQuadraticEpsilonDouble);
            }
            if (bla.levels() > 0) {
                epsilon = std::max(epsilon, options.bla_epsilon);
            }
            // offset_error bounds the modulus; the bound keeps l1 norms.
            const double dc_error =
                2 * interior_context<double>(grid.precision, dc_max).offset_error;
            return {kTableDropShare * epsilon, dc_error, true};
        } else {
            return {0, 0, options.recount == Recount::Always};
        }
    }

    // Each kind of walk in a loop of its own: with the bounded walks beside it, the plain one
    // lost registers and inlining, which made whole double renders a few per cent slower.
    template <bool kBound, bool kDistance>
    [[gnu::noinline]] void count_pixels(int row, const std::vector<int>& columns,
                                        std::uint32_t max_n, const RowValues& out,
                                        const std::atomic<bool>& terminated) const {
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
            if constexpr (kBound) {
                c = perturbed_count<T, true, kDistance>(orbit, table, quadratic_table, dcr, dci,
                                                        offsets.sx, max_n, terminated,
                                                        quad->setup.uncertain_at, proof, terms);
                // A proof holds whatever rounding the pixel's own steps gathered.
                if (c.uncertain && !c.interior) {
                    tally(c);
                    c = wider ? wider->count(row, j, max_n, terminated, row_skips)
                              : final_count->count(row, j, max_n, terminated, row_skips);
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

    // Of the orbit the pixels' own is rounded from, where it is: release_tables() drops that one.
    std::int64_t length() const override { return quad ? quad->orbit.length() : orbit.length(); }
    std::int64_t steps_iterated() const override {
        return quad ? quad->orbit.steps_iterated() : orbit.steps_iterated();
    }
    int levels() const override { return std::max(bla.levels(), quadratic.levels()); }
    // In the final type, whichever it is.
    std::int64_t recounted() const override {
        return final_count != nullptr ? final_count->pixels.load() : 0;
    }
    DeepSkips skipped() const override { return {skipped_steps.load(), skips.load()}; }
    std::int64_t recounted_long_double() const override { return wider ? wider->pixels.load() : 0; }
    std::int64_t counted_directly() const override {
        return (quad ? quad->direct.load() : 0) +
               (double_double ? double_double->direct.load() : 0);
    }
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
        // A bounded type's orbit is rounded from the quad one, and its recounts follow that.
        case DeepNumber::Double:
            return TypedImpl<double>::bounded(options, max_iterations) ? kOrbitDouble | kOrbitQuad
                                                                       : kOrbitDouble;
        case DeepNumber::LongDouble:
            return TypedImpl<long double>::bounded(options, max_iterations)
                       ? kOrbitLongDouble | kOrbitQuad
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

std::int64_t DeepEngine::counted_directly() const noexcept {
    return typed_ ? typed_->counted_directly() : 0;
}

DeepSkips DeepEngine::skipped() const noexcept {
    return typed_ ? typed_->skipped() : DeepSkips{};
}

std::int64_t DeepEngine::recounted_long_double_pixels() const noexcept {
    return typed_ ? typed_->recounted_long_double() : 0;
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

void DeepEngine::release_tables() {
    const auto release = [this](auto number) {
        using T = decltype(number);
        auto* impl = dynamic_cast<TypedImpl<T>*>(typed_.get());
        if (impl == nullptr) {
            return false;
        }
        impl->bla = BlaTable<T>();
        impl->quadratic = QuadraticTable<T>();
        if (impl->quad) {
            // Rounded again from the quad orbit by every prepare.
            impl->orbit = ReferenceOrbit<T>();
            impl->quad->release();
        }
        if (impl->double_double) {
            impl->double_double->release();
        }
        if (impl->wider) {
            impl->wider->release();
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
