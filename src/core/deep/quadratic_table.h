#pragma once
// Quadratic skips over the reference orbit, for the stretch where a pixel has drifted too far
// from the reference for the bilinear tables but not yet far enough to need every step: from
// index m, l steps are d -> A d + B dc + AA d^2 + AB d dc + BB dc^2, valid while |d| < R. Each
// perturbed step is exactly quadratic; merging two runs drops the terms of degree three and
// four, and the radius keeps them below `epsilon` of the linear terms, as the bilinear tables
// do with the squares. Where the bilinear tables stop at |d| ~ epsilon |Z|, these reach to
// about sqrt(epsilon) |Z|.

#include <atomic>
#include <cstdint>

#include "core/deep/reference_orbit.h"
#include "core/deep/skip_levels.h"

namespace vortelle {

template <class T>
struct QuadraticStep {
    T ar, ai;    // d
    T br, bi;    // dc
    T aar, aai;  // d^2
    T abr, abi;  // d dc
    T bbr, bbi;  // dc^2
    T radius;    // 0: never valid
};

template <class T>
class QuadraticTable : public SkipTable<QuadraticStep<T>, T> {
  public:
    // dc_max: the largest |dc| of the picture. When `terminated` is set the table is left empty.
    void build(const ReferenceOrbit<T>& orbit, double epsilon, T dc_max,
               const std::atomic<bool>* terminated = nullptr, unsigned threads = 1);
};

// One quadratic skip of d (dc2 = dc^2, the pixel's own). Forced inline: the engine's row loop
// holds the bounded walks too, and called out of line this skip made whole double renders at
// 1e50 a tenth slower.
template <class T>
[[gnu::always_inline]] inline void apply_quadratic(const QuadraticStep<T>& s, T& dr, T& di, T dcr,
                                                   T dci, T dc2r, T dc2i) noexcept {
    const T d2r = dr * dr - di * di;
    const T d2i = T(2) * dr * di;
    const T ddcr = dr * dcr - di * dci;
    const T ddci = dr * dci + di * dcr;
    const T nr = (s.ar * dr - s.ai * di) + (s.br * dcr - s.bi * dci) + (s.aar * d2r - s.aai * d2i) +
                 (s.abr * ddcr - s.abi * ddci) + (s.bbr * dc2r - s.bbi * dc2i);
    const T ni = (s.ar * di + s.ai * dr) + (s.br * dci + s.bi * dcr) + (s.aar * d2i + s.aai * d2r) +
                 (s.abr * ddci + s.abi * ddcr) + (s.bbr * dc2i + s.bbi * dc2r);
    dr = nr;
    di = ni;
}

}  // namespace vortelle
