#pragma once
// The window's region as the engines read it: the classic engine's extended bounds, and decimal
// text with every bit the view holds, which the deep engine and `vortelle-render --region` take.

#include <array>
#include <optional>
#include <string>

#include "core/deep/deep_view.h"
#include "core/view/engine_choice.h"
#include "core/view/view_state.h"

namespace vortelle {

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

}  // namespace vortelle
