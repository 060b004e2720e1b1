#include "core/view/view_state.h"

#include <algorithm>

namespace vortelle {

ViewState::ViewState()
    : x_coords(static_cast<std::size_t>(kMaxColumns)),
      y_coords(static_cast<std::size_t>(kMaxRows)) {}

void grow_tables(ViewState& view, int width, int height) {
    const auto grow = [](std::vector<double>& table, int size) {
        const auto wanted = static_cast<std::size_t>(std::clamp(size, 0, kMaxPictureSide));
        if (table.size() < wanted) {
            table.resize(wanted, 0.0);
        }
    };
    grow(view.x_coords, width);
    grow(view.y_coords, height);
}

}  // namespace vortelle
