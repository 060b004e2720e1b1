#pragma once
// The batch renderer's views beyond the classic engine: the deep engine run through the render
// session, its picture written from the counts, the counts as NumPy, and the check of sample
// pixels against direct MPFR counts.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "batch/render_output.h"
#include "core/colour/colouring.h"
#include "core/colour/palettes.h"
#include "core/colour/pixel_values.h"
#include "core/deep/deep_engine.h"
#include "core/deep/deep_view.h"
#include "core/deep/direct_count.h"
#include "core/files/exr_file.h"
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
    bool exact = false;     // every count proven by its bound or counted again (Recount::Always)
    // Where the reference orbit comes from when it serves the view (DeepEngine::use_orbit).
    std::shared_ptr<const OrbitFile> orbit;
    // Automatic: raised while unresolved, as the window raises it, up to raise_up_to.
    bool raise_limit = false;
    std::uint32_t raise_up_to = 0;
};

// What a deep render of the view holds at its peak, the program's own share included: the
// engine's orbit, tables and counts (DeepEngine::bytes_for), a row of the picture on its way to
// the file per thread, and the program itself (its code, libraries, stacks and the file's
// buffers). With `exact` (--exact), the recounts' orbits and tables too.
std::uint64_t deep_render_bytes(const DeepView& view, int width, int height,
                                std::uint32_t max_iterations, unsigned threads, bool exact = false);

// Refused before any work, with a message, when the orbit, the tables and the counts need more
// memory than the process may take.
void require_memory_for_deep(const DeepView& view, int width, int height,
                             std::uint32_t max_iterations, unsigned threads, bool exact);

// The counts of a finished deep render, row-major, kept where the engine wrote them: a copy
// would take four bytes a pixel more at the render's peak.
class DeepCounts {
  public:
    DeepCounts() = default;
    explicit DeepCounts(std::unique_ptr<DeepEngine> engine) : engine_(std::move(engine)) {}
    bool empty() const noexcept { return engine_ == nullptr; }
    const std::uint32_t* data() const noexcept { return engine_ ? engine_->counts() : nullptr; }
    // Everything the engine kept of each pixel, for the colouring and the raw-channel file.
    PixelValues values() const noexcept { return engine_ ? engine_->values() : PixelValues{}; }
    // MPFR steps of the reference orbit the render iterated itself: none where it took a shared
    // one.
    // The limit the render ended at: above the one asked for where it was raised.
    std::uint32_t limit() const noexcept { return engine_ ? engine_->max_iterations() : 0; }
    std::int64_t orbit_steps() const noexcept {
        return engine_ ? engine_->orbit_steps_iterated() : 0;
    }

  private:
    std::unique_ptr<DeepEngine> engine_;
};

// The counts of the whole picture; empty when `terminated` stopped the render.
// The engine's options for a batch render on `threads` threads (0: every core).
DeepOptions batch_deep_options(unsigned threads, bool exact);

DeepCounts render_deep_counts(const DeepJob& job, std::atomic<bool>& terminated);

// The counts of the whole picture as the classic engine gives them at that limit (within the
// palette).
std::vector<std::uint32_t> render_classic_counts(long double x_min, long double y_min,
                                                 long double x_max, long double y_max, int width,
                                                 int height, std::int32_t max_iterations,
                                                 unsigned threads);

// What the classic engine keeps of each pixel: its counts alone.
PixelValues counts_only(const std::uint32_t* counts, int width, int height, std::uint32_t limit);

// The colours of the picture's rows as write_picture_from_values paints them (y = 0 at the top),
// so that the raw-channel file's R, G, B are the picture's pixels. `values` must outlive it.
std::function<void(int y, TColor* row)> picture_colours(const PixelValues& values,
                                                        const Colouring& colouring,
                                                        ColorScheme scheme);

// The picture painted from the values of a render by the colouring the window paints them with
// (core/colour/colouring.h), into a writer opened before the render (so that a file that cannot
// be written is refused before the work), then completed; the caller commits it.
void write_picture_from_values(PictureWriter& writer, const PixelValues& values,
                               const Colouring& colouring, ColorScheme scheme);

// The counts as NumPy into a file opened before the render, then completed; the caller commits
// it.
void write_counts_file(OutputFile& out, const std::string& path, const std::uint32_t* counts,
                       int width, int height);

// Opens the counts file as write_counts_file() needs it, with the batch renderer's messages.
// Refused: a name that would make a file not ending in ".npy" ("-" among them: standard output
// is /dev/stdout), and a file that the picture or one of `inputs` (the files the view was read
// from) is too, by device and inode, through any links.
OutputFile open_counts_file(const std::string& path, const PictureWriter* picture,
                            const std::vector<std::string>& inputs);

// Opens the raw-channel file as write_exr_file() needs it, refused as open_counts_file() refuses
// its names (but for ".exr"), and also when it is the counts file.
OutputFile open_exr_file(const std::string& path, const PictureWriter* picture,
                         const OutputFile* counts, const std::vector<std::string>& inputs);

// The picture, the counts file and the raw-channel file of a run: opened before the work, so
// that one that cannot be written is refused at once, and each a new file until all are
// complete and commit() puts them in place. An empty picture name, or no counts or EXR name:
// that file is not written.
class RunFiles {
  public:
    RunFiles(const std::string& picture, const std::optional<std::string>& counts,
             const std::optional<std::string>& exr, const std::vector<std::string>& inputs,
             int width, int height);

    PictureWriter* picture() noexcept { return picture_.get(); }
    bool has_exr() const noexcept { return exr_.has_value(); }
    // The counts written into the counts file and completed; nothing without one.
    void write_counts(const std::uint32_t* counts);
    // The raw channels of `values`, with the picture's colours in that colouring and scheme and
    // the view as a location file (if it has one), compressed on `threads` threads, written into
    // the EXR file and completed; nothing without one.
    void write_exr(const PixelValues& values, const Colouring& colouring, ColorScheme scheme,
                   const std::optional<std::string>& location, unsigned threads);
    // Every file, complete, takes its name (a device or pipe is closed).
    void commit();
    // The names of the files, for a message: "a.png, c.npy and r.exr".
    std::string names() const;
    bool several() const noexcept {
        return (picture_ ? 1 : 0) + (counts_ ? 1 : 0) + (exr_ ? 1 : 0) > 1;
    }

  private:
    std::string picture_path_;
    std::optional<std::string> counts_path_;
    std::optional<std::string> exr_path_;
    int width_;
    int height_;
    std::unique_ptr<PictureWriter> picture_;
    std::optional<OutputFile> counts_;
    std::optional<OutputFile> exr_;
};

// The line the check prints: how many samples equal their direct counts, how many are within one,
// and the largest difference with its pixel (column, then row as the counts file holds them) and
// both counts, the picture's first.
std::string verify_report(const std::vector<VerifySample>& checked);

// Checks `samples` seeded pixels against direct MPFR counts and prints the tally. Returns true
// when at least 99 % are exact.
bool verify_picture(const DeepView& view, const std::uint32_t* counts, int width, int height,
                    std::uint32_t max_iterations, int samples, unsigned threads,
                    std::atomic<bool>& terminated);

}  // namespace vortelle::batch
