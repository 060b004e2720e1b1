#include "core/deep/reference_orbit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/common/usable_cores.h"
#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"

namespace vortelle {

namespace {

WideFloat squared_norm(WideFloat re, WideFloat im) noexcept {
    return re * re + im * im;
}

// The helper threads for an orbit of `steps` more steps at `bits` bits.
unsigned squaring_helpers(Squaring squaring, long bits, std::int64_t steps) {
    if (squaring == Squaring::OneThread) {
        return 0;
    }
    if (squaring == Squaring::Automatic &&
        (bits < kParallelSquaringBits || steps < kParallelSquaringSteps)) {
        return 0;
    }
    // Two helpers and the caller on three cores; on two, one helper takes one of the three.
    return std::min(2u, usable_cores() - 1);
}

// Shares the squarings only while that pays. Three threads in step with each other lose to one
// wherever a helper waits for a core: on a busy machine each step then waits for the scheduler.
// Every kSharingRetry windows it times one window each way and keeps the faster.
class SharingChoice {
  public:
    SharingChoice(SquaringTeam& team, bool adaptive)
        : team_(team), adaptive_(adaptive && team.helpers() > 0) {}

    // At the end of each window of steps.
    void window_done() {
        if (!adaptive_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now - last_;
        last_ = now;
        if (phase_ == Phase::TimingShared) {
            shared_ = elapsed;
            team_.share(false);
            phase_ = Phase::TimingAlone;
        } else if (phase_ == Phase::TimingAlone) {
            team_.share(shared_ < elapsed);
            phase_ = Phase::Chosen;
            left_ = kSharingRetry;
        } else if (--left_ == 0) {
            team_.share(true);
            phase_ = Phase::TimingShared;
        }
    }

  private:
    enum class Phase { TimingShared, TimingAlone, Chosen };
    SquaringTeam& team_;
    bool adaptive_;
    Phase phase_ = Phase::TimingShared;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration shared_{};
    int left_ = 0;
};

}  // namespace

template <class T>
void ReferenceOrbit<T>::start(const MpReal& cr, const MpReal& ci, long bits, std::int64_t max_n) {
    re_.clear();
    im_.clear();
    circle_.clear();
    // Grown as it goes: a centre that escapes early, or a short period, needs only a short orbit.
    re_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(max_n + 1, 1 << 16)));
    im_.reserve(re_.capacity());
    circle_.reserve(re_.capacity());
    re_.push_back(T(0));
    im_.push_back(T(0));
    circle_.push_back(T(-4.0));
    cr_ = cr;
    ci_ = ci;
    zr_ = MpReal(bits);
    zi_ = MpReal(bits);
    computed_ = 0;
    escaped_ = false;
    dzr_ = WideFloat(0.0);
    dzi_ = WideFloat(0.0);
    lows_.clear();
}

template <class T>
std::int64_t ReferenceOrbit<T>::kept_stop(WideFloat r2) const noexcept {
    // The lows fall step by step: the first below r^2 is the first step below it.
    const auto it =
        std::find_if(lows_.begin(), lows_.end(), [r2](const Low& low) { return low.ratio < r2; });
    return it == lows_.end() ? -1 : it->n;
}

template <class T>
bool ReferenceOrbit<T>::period_reached(WideFloat r2) {
    const WideFloat zr = from_mp<WideFloat>(zr_);
    const WideFloat zi = from_mp<WideFloat>(zi_);
    const WideFloat dz2 = squared_norm(dzr_, dzi_);
    bool stop = false;
    if (dz2.mantissa() != 0) {
        const WideFloat ratio = quotient(squared_norm(zr, zi), dz2);
        if (lows_.empty() || ratio < lows_.back().ratio) {
            lows_.push_back({computed_, ratio});
        }
        stop = ratio < r2;
    }
    // dZ_{n+1} = 2 Z_n dZ_n + 1, ready for the next step.
    const WideFloat two(2.0);
    const WideFloat nr = two * (zr * dzr_ - zi * dzi_) + WideFloat(1.0);
    dzi_ = two * (zr * dzi_ + zi * dzr_);
    dzr_ = nr;
    return stop;
}

template <class T>
void ReferenceOrbit<T>::compute(const MpReal& cr, const MpReal& ci, std::int64_t max_n,
                                WideFloat radius, const std::atomic<bool>& terminated,
                                const FractionReport& report) {
    drop_adopted();
    const long bits = std::max(cr.precision(), ci.precision());
    const bool same_centre = computed_ >= 0 && zr_.precision() == bits &&
                             cr_.precision() == cr.precision() &&
                             ci_.precision() == ci.precision() && MpReal::compare(cr_, cr) == 0 &&
                             MpReal::compare(ci_, ci) == 0;
    if (!same_centre) {
        start(cr, ci, bits, max_n);
        // dZ_1 = 2 Z_0 dZ_0 + 1.
        period_reached(WideFloat(0.0));
    }
    complete_ = false;
    const WideFloat r2 = radius * radius;
    const std::int64_t kept = kept_stop(r2);
    if (kept >= 0 && kept <= max_n) {
        length_ = kept;
    } else {
        length_ = std::min(computed_, max_n);
        if (!iterate(cr, ci, max_n, r2, terminated, report)) {
            return;
        }
    }
    complete_ = true;
    if (report) {
        report(1.0);
    }
}

// From computed_ on; false where `terminated` stopped it.
template <class T>
bool ReferenceOrbit<T>::iterate(const MpReal& cr, const MpReal& ci, std::int64_t max_n,
                                WideFloat r2, const std::atomic<bool>& terminated,
                                const FractionReport& report) {
    if (computed_ >= max_n || escaped_) {
        return true;
    }
    SquaringTeam team(squaring_helpers(squaring_, zr_.precision(), max_n - computed_));
    SharingChoice choice(team, squaring_ == Squaring::Automatic);
    const long bits = zr_.precision();
    MpReal zr2(bits), zi2(bits), sum(bits), sum2(bits);
    // The squares of the latest Z, which its step and its distance to the circle both use.
    team.squares(zr_, zi_, zr2, zi2, sum, sum2);
    // At the deepest views a step takes tens of microseconds: a stop lands within 100 ms.
    constexpr std::int64_t kPoll = 1024;
    for (std::int64_t n = computed_ + 1; n <= max_n; ++n) {
        mp_step_from_squares(zr_, zi_, zr2, zi2, sum2, cr, ci, sum);
        team.squares(zr_, zi_, zr2, zi2, sum, sum2);
        re_.push_back(from_mp<T>(zr_));
        im_.push_back(from_mp<T>(zi_));
        computed_ = n;
        length_ = n;
        ++iterated_;
        const double d2 = zr2.to_double() + zi2.to_double();
        if (std::fabs(d2 - 4) < kOrbitCircleWindow) {
            MpReal::add(sum, zr2, zi2);
            mpfr_sub_ui(sum.get(), sum.get(), 4, MPFR_RNDN);
            circle_.push_back(from_mp<T>(sum));
            escaped_ = sum.sign() > 0;
        } else {
            circle_.push_back(T(d2 - 4));
            escaped_ = d2 > 4;
        }
        if (escaped_ || period_reached(r2)) {
            break;
        }
        if (n % kPoll == 0) {
            choice.window_done();
            if (terminated.load(std::memory_order_relaxed)) {
                return false;
            }
            if (report) {
                report(static_cast<double>(n) / static_cast<double>(max_n));
            }
        }
    }
    return true;
}

template class ReferenceOrbit<double>;
template class ReferenceOrbit<long double>;
template class ReferenceOrbit<WideFloat>;
template class ReferenceOrbit<Quad>;

}  // namespace vortelle
