#include "batch/memory_guard.h"

#include <cstdint>
#include <string>

#include "batch/band_render.h"
#include "core/common/memory_limits.h"

namespace vortelle::batch {

void require_memory_for(int width, int height, unsigned threads) {
    const std::optional<std::string> refusal =
        memory_shortfall("a " + std::to_string(width) + "x" + std::to_string(height) + " picture",
                         band_render_bytes(width, height, threads));
    if (refusal) {
        throw NotEnoughMemory(*refusal);
    }
}

}  // namespace vortelle::batch
