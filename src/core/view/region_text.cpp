#include "core/view/region_text.h"

#include <cmath>
#include <cstdint>

#include "core/view/navigation.h"

namespace vortelle {

namespace {

std::string bound_text(const MpReal& v) {
    // Digits for 64 bits more than the number holds: read back, it is off by a 2^-64 of its last
    // bit, far below any pixel's share of it.
    const long digits = static_cast<long>(std::ceil(static_cast<double>(v.precision() + 64) *
                                                    0.30102999566398120)) +
                        2;
    return v.to_scientific(static_cast<int>(digits));
}

std::string bound_text(Extended v) {
    MpReal m(64);
    m.set(v);
    return bound_text(m);
}

double log10_abs(const MpReal& v) {
    std::int64_t e = 0;
    const double m = v.mantissa_exponent(e);
    return std::log10(std::fabs(m)) + static_cast<double>(e) * 0.30102999566398120;
}

}  // namespace

std::optional<ClassicRegion> classic_region_of(const ViewState& view) {
    const ClassicRegion r{view.x_min, view.y_min, view.x_max, view.y_max};
    if (!std::isfinite(r.x_min) || !std::isfinite(r.y_min) || !std::isfinite(r.x_max) ||
        !std::isfinite(r.y_max)) {
        return std::nullopt;
    }
    return r;
}

std::array<std::string, 4> region_texts(const ViewState& view) {
    if (precise_view(view)) {
        const PreciseRegion& r = view.precise;
        return {bound_text(r.x_min), bound_text(r.y_min), bound_text(r.x_max), bound_text(r.y_max)};
    }
    return {bound_text(view.x_min), bound_text(view.y_min), bound_text(view.x_max),
            bound_text(view.y_max)};
}

DeepView deep_view_of(const ViewState& view) {
    return DeepView::from_bounds(region_texts(view));
}

double zoom_log10(const ViewState& view) {
    if (precise_view(view)) {
        const PreciseRegion& r = view.precise;
        MpReal dy(r.y_max.precision());
        MpReal::sub(dy, r.y_max, r.y_min);
        if (dy.is_zero()) {
            return 0;
        }
        return std::log10(4.0) - log10_abs(dy);
    }
    const Extended dy = std::fabs(view.y_max - view.y_min);
    if (!(dy > 0) || !std::isfinite(dy)) {
        return 0;
    }
    return static_cast<double>(std::log10(4.0L / dy));
}

}  // namespace vortelle
