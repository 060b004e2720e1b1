#include "core/deep/quadratic_table.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/deep/deep_number.h"
#include "core/deep/double_double.h"

namespace vortelle {

namespace {

// |d| never reaches this before the pixel escapes (|z|, |Z| < 2): a run of single steps, which
// are exact, is valid for every d.
template <class T>
T no_limit() {
    return T(16);
}

template <class T>
struct Cx {
    T r, i;
};
template <class T>
Cx<T> operator*(Cx<T> a, Cx<T> b) {
    return {a.r * b.r - a.i * b.i, a.r * b.i + a.i * b.r};
}
template <class T>
Cx<T> operator+(Cx<T> a, Cx<T> b) {
    return {a.r + b.r, a.i + b.i};
}
template <class T>
T mag(Cx<T> a) {
    return magnitude(a.r, a.i);
}

// The largest u >= 0 with a u^2 + b u + k <= 0 on all of [0, u] (a >= 0), at most no_limit.
template <class T>
T largest_below(T a, T b, T k) {
    const T zero(0);
    if (zero < k) {
        return zero;
    }
    T u;
    if (!(zero < a)) {
        if (!(zero < b)) {
            return no_limit<T>();
        }
        u = quotient(-k, b);
    } else {
        const T s = root_of(b * b - T(4) * a * k);
        // Of the two forms of the root, the one without cancellation.
        u = zero < b ? quotient(T(2) * (-k), b + s) : quotient(s - b, T(2) * a);
    }
    return min_of(u, no_limit<T>());
}

template <class T>
QuadraticStep<T> single_step(const ReferenceOrbit<T>& orbit, std::int64_t m) {
    const T two(2);
    const T zero(0);
    return {
        two * orbit.re()[m], two * orbit.im()[m], T(1), zero, T(1), zero, zero, zero, zero, zero,
        no_limit<T>()};
}

// x, then y. With x's output d1 = L + Q (L its linear, Q its quadratic part in d and dc), y's
// square of d1 keeps L^2 and drops 2 L Q + Q^2, and its d1 dc keeps L dc and drops Q dc. The
// radius keeps Q <= L (so 2 L Q + Q^2 <= 3 L Q), 3 |AA_y| |Q| and |AB_y| |Q| v each below
// epsilon/2 of |A_y| |L|, and d1 within y's radius; magnitudes are bounded term by term at
// |d| = u, |dc| = v.
template <class T>
QuadraticStep<T> merge(const QuadraticStep<T>& x, const QuadraticStep<T>& y, T v, T eps) {
    const Cx<T> ax{x.ar, x.ai}, bx{x.br, x.bi}, aax{x.aar, x.aai}, abx{x.abr, x.abi},
        bbx{x.bbr, x.bbi};
    const Cx<T> ay{y.ar, y.ai}, by{y.br, y.bi}, aay{y.aar, y.aai}, aby{y.abr, y.abi},
        bby{y.bbr, y.bbi};
    const Cx<T> two{T(2), T(0)};
    const Cx<T> a = ay * ax;
    const Cx<T> b = ay * bx + by;
    const Cx<T> aa = ay * aax + aay * (ax * ax);
    const Cx<T> ab = ay * abx + two * aay * ax * bx + aby * ax;
    const Cx<T> bb = ay * bbx + aay * (bx * bx) + aby * bx + bby;

    const T mAx = mag(ax), mBx = mag(bx), mAAx = mag(aax), mABx = mag(abx), mBBx = mag(bbx);
    const T mAy = mag(ay), mAAy = mag(aay), mABy = mag(aby);
    const T zero(0);
    const T half_eps = eps * T(0.5);
    const T v2 = v * v;
    T r = x.radius;
    // d1 stays within y's radius.
    r = min_of(r, largest_below(mAAx, mAx + mABx * v, mBx * v + mBBx * v2 - y.radius));
    // |Q| <= |L|.
    r = min_of(r, largest_below(mAAx, mABx * v - mAx, mBBx * v2 - mBx * v));
    if (zero < mAAy) {
        r = min_of(
            r, largest_below(mAAx, mABx * v, mBBx * v2 - quotient(half_eps * mAy, T(3) * mAAy)));
    }
    if (zero < mABy) {
        const T w = mABy * v;
        r = min_of(r, largest_below(w * mAAx, w * mABx * v - half_eps * mAy * mAx,
                                    w * mBBx * v2 - half_eps * mAy * mBx * v));
    }
    const QuadraticStep<T> s{a.r, a.i, b.r, b.i, aa.r, aa.i, ab.r, ab.i, bb.r, bb.i, r};
    return usable_or_never(s, s.ar, s.ai, s.br, s.bi, s.aar, s.aai, s.abr, s.abi, s.bbr, s.bbi,
                           s.radius);
}

}  // namespace

template <class T>
void QuadraticTable<T>::build(const ReferenceOrbit<T>& orbit, double epsilon, T dc_max,
                              const std::atomic<bool>* terminated, unsigned threads) {
    using Levels = SkipLevels<QuadraticStep<T>, T>;
    const std::int64_t length = orbit.length();
    const T eps(epsilon);
    // Runs of 2 steps from m = 1, 3, 5, ..., ending at or before the orbit's last index.
    std::vector<QuadraticStep<T>> first(
        static_cast<std::size_t>(std::max<std::int64_t>((length - 1) / 2, 0)));
    split_over_threads(first.size(), threads, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            if (j % Levels::kPoll == 0 && Levels::stopped(terminated)) {
                return;
            }
            const std::int64_t m = 1 + 2 * static_cast<std::int64_t>(j);
            first[j] = merge(single_step(orbit, m), single_step(orbit, m + 1), dc_max, eps);
        }
    });
    if (Levels::stopped(terminated)) {
        this->levels_ = Levels();
        return;
    }
    this->levels_.build(
        std::move(first),
        [dc_max, eps](const QuadraticStep<T>& x, const QuadraticStep<T>& y) {
            return merge(x, y, dc_max, eps);
        },
        terminated, threads);
}

template class QuadraticTable<double>;
template class QuadraticTable<long double>;
template class QuadraticTable<WideFloat>;
template class QuadraticTable<DoubleDouble>;
template class QuadraticTable<Quad>;

}  // namespace vortelle
