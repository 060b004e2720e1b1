/*
 * Reads the command line into MovieOptions and merges its colouring with the keyframes'.
 * parse_movie_options looks each "--name" up in kOptions and hands the value to that entry's
 * setter, which checks it and stores it or raises UsageError; flags have no setter and are handled
 * in the loop. Options left out keep their defaults or stay empty, and colouring_of later fills
 * the empty ones from the keyframes.
 */
#include "movie/movie_options.h"

#include <charconv>
#include <string_view>
#include <vector>

#include "core/files/colouring_keys.h"
#include "movie/keyframe_folder.h"

namespace vortelle::movie {

namespace {

// A number from 1 to most that takes up the whole text. "60x" stops short of the end, "" has no
// digits and a number too big for an int sets ec, so all three give nullopt. Zero is refused too,
// and callers that allow it must test for it first.
std::optional<int> whole_number(std::string_view text, int most) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || text.front() == '+' || ec != std::errc() ||
        ptr != end || value < 1 || value > most) {
        return std::nullopt;
    }
    return value;
}

void parse_size(const std::string& text, MovieOptions& o) {
    // Splits at the first x: "1920x1080" gives 1920 and 1080, while "1920x1080x2" leaves "1080x2",
    // which whole_number refuses. Without an x both halves are empty.
    const std::size_t x = text.find_first_of("xX");
    const std::optional<int> w =
        x == std::string::npos ? std::nullopt : whole_number(text.substr(0, x), kMaxSide);
    const std::optional<int> h =
        x == std::string::npos ? std::nullopt : whole_number(text.substr(x + 1), kMaxSide);
    // The least number whole_number passes is 1, so being even makes 2 the smallest side.
    if (!w || !h || *w % 2 != 0 || *h % 2 != 0) {
        throw UsageError("invalid size '" + text + "': give WxH, each side even, 2.." +
                         std::to_string(kMaxSide));
    }
    o.width = *w;
    o.height = *h;
}

using Apply = void (*)(const std::string&, MovieOptions&);

// One row of the option table. The name is without its dashes, and the setter gets the value as
// typed.
struct Option {
    std::string_view name;
    Apply apply;  // null: a flag
};

void set_fps(const std::string& v, MovieOptions& o) {
    const std::optional<int> n = whole_number(v, kMaxFps);
    if (!n) {
        throw UsageError("invalid rate '" + v + "': give 1.." + std::to_string(kMaxFps));
    }
    o.fps = *n;
}

void set_octaves(const std::string& v, MovieOptions& o) {
    const std::optional<double> x = colouring_number(v);
    // Written as !(x > 0) so that a NaN, which fails every comparison, is refused as well.
    if (!x || !(*x > 0) || *x > 1000) {
        throw UsageError("invalid octaves per second '" + v +
                         "': give a number greater than 0, at most 1000");
    }
    o.octaves_per_second = *x;
}

void set_scheme(const std::string& v, MovieOptions& o) {
    const std::optional<ColorScheme> s = scheme_of_name(v);
    if (!s) {
        throw UsageError("unknown scheme '" + v +
                         "': double-rainbow, fire-and-ice, plasma or rainbow");
    }
    o.scheme = *s;
}

void set_colouring(const std::string& v, MovieOptions& o) {
    // Stored before it is tested, which is harmless: on a throw the half-filled options are lost
    // with parse_movie_options' local. set_transfer, set_density and set_offset do the same.
    o.colouring_mode = mode_named(v);
    if (!o.colouring_mode) {
        throw UsageError("unknown colouring '" + v + "': classic, smooth, distance or auto");
    }
}

void set_transfer(const std::string& v, MovieOptions& o) {
    o.transfer = transfer_named(v);
    if (!o.transfer) {
        throw UsageError("unknown transfer '" + v + "': linear, sqrt or log");
    }
}

void set_density(const std::string& v, MovieOptions& o) {
    o.density = colouring_density(v);
    if (!o.density) {
        throw UsageError("invalid density '" + v +
                         "': give auto or a number greater than 0, at most 1e12");
    }
}

void set_offset(const std::string& v, MovieOptions& o) {
    o.offset = colouring_number(v);
    if (!o.offset) {
        throw UsageError("invalid offset '" + v + "': give a number");
    }
}

// The preset stays a string because the encoder's settings take it by name. Checking it here makes
// a misspelt one a usage error before any keyframe is read.
void set_preset(const std::string& v, MovieOptions& o) {
    static constexpr std::string_view kPresets[] = {"ultrafast", "superfast", "veryfast",
                                                    "faster",    "fast",      "medium",
                                                    "slow",      "slower",    "veryslow"};
    for (const std::string_view p : kPresets) {
        if (p == v) {
            o.preset = v;
            return;
        }
    }
    throw UsageError("unknown preset '" + v +
                     "': ultrafast, superfast, veryfast, faster, fast, "
                     "medium, slow, slower or veryslow");
}

void set_crf(const std::string& v, MovieOptions& o) {
    // Zero is a valid quality but whole_number starts at 1, so "0" is matched by itself; "00" is
    // refused.
    const std::optional<int> n = v == "0" ? std::optional<int>(0) : whole_number(v, 51);
    if (!n) {
        throw UsageError("invalid quality '" + v + "': give 0..51");
    }
    o.crf = *n;
}

void set_threads(const std::string& v, MovieOptions& o) {
    // Zero is refused because MovieOptions uses it for "not given"; every core is had by leaving
    // the option out.
    const std::optional<int> n = whole_number(v, 1024);
    if (!n) {
        throw UsageError("invalid thread count '" + v + "': give 1..1024");
    }
    o.threads = static_cast<unsigned>(*n);
}

// A new option with a value needs only a row here. A new flag also needs its line in
// parse_movie_options, which tells flags apart by name.
constexpr Option kOptions[] = {
    {"fps", set_fps},
    {"octaves-per-second", set_octaves},
    {"size", [](const std::string& v, MovieOptions& o) { parse_size(v, o); }},
    {"scheme", set_scheme},
    {"colouring", set_colouring},
    {"transfer", set_transfer},
    {"density", set_density},
    {"offset", set_offset},
    {"preset", set_preset},
    {"crf", set_crf},
    {"threads", set_threads},
    {"quiet", nullptr},
    {"help", nullptr},
    {"version", nullptr},
};

// Names must match in full; abbreviations are not accepted. The reference is to the static table,
// so it outlives the argument it was looked up with.
const Option& option_named(std::string_view name) {
    for (const Option& o : kOptions) {
        if (o.name == name) {
            return o;
        }
    }
    throw UsageError("unrecognized option '--" + std::string(name) + "'");
}

}  // namespace

MovieOptions parse_movie_options(int argc, const char* const* argv) {
    MovieOptions o;
    std::vector<std::string> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Anything without two dashes and a name is an operand, a bare "--" and "-q" included; the
        // count of operands is checked at the end.
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            operands.push_back(arg);
            continue;
        }
        const std::size_t eq = arg.find('=');
        // For "--fps=30" eq is 5, so 3 characters are taken: "fps". Without '=' eq is npos, and
        // npos - 2 is still far past the end, so substr takes the rest.
        const Option& opt = option_named(std::string_view(arg).substr(2, eq - 2));
        if (opt.apply == nullptr) {
            if (eq != std::string::npos) {
                throw UsageError("option '--" + std::string(opt.name) + "' takes no value");
            }
            o.quiet = o.quiet || opt.name == "quiet";
            o.help = o.help || opt.name == "help";
            o.version = o.version || opt.name == "version";
            continue;
        }
        if (eq == std::string::npos && i + 1 >= argc) {
            throw UsageError("option '--" + std::string(opt.name) + "' needs a value");
        }
        // Without '=' the next argument is the value, whatever it looks like: "--offset -0.5"
        // works, and "--fps --quiet" fails as a rate. The ++i keeps it from being read again as an
        // operand. A repeated option overwrites the earlier value.
        opt.apply(eq != std::string::npos ? arg.substr(eq + 1) : std::string(argv[++i]), o);
    }
    // Comes before the operand count, so that "--help" alone is accepted; dir and out are then
    // empty. A bad option elsewhere on the line has still raised its error.
    if (o.help || o.version) {
        return o;
    }
    if (operands.size() != 2) {
        throw UsageError("give the keyframes' folder and the video to write: DIR OUT.mp4");
    }
    o.dir = operands[0];
    o.out = operands[1];
    return o;
}

// Each part is replaced by itself: with only a density given, mode, transfer and offset stay the
// keyframes'. The mode may still be automatic here; fit_sequence resolves it.
Colouring colouring_of(const MovieOptions& o, const Colouring& keyframes) {
    Colouring c = keyframes;
    c.mode = o.colouring_mode.value_or(c.mode);
    c.transfer = o.transfer.value_or(c.transfer);
    c.density = o.density.value_or(c.density);
    c.offset = o.offset.value_or(c.offset);
    return c;
}

std::string movie_help_text() {
    // Defaults and ranges are written out by hand, so they must be changed along with
    // MovieOptions, kMaxFps and the setters.
    return "Usage: vortelle-movie [OPTIONS] DIR OUT.mp4\n"
           "A zoom video, H.264 in MP4, from the keyframes that vortelle-render --keyframes DIR\n"
           "drew: from the whole set down to the location, at a steady rate of zoom.\n"
           "\n"
           "  --fps N                 frames per second, 1..1000 (default 60)\n"
           "  --octaves-per-second X  halvings of the view per second (default 1); the video\n"
           "                          has round((keyframes - 1) x fps / X) + 1 frames\n"
           "  --size WxH              the video's size, each side even (default the keyframes');\n"
           "                          the keyframes' shape\n"
           "  --scheme NAME           double-rainbow, fire-and-ice, plasma or rainbow (default\n"
           "                          the keyframes')\n"
           "  --colouring NAME        auto, classic, smooth or distance\n"
           "  --transfer NAME         log, sqrt or linear\n"
           "  --density D             units of the transfer per palette cycle, or auto\n"
           "  --offset X              where the palette starts, in cycles\n"
           "                          (each colouring option defaults to the keyframes'; one\n"
           "                          colouring, fitted to all the keyframes, serves the video)\n"
           "  --preset NAME           the H.264 encoder's speed, ultrafast .. veryslow (default\n"
           "                          veryfast)\n"
           "  --crf N                 the H.264 quality, 0 (lossless) .. 51 (default 20)\n"
           "  --threads N             threads to draw frames with (default: all cores)\n"
           "  --quiet                 no progress on stderr\n"
           "  --help                  show this help and exit\n"
           "  --version               show the version and exit\n"
           "\n"
           "OUT is written under a hidden name and put in place when complete. Exit status: 0 on\n"
           "success, 1 when the keyframes cannot be read or the video cannot be written, 2 on\n"
           "bad usage, 130 when interrupted (no video is left).\n";
}

}  // namespace vortelle::movie
