#include "core/view/render_plan.h"

#include "core/view/iteration_limit.h"
#include "core/view/region_text.h"

namespace vortelle {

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

}  // namespace vortelle
