#include "batch/keyframes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "batch/deep_render.h"
#include "batch/resolved_view.h"
#include "batch/shared_orbit.h"
#include "core/colour/palettes.h"
#include "core/deep/deep_engine.h"
#include "core/deep/mp_real.h"
#include "core/deep/orbit_file.h"
#include "core/files/colouring_keys.h"
#include "core/files/integer_text.h"
#include "core/files/location_file.h"
#include "core/files/output_file.h"
#include "core/view/iteration_limit.h"
#include "core/view/render_session.h"
#include "core/view/view_location.h"

namespace vortelle::batch {

namespace {

constexpr int kZoomDigits = 20;
constexpr double kLog10Of2 = 0.30102999566398120;

std::optional<int> plain_number(const std::string& text) {
    if (text.empty() || text.size() > 7 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoi(text);
}

// A view's zoom as text, read at enough bits that halving it loses nothing.
MpReal zoom_value(const std::string& zoom) {
    MpReal z(std::max<long>(128, 4 * static_cast<long>(zoom.size())));
    z.set_decimal(zoom);
    return z;
}

std::string trimmed_scientific(const MpReal& v) {
    std::string text = v.to_scientific(kZoomDigits);
    const std::size_t e = text.find('e');
    std::size_t end = e;
    while (end > 0 && text[end - 1] == '0') {
        --end;
    }
    if (end > 0 && text[end - 1] == '.') {
        --end;
    }
    return text.substr(0, end) + text.substr(e);
}

double log10_of(const MpReal& v) {
    std::int64_t exponent = 0;
    const double mantissa = v.mantissa_exponent(exponent);
    return (std::log2(mantissa) + static_cast<double>(exponent)) * kLog10Of2;
}

// The largest zoom whose view, centred at (re, im), holds the disk |c| <= 2: half its height
// 2 / zoom reaches 2 + |im|, half its width (W / H of that) reaches 2 + |re|.
double whole_set_zoom(const std::string& re, const std::string& im, int width, int height) {
    MpReal r(64), i(64);
    r.set_decimal(re);
    i.set_decimal(im);
    const double aspect = static_cast<double>(width) / static_cast<double>(height);
    return std::min(2 / (2 + std::fabs(i.to_double())),
                    2 * aspect / (2 + std::fabs(r.to_double())));
}

// Everything a run needs, the same for every share of the work.
struct Plan {
    Location location;  // as read, with the colouring of the run
    bool colouring_named = false;
    Colouring colouring;
    std::int32_t scheme_limit = 0;
    std::vector<std::string> zooms;
    std::vector<std::uint32_t> limits;
    std::vector<std::string> names;
};

Location read_location(const std::string& path) {
    try {
        return read_location_file(path);
    } catch (const VortelleError& e) {
        throw BatchError("", e.what());
    }
}

std::string frame_name(long k, long count) {
    const std::size_t digits = std::max<std::size_t>(5, std::to_string(count - 1).size());
    const std::string number = std::to_string(k);
    return "keyframe-" + std::string(digits - number.size(), '0') + number + ".exr";
}

Plan make_plan(const RenderOptions& o) {
    Plan p;
    p.location = read_location(*o.location);
    ColorTable colors{};
    apply_color_scheme(o.scheme, colors, p.scheme_limit);
    p.colouring = colouring_of(o, p.location.colouring.value_or(Colouring{}));
    p.colouring_named =
        p.location.colouring || o.colouring_mode || o.transfer || o.density || o.offset;
    const Location& l = p.location;
    const long count = keyframe_count(l.re, l.im, l.zoom, o.width, o.height);
    MpReal zoom = zoom_value(l.zoom);
    for (long k = 0; k < count; ++k) {
        p.zooms.push_back(halved_zoom(l.zoom, k));
        // The location's own limit where it is drawn as itself, else Automatic's for the depth.
        const std::uint32_t automatic = automatic_limit(p.scheme_limit, log10_of(zoom), 1);
        p.limits.push_back(static_cast<std::uint32_t>(
            o.iterations.value_or(k == 0 ? l.iterations : static_cast<std::int64_t>(automatic))));
        p.names.push_back(frame_name(k, count));
        MpReal::mul_2exp(zoom, zoom, -1);
    }
    return p;
}

// Keyframe k's location: keyframe 0 is the location itself, Region keys included; the others
// keep its centre and colouring at their own zoom and limit.
Location frame_location(const Plan& p, long k) {
    Location l = p.location;
    l.colouring = p.colouring_named ? std::optional<Colouring>(p.colouring) : std::nullopt;
    if (k > 0) {
        l.zoom = p.zooms[static_cast<std::size_t>(k)];
        l.region.reset();
    }
    l.iterations = p.limits[static_cast<std::size_t>(k)];
    return l;
}

DeepView frame_view(const Plan& p, long k, const RenderOptions& o) {
    try {
        return location_view(frame_location(p, k), o.width, o.height);
    } catch (const DeepViewError& e) {
        throw BatchError("", "Location file " + shown_path(*o.location) + ", keyframe " +
                                 std::to_string(k) + ": " + e.what());
    }
}

// Whether keyframe k's limit rises while its pixels are unresolved: Automatic's, as in the
// window, since a fixed 250 x log10(Zoom) leaves most keyframes of a deep path with nothing
// escaped. A zoom out needs no more than the location itself, which bounds the raises.
bool raises(const RenderOptions& o, long k) {
    return !o.iterations && k > 0;
}

// The highest limit keyframe k may reach.
std::uint32_t limit_ceiling(const Plan& p, const RenderOptions& o, long k) {
    const std::uint32_t start = p.limits[static_cast<std::size_t>(k)];
    return raises(o, k) ? std::max(start, p.limits[0]) : start;
}

// The view as --print-location prints it, at the limit it was drawn at.
std::string location_text(const Plan& p, const DeepView& view, std::uint32_t limit) {
    Location l = location_of(view, view.precision(), limit);
    if (p.colouring_named) {
        l.colouring = p.colouring;
    }
    return format_location(l);
}

std::string manifest_text(const Plan& p, const RenderOptions& o, const DeepView& first) {
    const std::size_t n = p.zooms.size();
    std::string t = "Vortelle keyframes\n";
    t += "Size: " + std::to_string(o.width) + "x" + std::to_string(o.height) + "\n";
    t += "Keyframes: " + std::to_string(n) + "\n";
    t += "Zoom: keyframe k at the location's Zoom / 2^k (to " + std::to_string(kZoomDigits) +
         " digits), its Re and Im\n";
    t += "Last: the first keyframe whose view holds the disk |c| <= 2, and so the whole set\n";
    if (o.iterations) {
        t += "Iterations: " + std::to_string(*o.iterations) + " for every keyframe\n";
    } else {
        t += "Iterations: the location's " + std::to_string(p.location.iterations) +
             " for keyframe 0; max(" + std::to_string(p.scheme_limit) +
             ", 250 x log10(Zoom)) for the others, raised x" + std::to_string(kLimitRaise) +
             " while more than 0.5 % of a keyframe's pixels neither escape nor are proven "
             "interior, up to keyframe 0's; each keyframe's file holds its own\n";
    }
    t += "Engine: deep\n";
    // The counts of --exact may differ from the default's in a few pixels: a sequence drawn in
    // parts must not mix them.
    t += o.exact ? "Exact: yes, every count proven by its rounding bound or counted again in "
                   "wider types\n"
                 : "Exact: no\n";
    t += "Scheme: " + std::string(scheme_name(o.scheme)) + "\n";
    t += colouring_keys_text(p.colouring);
    t += "Location:\n" + location_text(p, first, p.limits[0]);
    t += "Frames:\n";
    for (std::size_t k = 0; k < n; ++k) {
        t += p.names[k] + " Zoom " + p.zooms[k] + " Iterations " + std::to_string(p.limits[k]) +
             "\n";
    }
    return t;
}

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

void make_folder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        throw BatchError("--keyframes " + shown_path(dir), std::strerror(errno));
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw BatchError("--keyframes " + shown_path(dir), "not a folder");
    }
}

std::optional<std::string> read_text(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, got);
    }
    std::fclose(f);
    return text;
}

// The manifest, written once under a hidden name and renamed; a folder that holds another
// sequence's keyframes is refused, so that its frames are never taken for this one's.
void write_manifest(const std::string& dir, const std::string& text) {
    const std::string path = join(dir, "manifest.txt");
    if (const std::optional<std::string> old = read_text(path)) {
        if (*old == text) {
            return;
        }
        throw BatchError("--keyframes " + shown_path(dir),
                         "the folder holds the keyframes of another location, size, limit, "
                         "colouring or --exact (its manifest.txt differs); give an empty folder");
    }
    try {
        OutputFile out = OutputFile::open(path);
        out.write(text.data(), text.size());
        out.commit();
    } catch (const OutputError& e) {
        throw BatchError("", e.what());
    }
}

bool complete(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// One line per keyframe of the share, with the time left at the pace so far.
class ShareProgress {
  public:
    ShareProgress(bool enabled, const KeyframeTask& task, long frames)
        : enabled_(enabled), task_(task), frames_(frames) {}

    // `own_steps`: the steps of a reference orbit the keyframe iterated itself, the shared one
    // not serving it.
    void done(long k, bool skipped, double seconds, std::int64_t own_steps = 0) {
        ++done_;
        if (!skipped) {
            ++drawn_;
            drawn_seconds_ += seconds;
        }
        if (!enabled_) {
            return;
        }
        const std::string where = "keyframe " + std::to_string(k) + " (" + std::to_string(done_) +
                                  " of " + std::to_string(frames_) + " in share " +
                                  std::to_string(task_.index) + "/" + std::to_string(task_.count) +
                                  ")";
        std::string left;
        if (drawn_ > 0 && done_ < frames_) {
            const double s =
                drawn_seconds_ / static_cast<double>(drawn_) * static_cast<double>(frames_ - done_);
            left = ", about " + std::to_string(static_cast<long long>(s + 0.5)) + " s left";
        }
        char took[32];
        std::snprintf(took, sizeof took, "%.2f", seconds);
        const std::string own =
            own_steps > 0 ? " (its own reference orbit, " + std::to_string(own_steps) + " steps)"
                          : "";
        std::fprintf(
            stderr, "%s: %s%s%s\n", where.c_str(),
            skipped ? "already complete" : (std::string("drawn in ") + took + " s").c_str(),
            own.c_str(), left.c_str());
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    KeyframeTask task_;
    long frames_;
    long done_ = 0;
    long drawn_ = 0;
    double drawn_seconds_ = 0;
};

// Draws keyframe k and puts its file in place. False when interrupted before the file was
// written; a signal while it is written ends the program.
bool draw_frame(const Plan& p, long k, const RenderOptions& o, unsigned threads,
                const KeyframeSignals& signals, const std::shared_ptr<const OrbitFile>& orbit,
                std::int64_t& own_steps) {
    const DeepView view = frame_view(p, k, o);
    const std::uint32_t limit = p.limits[static_cast<std::size_t>(k)];
    const std::string path = join(*o.keyframes, p.names[static_cast<std::size_t>(k)]);
    require_memory_for_deep(view, o.width, o.height, limit, threads, o.exact);
    RunFiles out("", std::nullopt, path, {*o.location}, o.width, o.height);
    signals.catch_signals();
    DeepJob job;
    job.view = &view;
    job.width = o.width;
    job.height = o.height;
    job.max_iterations = limit;
    job.scheme = o.scheme;
    job.threads = threads;
    job.exact = o.exact;
    job.progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    job.orbit = orbit;
    job.raise_limit = raises(o, k);
    job.raise_up_to = limit_ceiling(p, o, k);
    const DeepCounts counts = render_deep_counts(job, *signals.interrupted);
    if (signals.interrupted->load()) {
        return false;
    }
    own_steps = counts.orbit_steps();
    signals.let_signals_end();
    if (signals.interrupted->load()) {
        return false;
    }
    out.write_exr(counts.values(), p.colouring, o.scheme, location_text(p, view, counts.limit()),
                  threads);
    // The rename runs with the signals caught, so that one cannot fall between it and the file.
    signals.catch_signals();
    out.commit();
    return true;
}

// What the sequence needs of its shared orbit: keyframe 0's centre and precision, the largest
// limit, and every number type a keyframe counts in.
OrbitNeeds orbit_needs(const Plan& p, const RenderOptions& o, const DeepView& first) {
    OrbitNeeds needs;
    const PixelGrid grid = first.grid(o.width, o.height);
    needs.cr = grid.cr;
    needs.ci = grid.ci;
    needs.precision = grid.precision;
    const DeepOptions options = batch_deep_options(0, o.exact);  // the batch renderer's own
    for (long k = 0; k < static_cast<long>(p.zooms.size()); ++k) {
        const std::uint32_t limit = limit_ceiling(p, o, k);
        const DeepView view = k == 0 ? first : frame_view(p, k, o);
        const DeepNumber number = choose_deep_number(view.grid(o.width, o.height).spacing_exponent);
        needs.types |= DeepEngine::orbit_types(number, limit, options);
        needs.limit = std::max<std::int64_t>(needs.limit, limit);
    }
    return needs;
}

// The folder's shared orbit, found or computed; null when interrupted.
std::shared_ptr<const OrbitFile> folder_orbit(const Plan& p, const RenderOptions& o,
                                              const DeepView& first,
                                              const KeyframeSignals& signals) {
    SharedOrbitRun run;
    run.dir = *o.keyframes;
    run.quiet = o.quiet;
    run.progress = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    signals.catch_signals();
    return shared_orbit(run, orbit_needs(p, o, first), *signals.interrupted);
}

int interrupted_run() {
    std::fprintf(stderr, "\nvortelle-render: interrupted; the finished keyframes are kept\n");
    return 130;
}

}  // namespace

KeyframeTask parse_task(const std::string& text) {
    const std::size_t slash = text.find('/');
    const std::optional<int> index =
        slash == std::string::npos ? std::nullopt : plain_number(text.substr(0, slash));
    const std::optional<int> count =
        slash == std::string::npos ? std::nullopt : plain_number(text.substr(slash + 1));
    if (!index || !count || *count < 1 || *count > kMaxTasks || *index >= *count) {
        throw UsageError("invalid task '" + listing_line(text) +
                         "': give I/N with 0 <= I < N <= " + std::to_string(kMaxTasks));
    }
    return {*index, *count};
}

void check_keyframe_options(const RenderOptions& o) {
    if (o.task && !o.keyframes) {
        throw UsageError("--task needs --keyframes DIR");
    }
    if (o.orbit_only && !o.keyframes) {
        throw UsageError("--orbit-only needs --keyframes DIR");
    }
    if (!o.keyframes) {
        return;
    }
    if (!o.location) {
        throw UsageError("--keyframes needs --location FILE");
    }
    const char* other = o.counts           ? "--counts"
                        : o.exr            ? "--exr"
                        : o.verify         ? "--verify"
                        : o.print_view     ? "--print-view"
                        : o.print_location ? "--print-location"
                                           : nullptr;
    if (other != nullptr) {
        throw UsageError(std::string("--keyframes writes its own files; it excludes ") + other);
    }
    if (o.engine == EngineRequest::Classic) {
        throw UsageError("--keyframes draws with the deep engine; it excludes --engine classic");
    }
    if (o.orbit_only && o.task) {
        throw UsageError("--orbit-only draws no keyframe; it excludes --task");
    }
}

std::string keyframe_help_text() {
    return "  --keyframes DIR         with --location, no OUTPUT: the keyframes of a zoom video\n"
           "                          into DIR, keyframe-NNNNN.exr as --exr writes it with\n"
           "                          --engine deep, keyframe k at the location's Zoom / 2^k\n"
           "                          (its Re and Im), up to the first whose view holds the\n"
           "                          disk |c| <= 2; and DIR/manifest.txt. The limit: N of\n"
           "                          --iterations for every keyframe, else the location's\n"
           "                          for keyframe 0 and max(scheme's, 250 x log10(Zoom)) for\n"
           "                          the others, raised while unresolved up to keyframe 0's.\n"
           "                          A keyframe already in DIR is kept; an interrupted run\n"
           "                          leaves finished ones only\n"
           "  --task I/N              draw only keyframes k with k % N = I (0 <= I < N)\n"
           "  --orbit-only            with --keyframes: compute (or check) the reference orbit\n"
           "                          that all the keyframes share, DIR/orbit.vro, and draw\n"
           "                          none; a run that finds it missing computes it once, at\n"
           "                          keyframe 0's centre, while the others wait for it\n";
}

std::string halved_zoom(const std::string& zoom, long k) {
    if (k == 0) {
        return zoom;
    }
    MpReal z = zoom_value(zoom);
    MpReal::mul_2exp(z, z, -k);
    return trimmed_scientific(z);
}

long keyframe_count(const std::string& re, const std::string& im, const std::string& zoom,
                    int width, int height) {
    const double whole = whole_set_zoom(re, im, width, height);
    MpReal z = zoom_value(zoom);
    long k = 0;
    // Halving is exact, so the k-th value is Zoom / 2^k itself.
    while (!(z.to_double() <= whole)) {
        MpReal::mul_2exp(z, z, -1);
        ++k;
    }
    return k + 1;
}

int run_keyframes(const RenderOptions& o, unsigned threads, const KeyframeSignals& signals) {
    const Plan p = make_plan(o);
    const long n = static_cast<long>(p.zooms.size());
    // Both ends are checked before any work: a sequence that cannot end is refused whole.
    const DeepView first = frame_view(p, 0, o);
    frame_view(p, n - 1, o);
    make_folder(*o.keyframes);
    write_manifest(*o.keyframes, manifest_text(p, o, first));
    const KeyframeTask task = o.task.value_or(KeyframeTask{});
    const long share = n > task.index ? (n - task.index + task.count - 1) / task.count : 0;
    std::shared_ptr<const OrbitFile> orbit;
    if (o.orbit_only) {
        orbit = folder_orbit(p, o, first, signals);
        return orbit ? 0 : interrupted_run();
    }
    ShareProgress progress(!o.quiet, task, share);
    for (long k = task.index; k < n; k += task.count) {
        const auto start = std::chrono::steady_clock::now();
        const bool skipped = complete(join(*o.keyframes, p.names[static_cast<std::size_t>(k)]));
        // Mapped at the first keyframe to draw: a share that is all done needs none.
        if (!skipped && !orbit && !(orbit = folder_orbit(p, o, first, signals))) {
            return interrupted_run();
        }
        std::int64_t own_steps = 0;
        if (!skipped && !draw_frame(p, k, o, threads, signals, orbit, own_steps)) {
            return interrupted_run();
        }
        progress.done(
            k, skipped,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            own_steps);
        if (signals.interrupted->load()) {
            std::fprintf(stderr, "vortelle-render: interrupted after keyframe %ld was written\n",
                         k);
            return 130;
        }
    }
    return 0;
}

}  // namespace vortelle::batch
