#include "core/render_plan.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/intconv.h"
#include "core/navigation.h"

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

std::uint32_t automatic_limit(std::int32_t scheme_limit, double zoom_log10, std::uint32_t boost) {
    const double depth = std::max(0.0, zoom_log10);
    const double limit = std::max(static_cast<double>(scheme_limit), 250.0 * depth) *
                         static_cast<double>(std::max<std::uint32_t>(boost, 1));
    return static_cast<std::uint32_t>(std::min(limit, static_cast<double>(kMaxIterationLimit)));
}

RenderPlan plan_render(const ViewState& view, int width, int height) {
    const std::int32_t scheme_limit = view.max_iterations;
    const std::optional<ClassicRegion> classic = classic_region_of(view);
    RenderPlan plan;
    if (view.fixed_limit != 0) {
        plan.limit = view.fixed_limit;
        plan.engine =
            choose_engine(EngineRequest::Auto, classic, width, height, plan.limit, scheme_limit);
    } else {
        plan.engine =
            choose_engine(EngineRequest::Auto, classic, width, height, scheme_limit, scheme_limit);
        plan.limit = plan.engine == EngineKind::Classic
                         ? static_cast<std::uint32_t>(scheme_limit)
                         : automatic_limit(scheme_limit, zoom_log10(view), view.limit_boost);
    }
    if (plan.engine == EngineKind::Deep) {
        try {
            (void)deep_view_of(view);
        } catch (const DeepViewError&) {
            // No view with a size at any precision: the classic engine draws what it reads.
            plan = {EngineKind::Classic, static_cast<std::uint32_t>(scheme_limit)};
        }
    }
    return plan;
}

std::optional<std::uint32_t> parse_iteration_limit(const std::string& text) {
    std::string lower;
    for (const char ch : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (lower == "automatic") {
        return 0u;
    }
    return parse_iteration_limit_digits(text);
}

std::uint32_t next_limit_boost(std::uint32_t boost, const std::uint32_t* counts, std::size_t n,
                               std::uint32_t limit) {
    if (n == 0) {
        return boost;
    }
    std::size_t late = 0;
    for (std::size_t k = 0; k < n; ++k) {
        late += counts[k] >= limit / 2 && counts[k] < limit ? 1 : 0;
    }
    if (late * 100 >= n) {
        return std::min(boost * 2, kMaxLimitBoost);
    }
    if (late * 1000 < n) {
        return std::max<std::uint32_t>(boost / 2, 1);
    }
    return boost;
}

}  // namespace vortelle
