// vortelle-render: one view rendered by the window's engine into a BMP or PNG file, without a
// display and without Qt. The picture at W x H is the one the window's bitmap holds after a
// finished render at that client size: same table fill, same counts, same palettes.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "batch/band_render.h"
#include "batch/deep_render.h"
#include "batch/keyframes.h"
#include "batch/memory_guard.h"
#include "batch/render_options.h"
#include "batch/render_output.h"
#include "batch/resolved_view.h"
#include "core/classic/fpu_control.h"
#include "core/colour/palettes.h"
#include "core/common/errors.h"
#include "core/common/interrupts.h"
#include "core/common/row_pool.h"
#include "core/common/usable_cores.h"
#include "core/deep/deep_view.h"
#include "core/files/bound_text.h"
#include "core/files/location_file.h"
#include "core/files/output_file.h"
#include "core/files/saved_views.h"
#include "core/files/text_file.h"
#include "core/view/engine_choice.h"
#include "core/view/view_location.h"
#include "vortelle_version.h"

namespace {

using vortelle::catch_interrupts;
using vortelle::Extended;
using vortelle::g_interrupted;
using vortelle::VortelleError;
using vortelle::batch::BatchError;
using vortelle::batch::numbers_line_holds;
using vortelle::batch::RenderOptions;
using vortelle::batch::resolve_view;
using vortelle::batch::ResolvedView;
using vortelle::batch::shown_path;

constexpr const char* kProgram = "vortelle-render";

// A failed write on standard output, which is no fault of the file being read.
class StdoutWriteError : public VortelleError {
  public:
    explicit StdoutWriteError(int err)
        : VortelleError(std::string("standard output: Stream write error") +
                        (err != 0 ? std::string(" (") + std::strerror(err) + ")" : "")) {}
};

// The names of the file's entries, one a line, each written as soon as it is read: a stream
// without end is listed in bounded memory, and stops once standard output fails.
void list_entries(const std::string& path) {
    try {
        vortelle::TextFile f = vortelle::TextFile::open_read(path, vortelle::FileKinds::Streams);
        vortelle::for_each_entry_name(f, [](const std::string& name) {
            const std::string line = vortelle::batch::listing_line(name) + '\n';
            if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) {
                throw StdoutWriteError(errno);
            }
        });
        f.close();
    } catch (const StdoutWriteError&) {
        throw;
    } catch (const VortelleError& e) {
        throw BatchError(shown_path(path), e.what());
    }
}

// A bar on stderr, drawn only when stderr is a terminal.
class Progress {
  public:
    Progress(bool enabled, int rows) : enabled_(enabled), rows_(rows) { draw(0); }

    // From any render thread, once per row.
    void advance() {
        if (!enabled_) {
            return;
        }
        const int done = done_.fetch_add(1, std::memory_order_relaxed) + 1;
        draw(rows_ > 0 ? static_cast<int>(static_cast<long long>(done) * 100 / rows_) : 100);
    }
    void finish() {
        if (enabled_) {
            std::fputc('\n', stderr);
        }
    }

  private:
    void draw(int percent) {
        if (!enabled_) {
            return;
        }
        std::lock_guard lock(mutex_);
        if (percent <= shown_) {
            return;
        }
        shown_ = percent;
        constexpr int kBar = 40;
        const int filled = percent * kBar / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kBar - filled, ' ').c_str(), percent);
        std::fflush(stderr);
    }

    bool enabled_;
    int rows_;
    std::atomic<int> done_{0};
    std::mutex mutex_;
    int shown_ = -1;
};

// Renders into the file, band by band, and completes it; the caller commits it.
void render(const vortelle::ClassicRegion& r, const RenderOptions& o, std::int32_t max_iterations,
            vortelle::batch::PictureWriter& writer) {
    vortelle::batch::BandRequest request;
    request.x_min = r.x_min;
    request.x_max = r.x_max;
    request.y_min = r.y_min;
    request.y_max = r.y_max;
    request.width = o.width;
    request.height = o.height;
    request.scheme = o.scheme;
    request.threads = o.threads;
    request.max_iterations = max_iterations;
    Progress progress(!o.quiet && ::isatty(STDERR_FILENO) == 1, o.height);
    vortelle::batch::render_in_bands(request, writer, [&progress] { progress.advance(); });
    progress.finish();
}

int usage_error(const std::string& message) {
    std::fprintf(stderr,
                 "%s: %s\nUsage: %s [options] OUTPUT\nTry '%s --help' for more information.\n",
                 kProgram, message.c_str(), kProgram, kProgram);
    return 2;
}

// Standard output flushed and checked: a listing or view cut short must not end with status 0.
void finish_stdout() {
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        throw StdoutWriteError(errno);
    }
}

void warn_thread_shortfall(unsigned requested, unsigned started) {
    std::fprintf(stderr,
                 "%s: warning: the system started only %u of %u threads; rendering with %u\n",
                 kProgram, started, requested, started);
}

// g_interrupted (SIGINT and SIGTERM) stops a deep render between rows, or within the reference
// orbit, and no file is written.
class Interrupted : public VortelleError {
  public:
    Interrupted() : VortelleError("interrupted; no file was changed") {}
};

int print_view(const ResolvedView& v) {
    // A view with a size that the line would lose is refused rather than printed as a line that
    // reads back as another region. A region the window refuses to load (not finite, no size)
    // still prints: its line reads back as itself.
    if (v.deep && !numbers_line_holds(v)) {
        throw BatchError("--print-view",
                         "this view is too deep for the saved-views file, whose 15 digits "
                         "cannot hold it: use --print-location instead");
    }
    const vortelle::ClassicRegion& r = *v.classic;
    std::printf("%s\n", vortelle::numbers_line(r.x_min, r.y_min, r.x_max, r.y_max).c_str());
    std::printf("engine: %s\n", std::string(vortelle::engine_name(v.engine)).c_str());
    return 0;
}

// The view as a location file, as --print-location prints it: the region exactly, and the
// centre to every digit the region's numbers hold, and the colouring where one was named; none
// for a view without a size.
std::optional<std::string> location_text(const ResolvedView& v) {
    if (!v.deep) {
        return std::nullopt;
    }
    vortelle::Location location = vortelle::location_of(*v.deep, v.deep->precision(), v.iterations);
    if (v.colouring_named) {
        location.colouring = v.colouring;
    }
    return vortelle::format_location(location);
}

int print_location(const ResolvedView& v) {
    const std::optional<std::string> text = location_text(v);
    if (!text) {
        throw BatchError("", v.classic_error.empty() ? "the view has no size" : v.classic_error);
    }
    std::fputs(text->c_str(), stdout);
    return 0;
}

// --verify's outcome: 0 when enough samples equal the direct counts, 3 when not. It runs before
// any file is written, so that an interrupted check leaves every old file as it was.
int verify(const ResolvedView& v, const RenderOptions& o, const std::uint32_t* counts,
           unsigned threads) {
    const bool ok = vortelle::batch::verify_picture(
        *v.deep, counts, o.width, o.height, v.iterations, *o.verify, threads, g_interrupted);
    if (g_interrupted.load()) {
        throw Interrupted();
    }
    return ok ? 0 : 3;
}

// What SIGINT and SIGTERM did before catch_interrupts(): from main, remove what is unfinished
// and end the program.
struct InterruptActions {
    struct sigaction action[2]{};
};

InterruptActions interrupt_actions() {
    InterruptActions a;
    ::sigaction(SIGINT, nullptr, &a.action[0]);
    ::sigaction(SIGTERM, nullptr, &a.action[1]);
    return a;
}

void restore_interrupt_actions(const InterruptActions& a) {
    ::sigaction(SIGINT, &a.action[0], nullptr);
    ::sigaction(SIGTERM, &a.action[1], nullptr);
}

// The files the view was read from, which no output may replace.
std::vector<std::string> input_files(const RenderOptions& o) {
    std::vector<std::string> inputs;
    for (const std::optional<std::string>& input : {o.location, o.coordinates}) {
        if (input) {
            inputs.push_back(*input);
        }
    }
    return inputs;
}

// Runs `write`, which completes both files, then puts both in place. While the bytes go out, a
// signal ends the program as it does during the classic engine's render: a pipe that takes
// nothing cannot hold it, what is unfinished is removed, and no old file is replaced. The
// renames run with the signals caught, so that none falls between them; one that came then is
// reported after them, with what was written.
template <typename Write>
int write_and_commit(vortelle::batch::RunFiles& out, const InterruptActions& ending, Write write,
                     int status) {
    restore_interrupt_actions(ending);
    if (g_interrupted.load()) {
        throw Interrupted();
    }
    write();
    catch_interrupts();
    out.commit();
    if (!g_interrupted.load()) {
        return status;
    }
    std::fprintf(stderr, "\n%s: interrupted after the files were written: %s %s complete\n",
                 kProgram, out.names().c_str(), out.several() ? "are" : "is");
    return 130;
}

int run_classic(const ResolvedView& v, const RenderOptions& o, unsigned threads) {
    // Refused as the window refuses to load it: the table fill divides by the width and the
    // height of the region, and a bound that is not finite maps no pixel.
    if (!v.classic_error.empty()) {
        throw BatchError("", v.classic_error);
    }
    if (v.iterations >= static_cast<std::uint32_t>(vortelle::kColorCount)) {
        throw BatchError("--engine classic", "the classic engine counts up to " +
                                                 std::to_string(vortelle::kColorCount - 1) +
                                                 " iterations; use --engine deep or auto for more");
    }
    vortelle::batch::require_memory_for(o.width, o.height, threads);
    const vortelle::ClassicRegion& r = *v.classic;
    vortelle::batch::RunFiles out(o.output, o.counts, o.exr, input_files(o), o.width, o.height);
    const InterruptActions ending = interrupt_actions();
    if (out.picture() != nullptr) {
        render(r, o, static_cast<std::int32_t>(v.iterations), *out.picture());
    }
    std::vector<std::uint32_t> counts;
    if (o.counts || o.exr || o.verify) {
        counts = vortelle::batch::render_classic_counts(
            r.x_min, r.y_min, r.x_max, r.y_max, o.width, o.height,
            static_cast<std::int32_t>(v.iterations), threads);
    }
    int status = 0;
    if (o.verify && v.deep) {
        catch_interrupts();
        status = verify(v, o, counts.data(), threads);
    }
    return write_and_commit(
        out, ending,
        [&] {
            // The raw channels before the counts; all take their names together.
            if (out.has_exr()) {
                out.write_exr(
                    vortelle::batch::counts_only(counts.data(), o.width, o.height, v.iterations),
                    v.colouring, o.scheme, location_text(v), threads);
            }
            out.write_counts(counts.data());
        },
        status);
}

int run_deep(const ResolvedView& v, const RenderOptions& o, unsigned threads) {
    vortelle::batch::require_memory_for_deep(*v.deep, o.width, o.height, v.iterations, threads,
                                             o.exact);
    vortelle::batch::RunFiles out(o.output, o.counts, o.exr, input_files(o), o.width, o.height);
    const InterruptActions ending = interrupt_actions();
    catch_interrupts();
    vortelle::batch::DeepJob job;
    job.view = &*v.deep;
    job.width = o.width;
    job.height = o.height;
    job.max_iterations = v.iterations;
    job.scheme = o.scheme;
    job.threads = threads;
    job.exact = o.exact;
    job.progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    const vortelle::batch::DeepCounts counts =
        vortelle::batch::render_deep_counts(job, g_interrupted);
    if (g_interrupted.load()) {
        throw Interrupted();
    }
    const int status = o.verify ? verify(v, o, counts.data(), threads) : 0;
    return write_and_commit(
        out, ending,
        [&] {
            if (out.picture() != nullptr) {
                vortelle::batch::write_picture_from_values(*out.picture(), counts.values(),
                                                           v.colouring, o.scheme);
            }
            if (out.has_exr()) {
                out.write_exr(counts.values(), v.colouring, o.scheme, location_text(v), threads);
            }
            out.write_counts(counts.data());
        },
        status);
}

int run(const RenderOptions& o) {
    if (o.list) {
        list_entries(*o.coordinates);
        return 0;
    }
    if (o.keyframes) {
        const InterruptActions ending = interrupt_actions();
        return vortelle::batch::run_keyframes(
            o, o.threads != 0 ? o.threads : vortelle::usable_cores(),
            {&g_interrupted, catch_interrupts, [&ending] { restore_interrupt_actions(ending); }});
    }
    const ResolvedView v = resolve_view(o);
    if (o.print_view) {
        return print_view(v);
    }
    if (o.print_location) {
        return print_location(v);
    }
    const unsigned threads = o.threads != 0 ? o.threads : vortelle::usable_cores();
    if (!o.output.empty()) {
        vortelle::batch::require_format_fits(vortelle::batch::picture_format(o.output), o.width,
                                             o.height);
    }
    return v.engine == vortelle::EngineKind::Classic ? run_classic(v, o, threads)
                                                     : run_deep(v, o, threads);
}

}  // namespace

int main(int argc, char** argv) {
    // Reading the region and filling the tables need a 64-bit significand, as in the window.
    vortelle::ensure_x87_extended_precision();
    RenderOptions options;
    try {
        options = vortelle::batch::parse_render_options(argc, argv);
    } catch (const vortelle::batch::UsageError& e) {
        return usage_error(e.what());
    }
    vortelle::RowPool::set_shortfall_handler(warn_thread_shortfall);
    // A render stopped with Ctrl-C, kill or a closed terminal leaves no half-written file behind.
    vortelle::remove_unfinished_files_on_signals();
    try {
        if (options.help) {
            std::fputs(vortelle::batch::render_help_text().c_str(), stdout);
            finish_stdout();
            return 0;
        }
        if (options.version) {
            std::printf("%s (Vortelle) %s\n", kProgram, vortelle::kVersion);
            finish_stdout();
            return 0;
        }
        const int status = run(options);
        finish_stdout();
        return status;
    } catch (const Interrupted& e) {
        std::fprintf(stderr, "\n%s: %s\n", kProgram, e.what());
        return 130;
    } catch (const VortelleError& e) {
        std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory for a %dx%d picture\n", kProgram, options.width,
                     options.height);
    } catch (const std::system_error& e) {
        // A thread, a lock or a clock the system would not give: a message, never an abort.
        std::fprintf(stderr, "%s: the system refused the render a resource: %s\n", kProgram,
                     e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: the picture could not be drawn: %s\n", kProgram, e.what());
    }
    return 1;
}
