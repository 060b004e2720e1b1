#pragma once
// What a render of the window's view runs: the engine, chosen by the function the batch renderer
// asks, and the iteration limit, the user's own or the automatic one (iteration_limit.h).

#include <cstdint>

#include "core/view/engine_choice.h"
#include "core/view/view_state.h"

namespace vortelle {

struct RenderPlan {
    EngineKind engine = EngineKind::Classic;
    std::uint32_t limit = 0;
};

RenderPlan plan_render(const ViewState& view, int width, int height);

}  // namespace vortelle
