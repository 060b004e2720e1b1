#pragma once
// The deep engine's pixel offsets in each number type, and the recounts: a pixel whose count its
// type's rounding bound cannot vouch for is counted again in a wider type (double -> long double
// -> double-double or quad), whose own bound decides whether it goes on. The widest keeps no
// bound, its count final, unless every count must be proven (then MPFR has the last word; see
// WiderCount). Double-double serves where the view lies in its exponent range
// (double_double_serves()), quad deeper; both take their orbits from the one MPFR orbit, held in
// quad.
// Long double vouched for few of the double pixels it counted again (10 of 3,595 at the 1e50
// location, 640 x 360; 4 of 352 in the seahorse valley at 1e12 and 20,000 iterations, even with
// its tables off): what double cannot vouch for mostly needs more than long double's bits too.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/deep/bla_table.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/deep/double_double.h"
#include "core/deep/interior_proof.h"
#include "core/deep/perturbation.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {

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

// How a recount's tables are built and how far its bound goes.
struct RecountSetup {
    double uncertain_at = kDefaultUncertainAt;
    // Every count proven (Recount::Always): the final type (double-double or quad) keeps its
    // bound too, and what it cannot vouch for is counted directly in MPFR.
    bool prove = false;
    bool distance = true;
    bool interior = true;
    unsigned threads = 1;
    double bla_epsilon = kDefaultBlaEpsilon;
};

// A stage of the recounts, as the narrower ones hand on to it.
struct RecountStage {
    virtual ~RecountStage() = default;
    // `skips` gains what the skips took in the counts this one hands on; the caller tallies the
    // final count's.
    virtual DeepCount count(int row, int column, std::uint32_t max_n,
                            const std::atomic<bool>& terminated, DeepSkips& skips) = 0;
    std::atomic<std::int64_t> pixels{0};
};

// Counts again, in W, the pixels of a narrower type whose count its rounding may have changed.
// Quad's orbit is the MPFR one; the others' are rounded from it. Their tables cost as much again
// as the narrower ones and take long to build (seconds in quad, in software), so they are built
// at the first such pixel, which many views never have. Long double keeps its bound, counting
// its tables' dropped terms too, and hands on to `next`; the widest types' tables keep their
// dropped terms near their own rounding (kQuadEpsilon, kDoubleDoubleEpsilon), and their counts
// are final unless every count must be proven: then they keep their bound as well and hand what
// they cannot vouch for to a direct MPFR count. At the 5e227 location some counts change when c
// moves by 2^-70 of a pixel spacing, below quad's reach after a million steps.
template <class W>
struct WiderCount final : RecountStage {
    static constexpr bool kBounded = std::is_same_v<W, long double>;
    static constexpr bool kRounded = !std::is_same_v<W, Quad>;

    ReferenceOrbit<W> orbit;
    BlaTable<W> bla;
    QuadraticTable<W> quadratic;
    PixelOffsets<W> offsets;
    W dc_max{};
    long precision = 0;
    // Double-double: whether its quadratic tables serve (else the bilinear ones).
    bool quadratic_tables = true;
    std::optional<InteriorContext<W>> interior;
    RecountSetup setup;
    // Where the rounded orbit comes from: the quad recount's.
    const ReferenceOrbit<Quad>* source = nullptr;
    // Long double: the final recount.
    RecountStage* next = nullptr;
    // Waiting pixels block here while the first builds the tables.
    std::mutex build_mutex;
    bool built = false;  // under build_mutex
    // The final stage: the pixels counted directly, and the places they are taken from.
    std::atomic<std::int64_t> direct{0};
    PixelGrid places;

    void prepare(const PixelGrid& grid, int width, int height, const RecountSetup& s) {
        offsets = PixelOffsets<W>(grid);
        if constexpr (!kBounded) {
            places = grid;
            direct = 0;
        }
        dc_max = offsets.largest(width, height);
        precision = grid.precision;
        quadratic_tables = double_double_quadratic(grid.spacing_exponent);
        setup = s;
        interior.reset();
        if (setup.interior) {
            interior = interior_context<W>(precision, dc_max);
        }
        release();
        pixels = 0;
    }

    // The tables (and a rounded orbit) go; the next recount builds them again.
    void release() {
        const std::lock_guard<std::mutex> lock(build_mutex);
        bla = BlaTable<W>();
        quadratic = QuadraticTable<W>();
        if constexpr (kRounded) {
            orbit = ReferenceOrbit<W>();
        }
        built = false;
    }

    DeepCount count(int row, int column, std::uint32_t max_n, const std::atomic<bool>& terminated,
                    DeepSkips& skips) override {
        {
            const std::lock_guard<std::mutex> lock(build_mutex);
            if (!built) {
                build(terminated);
                // A stopped build is tried again by the next run's first such pixel.
                built = !terminated.load();
            }
        }
        pixels.fetch_add(1, std::memory_order_relaxed);
        DeepCount c = setup.distance ? count_in<true>(row, column, max_n, terminated)
                                     : count_in<false>(row, column, max_n, terminated);
        if constexpr (kBounded) {
            // A proof holds whatever rounding the pixel's own steps gathered.
            if (c.uncertain && !c.interior && next != nullptr) {
                skips.steps += c.skipped_steps;
                skips.skips += c.skips;
                c = next->count(row, column, max_n, terminated, skips);
            }
        } else if (c.uncertain && !c.interior) {
            c = counted_directly(row, column, max_n, terminated, c);
        }
        return c;
    }

  private:
    // The other pool threads wait for it, so it takes them all.
    void build(const std::atomic<bool>& terminated) {
        if constexpr (kRounded) {
            orbit.round_from(*source);
        }
        if constexpr (kBounded) {
            bla.build(orbit, setup.bla_epsilon, dc_max);
            quadratic.build(orbit, setup.bla_epsilon, dc_max, &terminated, setup.threads);
        } else if constexpr (std::is_same_v<W, DoubleDouble>) {
            if (quadratic_tables) {
                quadratic.build(orbit, kDoubleDoubleEpsilon, dc_max, &terminated, setup.threads);
            } else {
                bla.build(orbit, kDoubleDoubleEpsilon, dc_max);
            }
        } else {
            quadratic.build(orbit, kQuadEpsilon, dc_max, &terminated, setup.threads);
        }
    }

    // The count of the pixel's own point (the reference plus its offset, in MPFR); the smooth
    // count keeps this type's fraction where it saw the pixel escape too, and its other values.
    DeepCount counted_directly(int row, int column, std::uint32_t max_n,
                               const std::atomic<bool>& terminated, DeepCount quad) {
        direct.fetch_add(1, std::memory_order_relaxed);
        MpReal cr(direct_precision(places.precision, max_n));
        MpReal ci(cr.precision());
        grid_point(places, row, column, cr, ci);
        const std::uint32_t n = direct_count(cr, ci, max_n, terminated);
        DeepCount c = quad;
        c.uncertain = false;
        c.count = n;
        if (n >= max_n) {
            c = {max_n, static_cast<float>(max_n)};
        } else if (quad.count >= max_n) {
            c.smooth = static_cast<float>(n) + 0.5f;  // no fraction of quad's to keep
            c.phase = c.de_x = c.de_y = 0;
        } else {
            c.smooth += static_cast<float>(n) - static_cast<float>(quad.count);
        }
        c.skipped_steps = quad.skipped_steps;
        c.skips = quad.skips;
        return c;
    }

    template <bool kDistance>
    DeepCount count_in(int row, int column, std::uint32_t max_n,
                       const std::atomic<bool>& terminated) const {
        const BlaTable<W>* b = bla.levels() > 0 ? &bla : nullptr;
        const QuadraticTable<W>* q = quadratic.levels() > 0 ? &quadratic : nullptr;
        const InteriorContext<W>* proof = interior ? &*interior : nullptr;
        const W dcr = offsets.re(column);
        const W dci = offsets.im(row);
        if constexpr (kBounded) {
            // Every table merge may drop its epsilon of the terms it keeps; a skip's entry
            // holds a few levels of merges whose drops add (see kTableDropShare).
            const BoundTerms terms{kTableDropShare * setup.bla_epsilon, 0, true};
            return perturbed_count<W, true, kDistance>(orbit, b, q, dcr, dci, offsets.sx, max_n,
                                                       terminated, setup.uncertain_at, proof,
                                                       terms);
        } else if (setup.prove) {
            const double epsilon = std::is_same_v<W, Quad> ? kQuadEpsilon : kDoubleDoubleEpsilon;
            const BoundTerms terms{kTableDropShare * epsilon, 0, true};
            return perturbed_count<W, true, kDistance>(orbit, b, q, dcr, dci, offsets.sx, max_n,
                                                       terminated, setup.uncertain_at, proof,
                                                       terms);
        } else {
            return perturbed_count<W, false, kDistance>(orbit, b, q, dcr, dci, offsets.sx, max_n,
                                                        terminated, HUGE_VAL, proof);
        }
    }
};

}  // namespace vortelle
