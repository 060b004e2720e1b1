#include "batch/deep_render.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "batch/memory_guard.h"
#include "batch/render_output.h"
#include "core/classic/render_engine.h"
#include "core/colour/colouring.h"
#include "core/deep/deep_engine.h"
#include "core/deep/direct_count.h"
#include "core/files/npy_file.h"
#include "core/files/output_file.h"
#include "core/view/render_session.h"

namespace vortelle::batch {

namespace {

// Phase, percentage and time left on one line of stderr.
class DeepProgress : public RenderObserver {
  public:
    DeepProgress(bool enabled, int width, int height)
        : enabled_(enabled), width_(width), height_(height) {}
    ~DeepProgress() override {
        if (enabled_ && shown_) {
            std::fputc('\n', stderr);
        }
    }

    Size picture_size() override { return {width_, height_}; }

    void phase(DeepPhase phase, double fraction) override {
        if (!enabled_) {
            return;
        }
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        if (phase != phase_) {
            phase_ = phase;
            phase_start_ = now;
        } else if (now - last_ < std::chrono::milliseconds(200) && fraction < 1) {
            return;
        }
        last_ = now;
        static constexpr const char* kNames[] = {"reference orbit", "approximation tables",
                                                 "pixels"};
        const double elapsed = std::chrono::duration<double>(now - phase_start_).count();
        std::string left;
        if (fraction > 0.02 && fraction < 1 && elapsed > 0.5) {
            left =
                ", about " +
                std::to_string(static_cast<long long>(elapsed * (1 - fraction) / fraction + 0.5)) +
                " s left";
        }
        std::fprintf(stderr, "\r\033[K%s: %3d%%%s", kNames[static_cast<int>(phase)],
                     static_cast<int>(fraction * 100), left.c_str());
        std::fflush(stderr);
        shown_ = true;
    }

  private:
    bool enabled_;
    int width_;
    int height_;
    std::mutex mutex_;
    std::optional<DeepPhase> phase_;
    std::chrono::steady_clock::time_point phase_start_{};
    std::chrono::steady_clock::time_point last_{};
    bool shown_ = false;
};

// Takes the full pass's rows of counts from the classic engine.
class CountsSink : public CountRowSink {
  public:
    CountsSink(std::vector<std::uint32_t>& counts, int width) : counts_(counts), width_(width) {}
    void row_done(int y, const std::uint16_t* counts, const int* columns) override {
        std::uint32_t* out = counts_.data() + static_cast<std::size_t>(y) * width_;
        for (int x = 0; x < width_; ++x) {
            out[x] = counts[columns[x]];
        }
    }

  private:
    std::vector<std::uint32_t>& counts_;
    int width_;
};

}  // namespace

namespace {

// The program's own share besides the render's: measured peaks at 1e14 lay 5.7 to 6.3 MB above
// the engine's share, from 8x8 to 8192x8192 pixels.
constexpr std::uint64_t kProgramBytes = std::uint64_t{12} << 20;
constexpr std::uint64_t kThreadBytes = std::uint64_t{256} << 10;

// The engine's share, as DeepEngine::memory_refusal() adds it up.
std::uint64_t engine_bytes(const DeepView& view, int width, int height,
                           std::uint32_t max_iterations, bool exact) {
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return DeepEngine::bytes_for(width, height, max_iterations,
                                 view.grid(width, height).spacing_exponent,
                                 batch_deep_options(0, exact));
}

// Beyond the engine: the picture's rows on their way to the file, MPFR's work per thread, and
// the program itself.
std::uint64_t program_bytes(int width, unsigned threads) {
    const std::uint64_t n = std::max(1u, threads);
    return std::uint64_t{8} * static_cast<std::uint64_t>(std::max(width, 0)) * n + kProgramBytes +
           kThreadBytes * n;
}

}  // namespace

std::uint64_t deep_render_bytes(const DeepView& view, int width, int height,
                                std::uint32_t max_iterations, unsigned threads, bool exact) {
    return engine_bytes(view, width, height, max_iterations, exact) + program_bytes(width, threads);
}

void require_memory_for_deep(const DeepView& view, int width, int height,
                             std::uint32_t max_iterations, unsigned threads, bool exact) {
    const std::optional<std::string> refusal = DeepEngine::memory_refusal(
        "a " + std::to_string(width) + "x" + std::to_string(height) + " picture at " +
            std::to_string(max_iterations) + " iterations (its reference orbit, tables and counts)",
        view, width, height, max_iterations, program_bytes(width, threads),
        batch_deep_options(threads, exact));
    if (refusal) {
        throw NotEnoughMemory(*refusal);
    }
}

DeepOptions batch_deep_options(unsigned threads, bool exact) {
    DeepOptions options;
    options.threads = threads;
    if (exact) {
        options.recount = Recount::Always;
    }
    return options;
}

DeepCounts render_deep_counts(const DeepJob& job, std::atomic<bool>& terminated) {
    auto engine = std::make_unique<DeepEngine>(batch_deep_options(job.threads, job.exact));
    engine->use_orbit(job.orbit);
    DeepRenderRequest request;
    request.view = job.view;
    request.max_iterations = job.max_iterations;
    request.raise_limit = job.raise_limit;
    request.raise_up_to = job.raise_up_to;
    DeepProgress progress(job.progress, job.width, job.height);
    run_deep_render(*engine, request, nullptr, terminated, progress);
    if (terminated.load()) {
        return {};
    }
    return DeepCounts(std::move(engine));
}

std::vector<std::uint32_t> render_classic_counts(long double x_min, long double y_min,
                                                 long double x_max, long double y_max, int width,
                                                 int height, std::int32_t max_iterations,
                                                 unsigned threads) {
    std::vector<double> xs(static_cast<std::size_t>(width));
    std::vector<double> ys(static_cast<std::size_t>(height));
    fill_coords(ys.data(), static_cast<unsigned>(height), y_min, y_max - y_min);
    fill_coords(xs.data(), static_cast<unsigned>(width), x_min, x_max - x_min);
    // Only the counts are kept: any palette of the right length serves.
    ColorTable colors{};
    EngineOptions options;
    options.threads = threads;
    RenderEngine engine(options);
    RenderView view;
    view.x_coords = xs.data();
    view.y_coords = ys.data();
    view.width = width;
    view.height = height;
    view.max_iterations = max_iterations;
    view.colors = colors.data();
    engine.begin(view);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(width) * height);
    CountsSink sink(counts, width);
    const std::atomic<bool> never{false};
    engine.run_full_pass(sink, never);
    return counts;
}

PixelValues counts_only(const std::uint32_t* counts, int width, int height, std::uint32_t limit) {
    PixelValues values;
    values.width = width;
    values.height = height;
    values.limit = limit;
    values.counts = counts;
    return values;
}

std::function<void(int y, TColor* row)> picture_colours(const PixelValues& values,
                                                        const Colouring& colouring,
                                                        ColorScheme scheme) {
    return [width = values.width, colours = ValueColours(values, colouring, scheme)](int y,
                                                                                     TColor* row) {
        const std::size_t line = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        for (int x = 0; x < width; ++x) {
            row[x] = colours(line + static_cast<std::size_t>(x));
        }
    };
}

void write_picture_from_values(PictureWriter& writer, const PixelValues& values,
                               const Colouring& colouring, ColorScheme scheme) {
    const auto colours = picture_colours(values, colouring, scheme);
    const int width = values.width;
    const int height = values.height;
    std::vector<TColor> line(static_cast<std::size_t>(width));
    std::vector<unsigned char> row(writer.row_stride(), 0);
    for (int k = 0; k < height; ++k) {
        colours(writer.bottom_up() ? height - 1 - k : k, line.data());
        for (int x = 0; x < width; ++x) {
            writer.pixel_bytes(line[static_cast<std::size_t>(x)],
                               row.data() + 3 * static_cast<std::size_t>(x));
        }
        writer.write_rows(row.data(), 1);
    }
    writer.finish();
}

namespace {

[[noreturn]] void raise_counts_error(const OutputError& e, const std::string& path) {
    // ENXIO says nothing more than "no reader".
    const int err = e.kind() == OutputError::Kind::NoReader ? 0 : e.error_number();
    const std::string reason = err != 0 ? std::string(" (") + std::strerror(err) + ")" : "";
    throw VortelleError(OutputError::message(e.kind(), shown_path(path), e.reason()) + reason);
}

}  // namespace

namespace {

bool ends_in(const std::string& path, const std::string& extension) {
    if (path.size() < extension.size()) {
        return false;
    }
    std::string ext = path.substr(path.size() - extension.size());
    for (char& c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == extension;
}

[[noreturn]] void refuse_file(const std::string& path, const std::string& why) {
    throw VortelleError("Cannot create file " + shown_path(path) + ": " + why);
}

// What the counts file and the raw-channel file are refused alike for.
struct DataFile {
    const char* extension;
    const char* into_files_only;  // why "-" is refused
    const char* wrong_name;       // why another extension is refused
};

OutputFile open_data_file(const std::string& path, const DataFile& kind,
                          const PictureWriter* picture, const std::vector<std::string>& inputs) {
    if (path == "-") {
        refuse_file(path, kind.into_files_only);
    }
    OutputFile out = [&path] {
        try {
            return OutputFile::open(path);
        } catch (const OutputError& e) {
            raise_counts_error(e, path);
        }
    }();
    // Data under another name is taken for what the name says by whoever opens it next.
    if (out.target() == OutputFile::Target::File && !ends_in(path, kind.extension)) {
        refuse_file(path, kind.wrong_name);
    }
    if (picture != nullptr && out.same_file(picture->file())) {
        refuse_file(path, "it is the picture's file too");
    }
    for (const std::string& input : inputs) {
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && out.is_file(st)) {
            refuse_file(path, "it is the file " + shown_path(input) +
                                  ", which the view was "
                                  "read from");
        }
    }
    return out;
}

}  // namespace

OutputFile open_counts_file(const std::string& path, const PictureWriter* picture,
                            const std::vector<std::string>& inputs) {
    return open_data_file(path,
                          {".npy",
                           "the counts are written into files only; name standard output "
                           "/dev/stdout",
                           "a counts file is NumPy data, and its name must end in .npy"},
                          picture, inputs);
}

OutputFile open_exr_file(const std::string& path, const PictureWriter* picture,
                         const OutputFile* counts, const std::vector<std::string>& inputs) {
    OutputFile out = open_data_file(path,
                                    {".exr",
                                     "the raw channels are written into files only; name "
                                     "standard output /dev/stdout",
                                     "a raw-channel file is OpenEXR, and its name must end in "
                                     ".exr"},
                                    picture, inputs);
    if (counts != nullptr && out.same_file(*counts)) {
        refuse_file(path, "it is the counts file too");
    }
    return out;
}

void write_counts_file(OutputFile& out, const std::string& path, const std::uint32_t* counts,
                       int width, int height) {
    try {
        write_npy_u32(out, counts, width, height);
        out.complete();
    } catch (const OutputError& e) {
        raise_counts_error(e, path);
    }
}

RunFiles::RunFiles(const std::string& picture, const std::optional<std::string>& counts,
                   const std::optional<std::string>& exr, const std::vector<std::string>& inputs,
                   int width, int height)
    : picture_path_(picture), counts_path_(counts), exr_path_(exr), width_(width), height_(height) {
    if (!picture.empty()) {
        picture_ = PictureWriter::open(picture, width, height);
    }
    if (counts) {
        counts_.emplace(open_counts_file(*counts, picture_.get(), inputs));
    }
    if (exr) {
        exr_.emplace(open_exr_file(*exr, picture_.get(), counts_ ? &*counts_ : nullptr, inputs));
    }
}

void RunFiles::write_counts(const std::uint32_t* counts) {
    if (counts_) {
        write_counts_file(*counts_, *counts_path_, counts, width_, height_);
    }
}

void RunFiles::write_exr(const PixelValues& values, const Colouring& colouring, ColorScheme scheme,
                         const std::optional<std::string>& location, unsigned threads) {
    if (!exr_) {
        return;
    }
    ExrImage image;
    image.values = values;
    image.colours = picture_colours(values, colouring, scheme);
    image.location = location;
    image.threads = threads;
    try {
        vortelle::write_exr(*exr_, image);
        exr_->complete();
    } catch (const OutputError& e) {
        raise_counts_error(e, *exr_path_);
    }
}

void RunFiles::commit() {
    if (picture_) {
        picture_->commit();
    }
    for (auto [file, path] : {std::pair{&counts_, &counts_path_}, std::pair{&exr_, &exr_path_}}) {
        if (!*file) {
            continue;
        }
        try {
            (*file)->commit();
        } catch (const OutputError& e) {
            raise_counts_error(e, **path);
        }
    }
}

std::string RunFiles::names() const {
    std::vector<std::string> names;
    if (picture_) {
        names.push_back(shown_path(picture_path_));
    }
    if (counts_) {
        names.push_back(shown_path(*counts_path_));
    }
    if (exr_) {
        names.push_back(shown_path(*exr_path_));
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

std::string verify_report(const std::vector<VerifySample>& checked) {
    int exact = 0;
    int near = 0;
    const VerifySample* worst = nullptr;
    std::uint32_t worst_error = 0;
    for (const VerifySample& s : checked) {
        const std::uint32_t error =
            s.picture > s.direct ? s.picture - s.direct : s.direct - s.picture;
        exact += error == 0 ? 1 : 0;
        near += error <= 1 ? 1 : 0;
        if (error > worst_error) {
            worst_error = error;
            worst = &s;
        }
    }
    const int n = static_cast<int>(checked.size());
    const double percent = n > 0 ? 100.0 * exact / n : 100.0;
    char line[256];
    std::snprintf(line, sizeof line,
                  "verify: %d of %d sample pixels equal their direct MPFR counts (%.1f %%), %d "
                  "within +-1, largest error %u",
                  exact, n, percent, near, worst_error);
    std::string text = line;
    if (worst != nullptr) {
        std::snprintf(line, sizeof line, " at pixel %d,%d (%u against %u)", worst->x, worst->y,
                      worst->picture, worst->direct);
        text += line;
    }
    return text + "\n";
}

bool verify_picture(const DeepView& view, const std::uint32_t* counts, int width, int height,
                    std::uint32_t max_iterations, int samples, unsigned threads,
                    std::atomic<bool>& terminated) {
    const std::vector<VerifySample> checked =
        verify_counts(view, width, height, counts, max_iterations, samples, 1, threads, terminated);
    if (terminated.load()) {
        return false;
    }
    std::fputs(verify_report(checked).c_str(), stdout);
    int exact = 0;
    for (const VerifySample& s : checked) {
        exact += s.picture == s.direct ? 1 : 0;
    }
    const int n = static_cast<int>(checked.size());
    return n == 0 || exact * 100 >= 99 * n;
}

}  // namespace vortelle::batch
