#include "core/deep/reference_orbit.h"

#include <algorithm>
#include <cmath>

#include "core/deep/deep_number.h"
#include "core/deep/deep_tuning.h"

namespace vortelle {

template <class T>
void ReferenceOrbit<T>::compute(const MpReal& cr, const MpReal& ci, std::int64_t max_n,
                                const std::atomic<bool>& terminated, const FractionReport& report) {
    const long bits = std::max(cr.precision(), ci.precision());
    const bool same_centre = computed_ >= 0 && zr_.precision() == bits &&
                             cr_.precision() == cr.precision() &&
                             ci_.precision() == ci.precision() && MpReal::compare(cr_, cr) == 0 &&
                             MpReal::compare(ci_, ci) == 0;
    if (!same_centre) {
        re_.clear();
        im_.clear();
        circle_.clear();
        // Grown as it goes: a centre that escapes early needs only a short orbit.
        re_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(max_n + 1, 1 << 20)));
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
    }
    complete_ = false;
    length_ = std::min(computed_, max_n);

    MpReal zr2(bits), zi2(bits), sum(bits);
    // The squares of the latest Z, which its step and its distance to the circle both use.
    MpReal::sqr(zr2, zr_);
    MpReal::sqr(zi2, zi_);
    // At the deepest views a step takes tens of microseconds: a stop lands within 100 ms.
    constexpr std::int64_t kPoll = 1024;
    for (std::int64_t n = computed_ + 1; n <= max_n && !escaped_; ++n) {
        mp_square_add(zr_, zi_, zr2, zi2, cr, ci, sum);
        MpReal::sqr(zr2, zr_);
        MpReal::sqr(zi2, zi_);
        re_.push_back(from_mp<T>(zr_));
        im_.push_back(from_mp<T>(zi_));
        computed_ = n;
        length_ = n;
        ++iterated_;
        const double r2 = zr2.to_double() + zi2.to_double();
        if (std::fabs(r2 - 4) < kOrbitCircleWindow) {
            MpReal::add(sum, zr2, zi2);
            mpfr_sub_ui(sum.get(), sum.get(), 4, MPFR_RNDN);
            circle_.push_back(from_mp<T>(sum));
            escaped_ = sum.sign() > 0;
        } else {
            circle_.push_back(T(r2 - 4));
            escaped_ = r2 > 4;
        }
        if (escaped_) {
            break;
        }
        if (n % kPoll == 0) {
            if (terminated.load(std::memory_order_relaxed)) {
                return;
            }
            if (report) {
                report(static_cast<double>(n) / static_cast<double>(max_n));
            }
        }
    }
    complete_ = true;
    if (report) {
        report(1.0);
    }
}

template class ReferenceOrbit<double>;
template class ReferenceOrbit<long double>;
template class ReferenceOrbit<WideFloat>;
template class ReferenceOrbit<Quad>;

}  // namespace vortelle
