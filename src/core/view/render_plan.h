#pragma once
// What a render of the window's view runs: the engine, chosen by the function the batch renderer
// asks, and the iteration limit, the user's own or the automatic one (iteration_limit.h).

#include <cstdint>
#include <optional>
#include <string>

#include "core/view/engine_choice.h"
#include "core/view/view_state.h"

namespace vortelle {

struct RenderPlan {
    EngineKind engine = EngineKind::Classic;
    std::uint32_t limit = 0;
};

// A view the deep engine would have to draw but refuses as beyond the reach or the depth of
// core/files/view_limits.h keeps the deep engine: its render fails and says why, rather than the
// classic engine drawing what it cannot tell apart.
RenderPlan plan_render(const ViewState& view, int width, int height);

// Why the window cannot draw the view at width x height (ViewLimitError's message), or nothing.
// Only the views that need the deep engine there are bounded. The classic engine draws every
// other view by its own rules, and so do the views wider than the reach (the classic window
// zoomed out, as far as its numbers go), whose region the deep engine reads no more than a
// region without size.
std::optional<std::string> view_limit_refusal(const ViewState& view, int width, int height);

}  // namespace vortelle
