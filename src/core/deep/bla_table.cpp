#include "core/deep/bla_table.h"

#include <utility>
#include <vector>

#include "core/deep/deep_number.h"
#include "core/deep/double_double.h"

namespace vortelle {

namespace {

// One step from index m: d -> 2 Z_m d + dc, leaving out d^2, which stays below epsilon of
// |2 Z_m d| while |d| < epsilon |2 Z_m|.
template <class T>
BlaStep<T> single_step(const ReferenceOrbit<T>& orbit, std::int64_t m, double epsilon) {
    const T zr = orbit.re()[m];
    const T zi = orbit.im()[m];
    const T two(2);
    BlaStep<T> s{two * zr, two * zi, T(1), T(0), T(0)};
    s.radius = T(epsilon) * magnitude(s.ar, s.ai);
    return s;
}

// x, then y: d -> A_y (A_x d + B_x dc) + B_y dc, valid while d is valid for x and its image
// A_x d + B_x dc is valid for y.
template <class T>
BlaStep<T> merge(const BlaStep<T>& x, const BlaStep<T>& y, T dc_max) {
    BlaStep<T> z;
    z.ar = y.ar * x.ar - y.ai * x.ai;
    z.ai = y.ar * x.ai + y.ai * x.ar;
    z.br = y.ar * x.br - y.ai * x.bi + y.br;
    z.bi = y.ar * x.bi + y.ai * x.br + y.bi;
    const T ax = magnitude(x.ar, x.ai);
    const T bx = magnitude(x.br, x.bi);
    const T room = y.radius - bx * dc_max;
    T r(0);
    if (T(0) < room && T(0) < ax) {
        r = min_of(x.radius, quotient(room, ax));
    }
    z.radius = r;
    return usable_or_never(z, z.ar, z.ai, z.br, z.bi, z.radius);
}

}  // namespace

template <class T>
void BlaTable<T>::build(const ReferenceOrbit<T>& orbit, double epsilon, T dc_max) {
    const std::int64_t length = orbit.length();
    // Runs of 2 steps from m = 1, 3, 5, ..., ending at or before the orbit's last index.
    std::vector<BlaStep<T>> first;
    first.reserve(static_cast<std::size_t>(length / 2));
    for (std::int64_t m = 1; m + 2 <= length; m += 2) {
        first.push_back(
            merge(single_step(orbit, m, epsilon), single_step(orbit, m + 1, epsilon), dc_max));
    }
    this->levels_.build(std::move(first), [dc_max](const BlaStep<T>& x, const BlaStep<T>& y) {
        return merge(x, y, dc_max);
    });
}

template class BlaTable<double>;
template class BlaTable<long double>;
template class BlaTable<WideFloat>;
template class BlaTable<DoubleDouble>;

}  // namespace vortelle
