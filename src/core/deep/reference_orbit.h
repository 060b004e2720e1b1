#pragma once
// The reference orbit of the deep engine: Z_0 = 0, Z_{n+1} = Z_n^2 + C at the view's centre C,
// iterated in MPFR and kept in the engine's number type. Every pixel is iterated as a small
// difference from it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/deep/deep_number.h"
#include "core/deep/mp_real.h"
#include "core/deep/wide_float.h"

namespace vortelle {

// Told the fraction done (0..1) now and then; the orbit's work is the longest single step of a
// deep render.
using FractionReport = std::function<void(double fraction)>;

// Whether the MPFR squarings of a step are shared with helper threads: Automatic above
// kParallelSquaringBits (deep_tuning.h) where the process has the cores; the others force one
// way, for comparisons.
enum class Squaring { Automatic, OneThread, Shared };

template <class T>
class ReferenceOrbit {
  public:
    // Iterates until n = max_n or until |Z_n|^2 > 4 (the centre escapes); then length() is that
    // n and Z_0 .. Z_length() are kept. Polls `terminated` every 1024 steps and returns
    // early (complete() false) when it is set.
    //
    // With a radius r > 0, the orbit of a view whose pixels lie within r of the centre, it also
    // stops at the first n >= 1 where |Z_n| < r |dZ_n/dC| (near a nucleus of period n, or where
    // the view's pixels have spread as far as Z_n itself). A pixel that reaches the end goes on
    // from Z_0 = 0 with d = z; rounding z = Z_n + d moves it by about u |Z_n| / |dZ_n/dC| < u r
    // in c, u the pixel type's unit roundoff: far below its spacing. dZ/dC is carried in the wide
    // type, from Z rounded to a double: the test needs a few bits of it, not MPFR's.
    //
    // The steps already iterated for the same centre at the same precision are kept (zooming at
    // one centre, a stopped render): a shorter orbit, or a larger radius, is a prefix of them, a
    // longer one goes on from where they end. Either way the values and the stop are the ones a
    // fresh orbit would have.
    void compute(const MpReal& cr, const MpReal& ci, std::int64_t max_n, WideFloat radius,
                 const std::atomic<bool>& terminated, const FractionReport& report);
    void compute(const MpReal& cr, const MpReal& ci, std::int64_t max_n,
                 const std::atomic<bool>& terminated, const FractionReport& report) {
        compute(cr, ci, max_n, WideFloat(0.0), terminated, report);
    }
    void set_squaring(Squaring s) noexcept { squaring_ = s; }

    // The same orbit as `wider` holds it, rounded to T: one MPFR orbit serves two types.
    template <class U>
    void round_from(const ReferenceOrbit<U>& wider) {
        const std::size_t n = static_cast<std::size_t>(wider.length()) + 1;
        drop_adopted();
        const auto narrow = [n](std::vector<T>& out, const U* in) {
            out.resize(n);
            for (std::size_t k = 0; k < n; ++k) {
                out[k] = narrowed<T>(in[k]);
            }
        };
        narrow(re_, wider.re());
        narrow(im_, wider.im());
        narrow(circle_, wider.circle());
        length_ = wider.length();
        complete_ = wider.complete();
        iterated_ = wider.steps_iterated();
        computed_ = -1;  // no MPFR state of its own to go on from
    }

    // Serves arrays held elsewhere (a mapped orbit file) as a complete orbit of `length` steps,
    // without a copy; `keep` keeps them alive. compute() and round_from() start anew.
    void adopt(const T* re, const T* im, const T* circle, std::int64_t length,
               std::shared_ptr<const void> keep) {
        re_.clear();
        im_.clear();
        circle_.clear();
        adopted_re_ = re;
        adopted_im_ = im;
        adopted_circle_ = circle;
        keep_ = std::move(keep);
        length_ = length;
        complete_ = true;
        computed_ = -1;  // no MPFR state to go on from
    }

    std::int64_t length() const noexcept { return length_; }
    // Steps iterated in MPFR over this object's life.
    std::int64_t steps_iterated() const noexcept { return iterated_; }
    bool complete() const noexcept { return complete_; }
    const T* re() const noexcept { return adopted_re_ != nullptr ? adopted_re_ : re_.data(); }
    const T* im() const noexcept { return adopted_im_ != nullptr ? adopted_im_ : im_.data(); }
    // |Z_n|^2 - 4, exact to T's precision where Z_n lies near the circle |z| = 2 (within 2^-10),
    // so that a pixel near that circle is told in or out by its own small difference rather than
    // by the rounding of Z_n.
    const T* circle() const noexcept {
        return adopted_circle_ != nullptr ? adopted_circle_ : circle_.data();
    }

    // The bytes a reference of that many steps holds.
    static std::uint64_t bytes_for(std::int64_t steps) noexcept {
        return static_cast<std::uint64_t>(steps + 1) * 3 * sizeof(T);
    }

  private:
    void drop_adopted() noexcept {
        keep_.reset();
        adopted_re_ = adopted_im_ = adopted_circle_ = nullptr;
    }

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
    // dZ_computed_/dC, and the steps n where |Z_n|^2 / |dZ_n/dC|^2 falls below every earlier
    // step's: the first of them below r^2 is the stop for radius r.
    WideFloat dzr_, dzi_;
    struct Low {
        std::int64_t n;
        WideFloat ratio;
    };
    std::vector<Low> lows_;
    Squaring squaring_ = Squaring::Automatic;

    void start(const MpReal& cr, const MpReal& ci, long bits, std::int64_t max_n);
    std::int64_t kept_stop(WideFloat r2) const noexcept;
    // The period test at the latest step; true where it stops the orbit.
    bool period_reached(WideFloat r2);
    bool iterate(const MpReal& cr, const MpReal& ci, std::int64_t max_n, WideFloat r2,
                 const std::atomic<bool>& terminated, const FractionReport& report);
    // Set by adopt(): the arrays served instead of the vectors, and what keeps them.
    const T* adopted_re_ = nullptr;
    const T* adopted_im_ = nullptr;
    const T* adopted_circle_ = nullptr;
    std::shared_ptr<const void> keep_;
};

}  // namespace vortelle
