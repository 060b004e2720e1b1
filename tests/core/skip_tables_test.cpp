// The deep engine's skip tables against the plain perturbed steps they stand for: an entry
// applied to a d at the edge of its radius lands where the steps land, to within the error its
// radius promises, in every number type.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/deep/bla_table.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"
#include "core/deep/deep_view.h"
#include "core/deep/quadratic_table.h"
#include "core/deep/reference_orbit.h"

namespace vortelle {
namespace {

constexpr int kW = 64, kH = 36;

template <class T>
struct Setup {
    ReferenceOrbit<T> orbit;
    T dc_max{};
    T dcr{}, dci{};  // a corner of the picture: |dc| = dc_max
};

template <class T>
Setup<T> make_setup(const char* re, const char* im, const char* zoom, std::int64_t steps) {
    const DeepView view = DeepView::from_centre(re, im, zoom, kW, kH);
    const PixelGrid grid = view.grid(kW, kH);
    Setup<T> s;
    const std::atomic<bool> never{false};
    s.orbit.compute(grid.cr, grid.ci, steps, never, {});
    s.dcr = from_mp<T>(grid.ox);
    s.dci = from_mp<T>(grid.oy);
    s.dc_max = magnitude(s.dcr, s.dci);
    return s;
}

// The plain steps from index m, as the pixel loop takes them.
template <class T>
void plain_steps(const ReferenceOrbit<T>& orbit, std::int64_t m, std::int64_t steps, T dcr, T dci,
                 T& dr, T& di) {
    for (std::int64_t k = 0; k < steps; ++k, ++m) {
        const T tr = T(2) * orbit.re()[m] + dr;
        const T ti = T(2) * orbit.im()[m] + di;
        const T nr = tr * dr - ti * di + dcr;
        const T ni = tr * di + ti * dr + dci;
        dr = nr;
        di = ni;
    }
}

template <class T>
void apply(const BlaStep<T>& s, T& dr, T& di, T dcr, T dci) {
    const T nr = s.ar * dr - s.ai * di + (s.br * dcr - s.bi * dci);
    const T ni = s.ar * di + s.ai * dr + (s.br * dci + s.bi * dcr);
    dr = nr;
    di = ni;
}
template <class T>
void apply(const QuadraticStep<T>& s, T& dr, T& di, T dcr, T dci) {
    apply_quadratic(s, dr, di, dcr, dci, dcr * dcr - dci * dci, T(2) * dcr * dci);
}

// A lookup gives up where the first two steps of a run fail, so no run may reach further than
// they do.
template <class T, class Table>
bool radii_within_their_first_pair(const Table& table) {
    for (int k = 1; k < table.levels(); ++k) {
        const auto& above = table.entries().level(k);
        const auto& below = table.entries().level(k - 1);
        for (std::size_t j = 0; j < above.size(); ++j) {
            if (below[2 * j].radius < above[j].radius) {
                return false;
            }
        }
    }
    return true;
}

struct Checked {
    int entries = 0;
    double worst = 0;  // the largest error, in units of steps x epsilon of the linear terms
};

// Up to 16 valid entries of every level, each applied to d at 0.49 of its radius in both parts
// (the lookup bounds |re| + |im|) and compared with the plain steps.
template <class T, class Table>
Checked check_entries(const Setup<T>& s, const Table& table, double epsilon) {
    Checked c;
    for (int k = 0; k < table.levels(); ++k) {
        const auto& entries = table.entries().level(k);
        const std::int64_t steps = std::int64_t{2} << k;
        std::vector<std::size_t> valid;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (T(0) < entries[j].radius) {
                valid.push_back(j);
            }
        }
        const std::size_t stride = std::max<std::size_t>(1, valid.size() / 16);
        for (std::size_t v = 0; v < valid.size(); v += stride) {
            const auto& e = entries[valid[v]];
            const std::int64_t m = 1 + static_cast<std::int64_t>(valid[v]) * steps;
            const T d0 = e.radius * T(0.49);
            T pr = d0, pi = -d0;
            plain_steps(s.orbit, m, steps, s.dcr, s.dci, pr, pi);
            T ar = d0, ai = -d0;
            apply(e, ar, ai, s.dcr, s.dci);
            const T linear =
                magnitude(e.ar, e.ai) * magnitude(d0, d0) + magnitude(e.br, e.bi) * s.dc_max;
            const T error = magnitude(ar - pr, ai - pi);
            const double units =
                to_double(quotient(error, linear)) / (static_cast<double>(steps) * epsilon);
            c.worst = std::max(c.worst, units);
            ++c.entries;
        }
    }
    return c;
}

template <class T>
class SkipTables : public ::testing::Test {};
using Types = ::testing::Types<double, long double, WideFloat>;
TYPED_TEST_SUITE(SkipTables, Types);

TYPED_TEST(SkipTables, EntriesLandWhereThePlainStepsLand) {
    using T = TypeParam;
    struct View {
        const char* re;
        const char* im;
        const char* zoom;
        std::int64_t steps;
        std::int64_t length;  // of the reference orbit, at least
    };
    // A spiral near a minibrot, whose pixels drift slowly away from the reference, and a
    // Misiurewicz point, where the reference itself leaves (its repelling cycle widens the
    // centre's rounding until it escapes).
    const View views[] = {
        {"-0.04947002906310409375169222672735363", "-0.67478757584467536401139205313059766", "1e20",
         20000, 20000},
        {"0", "1", "1e40", 4000, 160},
    };
    const double eps = kDefaultBlaEpsilon;
    for (const View& view : views) {
        SCOPED_TRACE(view.zoom);
        const Setup<T> s = make_setup<T>(view.re, view.im, view.zoom, view.steps);
        ASSERT_GE(s.orbit.length(), view.length);
        BlaTable<T> bla;
        bla.build(s.orbit, eps, s.dc_max);
        QuadraticTable<T> quadratic;
        quadratic.build(s.orbit, eps, s.dc_max);

        EXPECT_TRUE((radii_within_their_first_pair<T>(bla)));
        EXPECT_TRUE((radii_within_their_first_pair<T>(quadratic)));
        const Checked linear = check_entries(s, bla, eps);
        const Checked square = check_entries(s, quadratic, eps);
        EXPECT_GT(linear.entries, 50);
        EXPECT_GT(square.entries, 50);
        // Each step may leave out up to epsilon, and rounds a little besides.
        EXPECT_LT(linear.worst, 4.0);
        EXPECT_LT(square.worst, 4.0);

        // The quadratic entries are only worth their cost where they reach far beyond the
        // bilinear ones: about sqrt(epsilon) of |Z| against epsilon.
        const int shared = std::min(bla.levels(), quadratic.levels());
        ASSERT_GT(shared, 4);
        int reaching = 0;
        int compared = 0;
        for (int k = 0; k < shared; ++k) {
            const auto& b = bla.entries().level(k);
            const auto& q = quadratic.entries().level(k);
            for (std::size_t j = 0; j < std::min(b.size(), q.size()); ++j) {
                if (T(0) < b[j].radius) {
                    ++compared;
                    reaching += T(1e6) * b[j].radius < q[j].radius ? 1 : 0;
                }
            }
        }
        EXPECT_GT(reaching, compared / 2) << compared;
    }
}

}  // namespace
}  // namespace vortelle
