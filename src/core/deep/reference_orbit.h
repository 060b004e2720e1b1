#pragma once
// The reference orbit of the deep engine: Z_0 = 0, Z_{n+1} = Z_n^2 + C at the view's centre C,
// iterated in MPFR and kept in the engine's number type. Every pixel is iterated as a small
// difference from it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/deep/mp_real.h"

namespace vortelle {

// Told the fraction done (0..1) now and then; the orbit's work is the longest single step of a
// deep render.
using FractionReport = std::function<void(double fraction)>;

template <class T>
class ReferenceOrbit {
  public:
    // Iterates until n = max_n or until |Z_n|^2 > 4 (the centre escapes); then length() is that
    // n and Z_0 .. Z_length() are kept. Polls `terminated` every 1024 steps and returns
    // early (complete() false) when it is set.
    //
    // The steps already iterated for the same centre at the same precision are kept (zooming at
    // one centre, a stopped render): a shorter orbit is a prefix of them, a longer one goes on
    // from where they end. Either way the values are the ones a fresh orbit would have.
    void compute(const MpReal& cr, const MpReal& ci, std::int64_t max_n,
                 const std::atomic<bool>& terminated, const FractionReport& report);

    // The same orbit as `wider` holds it, rounded to T: one MPFR orbit serves two types.
    template <class U>
    void round_from(const ReferenceOrbit<U>& wider) {
        const std::size_t n = static_cast<std::size_t>(wider.length()) + 1;
        re_.assign(wider.re(), wider.re() + n);
        im_.assign(wider.im(), wider.im() + n);
        circle_.assign(wider.circle(), wider.circle() + n);
        length_ = wider.length();
        complete_ = wider.complete();
        iterated_ = wider.steps_iterated();
        computed_ = -1;  // no MPFR state of its own to go on from
    }

    std::int64_t length() const noexcept { return length_; }
    // Steps iterated in MPFR over this object's life.
    std::int64_t steps_iterated() const noexcept { return iterated_; }
    bool complete() const noexcept { return complete_; }
    const T* re() const noexcept { return re_.data(); }
    const T* im() const noexcept { return im_.data(); }
    // |Z_n|^2 - 4, exact to T's precision where Z_n lies near the circle |z| = 2 (within 2^-10),
    // so that a pixel near that circle is told in or out by its own small difference rather than
    // by the rounding of Z_n.
    const T* circle() const noexcept { return circle_.data(); }

    // The bytes a reference of that many steps holds.
    static std::uint64_t bytes_for(std::int64_t steps) noexcept {
        return static_cast<std::uint64_t>(steps + 1) * 3 * sizeof(T);
    }

  private:
    std::vector<T> re_;
    std::vector<T> im_;
    std::vector<T> circle_;
    std::int64_t length_ = 0;
    bool complete_ = false;
    // What the kept steps were iterated for, and where they stopped.
    MpReal cr_, ci_;
    MpReal zr_, zi_;              // Z_computed_
    std::int64_t computed_ = -1;  // -1: nothing kept
    bool escaped_ = false;
    std::int64_t iterated_ = 0;
};

}  // namespace vortelle
