#pragma once
// What a render of the window's view runs: the engine, chosen by the function the batch renderer
// asks, and the iteration limit, the user's own or the automatic one.
//
// Automatic: the scheme's own limit wherever the classic engine draws the view at that limit;
// deeper, max(scheme limit, 250 x log10(zoom)) (zoom = 4 / the region's height, as location
// files count it), times a factor that doubles after each complete deep picture in which at
// least 1 % of the pixels escaped only in the upper half of the limit (detail still cut off),
// and halves after one with under 0.1 % (up to x64; Restart sets it back to 1).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/deep_view.h"
#include "core/engine_choice.h"
#include "core/view_state.h"

namespace vortelle {

struct RenderPlan {
    EngineKind engine = EngineKind::Classic;
    std::uint32_t limit = 0;
};

inline constexpr std::uint32_t kMaxLimitBoost = 64;

// The region as the classic engine reads it: the extended bounds, when finite.
std::optional<ClassicRegion> classic_region_of(const ViewState& view);

// The four bounds as decimal text in the order x_min, y_min, x_max, y_max, with every bit the
// view holds (and 64 more): DeepView::from_bounds of them is the view, as is
// `vortelle-render --region` of them.
std::array<std::string, 4> region_texts(const ViewState& view);

// The view for the deep engine, from region_texts. DeepViewError for a region without size.
DeepView deep_view_of(const ViewState& view);

// log10 of 4 / the region's height, at any depth.
double zoom_log10(const ViewState& view);

// The automatic limit deeper than the classic engine reaches.
std::uint32_t automatic_limit(std::int32_t scheme_limit, double zoom_log10, std::uint32_t boost);

RenderPlan plan_render(const ViewState& view, int width, int height);

// The iteration limit as typed: "Automatic" (any case; 0) or an iteration limit as
// parse_iteration_limit_digits takes it. None for anything else.
std::optional<std::uint32_t> parse_iteration_limit(const std::string& text);

// Automatic's factor after a complete deep picture with these counts at `limit`.
std::uint32_t next_limit_boost(std::uint32_t boost, const std::uint32_t* counts, std::size_t n,
                               std::uint32_t limit);

}  // namespace vortelle
