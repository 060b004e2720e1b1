// The rounding bound of a long-double pixel against the error it bounds: the same perturbed
// orbit followed in quad precision, step by step, with the same rebases.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/deep/deep_number.h"
#include "core/deep/deep_view.h"
#include "core/deep/reference_orbit.h"
#include "core/deep/rounding_bound.h"

namespace vortelle {
namespace {

double quad_magnitude(Quad re, Quad im) {
    return std::hypot(static_cast<double>(re), static_cast<double>(im));
}

TEST(RoundingBound, CoversTheLongDoubleError) {
    constexpr int kW = 32, kH = 18;
    constexpr std::int64_t kSteps = 20000;
    // Beside a minibrot in the seahorse valley, where pixels pass near 0 again and again.
    const DeepView view =
        DeepView::from_centre("-0.743643887037158704752191506114774",
                              "0.131825904205311970493132056385139", "1e25", kW, kH);
    const PixelGrid grid = view.grid(kW, kH);
    const std::atomic<bool> never{false};
    ReferenceOrbit<Quad> quad;
    quad.compute(grid.cr, grid.ci, kSteps, never, {});
    ReferenceOrbit<long double> orbit;
    orbit.round_from(quad);
    const Quad ox = from_mp<Quad>(grid.ox), oy = from_mp<Quad>(grid.oy);
    const Quad sx = from_mp<Quad>(grid.sx), sy = from_mp<Quad>(grid.sy);

    double worst_share = 0;  // the largest error / bound seen past the first steps
    int rebases = 0;
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{31, 17}, std::pair{5, 11}, std::pair{20, 3}}) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << "," << y);
        const Quad qcr = ox + sx * Quad(x), qci = oy + sy * Quad(y);
        const long double dcr = static_cast<long double>(qcr), dci = static_cast<long double>(qci);
        // The quad orbit starts from the long-double dc: the bound is about the steps.
        const Quad cr = dcr, ci = dci;
        long double dr = 0, di = 0;
        Quad qr = 0, qi = 0;
        RoundingBound bound;
        double z_abs = 0;
        std::int64_t m = 0;
        for (std::int64_t n = 0; n < kSteps; ++n) {
            const long double tr = 2 * orbit.re()[m] + dr, ti = 2 * orbit.im()[m] + di;
            const long double nr = tr * dr - ti * di + dcr, ni = tr * di + ti * dr + dci;
            const Quad ur = 2 * quad.re()[m] + qr, ui = 2 * quad.im()[m] + qi;
            const Quad pr = ur * qr - ui * qi + cr, pi = ur * qi + ui * qr + ci;
            bound.step(z_abs, nr, ni);
            dr = nr, di = ni, qr = pr, qi = pi;
            ++m;
            const long double zr = orbit.re()[m] + dr, zi = orbit.im()[m] + di;
            const double r = static_cast<double>(zr), i = static_cast<double>(zi);
            if (r * r + i * i >= 4 || m == orbit.length()) {
                break;
            }
            z_abs = std::sqrt(r * r + i * i);
            if (std::max(std::fabs(zr), std::fabs(zi)) < std::max(std::fabs(dr), std::fabs(di))) {
                const Quad wr = quad.re()[m] + qr, wi = quad.im()[m] + qi;
                bound.rebase(zr, zi);
                dr = zr, di = zi, qr = wr, qi = wi;
                m = 0;
                ++rebases;
            }
            const double error = quad_magnitude(Quad(dr) - qr, Quad(di) - qi);
            ASSERT_LE(error, bound.error()) << "step " << n;
            if (n >= 1000) {
                worst_share = std::max(worst_share, error / bound.error());
            }
        }
    }
    EXPECT_GT(rebases, 0);
    // A bound far above every error it bounds would recount pixels for nothing. (A first-order
    // worst case adds every rounding with one sign; here it stays within 350 times the error.)
    EXPECT_GT(worst_share, 1e-3);
}

}  // namespace
}  // namespace vortelle
