#include "core/view_state.h"

namespace vortelle {

ViewState::ViewState()
    : x_coords(static_cast<std::size_t>(kMaxColumns)), y_coords(static_cast<std::size_t>(kMaxRows)) {}

}  // namespace vortelle
