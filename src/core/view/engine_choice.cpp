#include "core/view/engine_choice.h"

#include <cmath>
#include <vector>

#include "core/classic/render_engine.h"

namespace vortelle {

namespace {

bool distinct_values(const std::vector<double>& table) {
    for (std::size_t k = 0; k < table.size(); ++k) {
        if (!std::isfinite(table[k]) || (k > 0 && table[k] == table[k - 1])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string_view engine_name(EngineKind kind) noexcept {
    return kind == EngineKind::Classic ? "classic" : "deep";
}

bool classic_resolves(const ClassicRegion& r, int width, int height) {
    if (width <= 0 || height <= 0) {
        return false;
    }
    const Extended dx = r.x_max - r.x_min;
    const Extended dy = r.y_max - r.y_min;
    if (!std::isfinite(dx) || !std::isfinite(dy) || dx == 0 || dy == 0) {
        return false;
    }
    std::vector<double> xs(static_cast<std::size_t>(width));
    std::vector<double> ys(static_cast<std::size_t>(height));
    fill_coords(xs.data(), static_cast<unsigned>(width), r.x_min, dx);
    fill_coords(ys.data(), static_cast<unsigned>(height), r.y_min, dy);
    return distinct_values(xs) && distinct_values(ys);
}

EngineKind choose_engine(EngineRequest request, const std::optional<ClassicRegion>& classic,
                         int width, int height, std::int64_t max_iterations,
                         std::int32_t scheme_limit) {
    switch (request) {
        case EngineRequest::Classic:
            return EngineKind::Classic;
        case EngineRequest::Deep:
            return EngineKind::Deep;
        case EngineRequest::Auto:
            break;
    }
    if (max_iterations != scheme_limit || !classic) {
        return EngineKind::Deep;
    }
    return classic_resolves(*classic, width, height) ? EngineKind::Classic : EngineKind::Deep;
}

std::optional<std::string> engine_refusal(EngineRequest request,
                                          const std::optional<ClassicRegion>& classic,
                                          bool deep_readable, int width, int height) {
    if (request == EngineRequest::Classic && classic &&
        !classic_resolves(*classic, width, height)) {
        return "the classic engine cannot tell this view's pixels apart at " +
               std::to_string(width) + "x" + std::to_string(height) +
               " (neighbouring pixels get one value); use --engine deep or auto";
    }
    if (request == EngineRequest::Deep && !deep_readable) {
        return std::string("the deep engine cannot draw this view");
    }
    return std::nullopt;
}

}  // namespace vortelle
