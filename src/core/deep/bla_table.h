#pragma once
// Bilinear approximation over the reference orbit: from reference index m, l steps of the
// perturbed iteration are d -> A d + B dc, as long as |d| < R (the squares the steps leave out
// stay below `epsilon` of the terms they keep, for every dc of the picture). Entries of 2, 4, 8,
// ... steps start at m = 1 + j 2^k and are merged pairwise from single steps, so a pixel skips
// the longest valid run with one lookup per level.

#include <cstdint>

#include "core/deep/reference_orbit.h"
#include "core/deep/skip_levels.h"

namespace vortelle {

template <class T>
struct BlaStep {
    T ar, ai, br, bi;
    T radius;  // 0: never valid
};

template <class T>
class BlaTable : public SkipTable<BlaStep<T>, T> {
  public:
    // dc_max: the largest |dc| of the picture.
    void build(const ReferenceOrbit<T>& orbit, double epsilon, T dc_max);
};

}  // namespace vortelle
