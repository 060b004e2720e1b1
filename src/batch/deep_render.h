#pragma once
// The batch renderer's views beyond the classic engine: the deep engine run through the render
// session, its picture written from the counts, the counts as NumPy, and the check of sample
// pixels against direct MPFR counts.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "batch/render_output.h"
#include "core/colour/palettes.h"
#include "core/deep/deep_view.h"
#include "core/files/output_file.h"

namespace vortelle::batch {

struct DeepJob {
    const DeepView* view = nullptr;
    int width = 0;
    int height = 0;
    std::uint32_t max_iterations = 0;
    ColorScheme scheme = ColorScheme::DoubleRainbow;
    unsigned threads = 0;
    bool progress = false;  // phases and percentages on stderr
};

// Refused before any work, with a message, when the orbit, the tables and the counts need more
// memory than the process may take.
void require_memory_for_deep(const DeepView& view, int width, int height,
                             std::uint32_t max_iterations, unsigned threads);

// The counts of the whole picture, row-major; empty when `terminated` stopped the render.
std::vector<std::uint32_t> render_deep_counts(const DeepJob& job, std::atomic<bool>& terminated);

// The counts of the whole picture as the classic engine gives them at that limit (within the
// palette).
std::vector<std::uint32_t> render_classic_counts(long double x_min, long double y_min,
                                                 long double x_max, long double y_max, int width,
                                                 int height, std::int32_t max_iterations,
                                                 unsigned threads);

// The picture painted from counts with the colours of any limit, into a writer opened before the
// render (so that a file that cannot be written is refused before the work), then finished.
void write_picture_from_counts(PictureWriter& writer, const std::vector<std::uint32_t>& counts,
                               int width, int height, ColorScheme scheme,
                               std::uint32_t max_iterations);

// The counts as NumPy into a file opened before the render, then put in place.
void write_counts_file(OutputFile& out, const std::string& path,
                       const std::vector<std::uint32_t>& counts, int width, int height);
// Opens the counts file as write_counts_file() needs it, with the batch renderer's messages.
OutputFile open_counts_file(const std::string& path);

// Checks `samples` seeded pixels against direct MPFR counts and prints the tally. Returns true
// when at least 99 % are exact.
bool verify_picture(const DeepView& view, const std::vector<std::uint32_t>& counts, int width,
                    int height, std::uint32_t max_iterations, int samples, unsigned threads,
                    std::atomic<bool>& terminated);

}  // namespace vortelle::batch
