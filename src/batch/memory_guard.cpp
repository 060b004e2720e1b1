#include "batch/memory_guard.h"

#include <cstdint>
#include <string>

#include "batch/band_render.h"
#include "core/memory_limits.h"

namespace vortelle::batch {

namespace {

std::string mebibytes(double bytes) {
    return std::to_string(static_cast<std::uint64_t>(bytes / (1024.0 * 1024.0) + 0.5)) + " MiB";
}

}  // namespace

void require_memory_for(int width, int height, unsigned threads) {
    const auto needed = static_cast<double>(band_render_bytes(width, height, threads));
    const std::optional<MemoryLimit> limit = tightest_memory_limit();
    if (limit && needed > static_cast<double>(limit->bytes)) {
        throw NotEnoughMemory("not enough memory for a " + std::to_string(width) + "x" +
                              std::to_string(height) + " picture: it needs about " +
                              mebibytes(needed) + ", more than the " +
                              mebibytes(static_cast<double>(limit->bytes)) + " that the " +
                              limit->source + " allows");
    }
}

}  // namespace vortelle::batch
