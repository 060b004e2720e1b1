#include "batch/render_options.h"

#include <charconv>
#include <limits>
#include <string_view>
#include <vector>

#include "batch/keyframes.h"
#include "batch/render_output.h"
#include "core/colour/palettes.h"
#include "core/files/colouring_keys.h"
#include "core/files/integer_text.h"
#include "core/files/saved_views.h"

namespace vortelle::batch {

namespace {

enum OptionId {
    kSize = 256,
    kRegion,
    kCoordinates,
    kEntry,
    kList,
    kScheme,
    kThreads,
    kPrintView,
    kLocation,
    kPrintLocation,
    kEngine,
    kIterations,
    kCounts,
    kExr,
    kVerify,
    kKeyframes,
    kTask,
    kOrbitOnly,
    kExact,
    kColouring,
    kTransfer,
    kDensity,
    kOffset,
    kQuiet,
    kHelp,
    kVersion,
};

constexpr int kMaxSide = 65535;
constexpr unsigned kMaxThreads = 1024;
constexpr int kMaxVerify = 1000000;

// A decimal number without sign or blanks, within 1..max.
std::optional<int> positive(std::string_view text, int max) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || text.front() == '+' || ec != std::errc() ||
        ptr != end || value < 1 || value > max) {
        return std::nullopt;
    }
    return value;
}

// --region: exactly four whole numbers in the file's number form, separated as the file reader
// separates them (any bytes up to 32 but 26). Nothing is read as 0 and nothing is left over.
void parse_region(std::string_view text, RenderOptions& o) {
    const auto separator = [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c <= ' ' && c != 26;
    };
    std::vector<std::string_view> tokens;
    for (std::size_t i = 0; i < text.size();) {
        if (separator(text[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !separator(text[i])) {
            ++i;
        }
        tokens.push_back(text.substr(start, i - start));
    }
    if (tokens.size() != 4) {
        throw UsageError("--region needs exactly four numbers \"XMIN YMIN XMAX YMAX\", got " +
                         std::to_string(tokens.size()));
    }
    std::string fitted;
    for (std::size_t n = 0; n < tokens.size(); ++n) {
        if (!is_number_token(tokens[n])) {
            throw UsageError("--region: '" + listing_line(tokens[n]) + "' is not a number");
        }
        o.region_text[n] = std::string(tokens[n]);
        if (n > 0) {
            fitted += ' ';
        }
        fitted += fit_number_token(tokens[n]);
    }
    o.region = fitted;
}

// --entry: a plain decimal index from 0, as --size and --threads take their numbers.
int parse_entry(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || text.front() == '-' || ec != std::errc() || ptr != end) {
        throw UsageError("--entry: '" + listing_line(text) +
                         "' is not a valid entry number: give 0.." +
                         std::to_string(std::numeric_limits<int>::max()));
    }
    return value;
}

void parse_size(std::string_view text, RenderOptions& o) {
    const std::size_t x = text.find_first_of("xX");
    const std::optional<int> w =
        x == std::string_view::npos ? std::nullopt : positive(text.substr(0, x), kMaxSide);
    const std::optional<int> h =
        x == std::string_view::npos ? std::nullopt : positive(text.substr(x + 1), kMaxSide);
    if (!w || !h) {
        throw UsageError("invalid size '" + std::string(text) + "': give WxH, each side 1.." +
                         std::to_string(kMaxSide));
    }
    o.width = *w;
    o.height = *h;
}

ColorScheme parse_scheme(std::string_view name) {
    if (const std::optional<ColorScheme> scheme = scheme_of_name(name)) {
        return *scheme;
    }
    throw UsageError("unknown scheme '" + std::string(name) +
                     "': double-rainbow, fire-and-ice, plasma or rainbow");
}

bool has_image_extension(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return ext == "bmp" || ext == "png";
}

}  // namespace

namespace {

struct LongOption {
    std::string_view name;
    bool takes_value;
    OptionId id;
};

constexpr LongOption kLong[] = {
    {"size", true, kSize},
    {"region", true, kRegion},
    {"coordinates", true, kCoordinates},
    {"entry", true, kEntry},
    {"list", false, kList},
    {"scheme", true, kScheme},
    {"threads", true, kThreads},
    {"print-view", false, kPrintView},
    {"location", true, kLocation},
    {"print-location", false, kPrintLocation},
    {"engine", true, kEngine},
    {"iterations", true, kIterations},
    {"counts", true, kCounts},
    {"exr", true, kExr},
    {"verify", true, kVerify},
    {"keyframes", true, kKeyframes},
    {"task", true, kTask},
    {"orbit-only", false, kOrbitOnly},
    {"exact", false, kExact},
    {"colouring", true, kColouring},
    {"transfer", true, kTransfer},
    {"density", true, kDensity},
    {"offset", true, kOffset},
    {"quiet", false, kQuiet},
    {"help", false, kHelp},
    {"version", false, kVersion},
};

// The option that name stands for: itself, or the one option it begins. Abbreviations are
// resolved here rather than by getopt_long, which reports "--s=4x4" (size or scheme?) as an
// option that allows no argument.
const LongOption& resolve(std::string_view name, const std::string& arg) {
    std::vector<const LongOption*> matches;
    for (const LongOption& o : kLong) {
        if (o.name == name) {
            return o;
        }
        if (!name.empty() && o.name.substr(0, name.size()) == name) {
            matches.push_back(&o);
        }
    }
    if (matches.empty()) {
        throw UsageError("unrecognized option '" + arg + "'");
    }
    if (matches.size() > 1) {
        std::string message = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
        for (const LongOption* o : matches) {
            message += " '--" + std::string(o->name) + "'";
        }
        throw UsageError(message);
    }
    return *matches.front();
}

void apply_colouring(OptionId id, const std::string& arg, RenderOptions& o) {
    const std::string given = "'" + listing_line(arg) + "'";
    switch (id) {
        case kColouring:
            o.colouring_mode = mode_named(arg);
            if (!o.colouring_mode) {
                throw UsageError("unknown colouring " + given +
                                 ": classic, smooth, distance or auto");
            }
            break;
        case kTransfer:
            o.transfer = transfer_named(arg);
            if (!o.transfer) {
                throw UsageError("unknown transfer " + given + ": linear, sqrt or log");
            }
            break;
        case kDensity:
            o.density = colouring_density(arg);
            if (!o.density) {
                throw UsageError("invalid density " + given +
                                 ": give auto or a number greater than 0, at most 1e12");
            }
            break;
        default:
            o.offset = colouring_number(arg);
            if (!o.offset) {
                throw UsageError("invalid offset " + given + ": give a number");
            }
            break;
    }
}

void apply(OptionId id, const std::string& arg, RenderOptions& o) {
    switch (id) {
        case kSize:
            parse_size(arg, o);
            break;
        case kRegion:
            parse_region(arg, o);
            break;
        case kCoordinates:
            o.coordinates = arg;
            break;
        case kEntry:
            o.entry = parse_entry(arg);
            break;
        case kList:
            o.list = true;
            break;
        case kScheme:
            o.scheme = parse_scheme(arg);
            break;
        case kThreads: {
            const std::optional<int> n = positive(arg, kMaxThreads);
            if (!n) {
                throw UsageError("invalid thread count '" + arg + "': give 1.." +
                                 std::to_string(kMaxThreads));
            }
            o.threads = static_cast<unsigned>(*n);
            break;
        }
        case kPrintView:
            o.print_view = true;
            break;
        case kLocation:
            o.location = arg;
            break;
        case kPrintLocation:
            o.print_location = true;
            break;
        case kEngine:
            if (arg == "auto") {
                o.engine = EngineRequest::Auto;
            } else if (arg == "classic") {
                o.engine = EngineRequest::Classic;
            } else if (arg == "deep") {
                o.engine = EngineRequest::Deep;
            } else {
                throw UsageError("unknown engine '" + arg + "': classic, deep or auto");
            }
            break;
        case kIterations: {
            const std::optional<std::uint32_t> n = parse_iteration_limit_digits(arg);
            if (!n) {
                throw UsageError("invalid iteration limit '" + arg + "': give 1.." +
                                 std::to_string(kMaxIterationLimit));
            }
            o.iterations = *n;
            break;
        }
        case kCounts:
            o.counts = arg;
            break;
        case kExr:
            o.exr = arg;
            break;
        case kVerify: {
            const std::optional<int> n = positive(arg, kMaxVerify);
            if (!n) {
                throw UsageError("invalid sample count '" + arg + "': give 1.." +
                                 std::to_string(kMaxVerify));
            }
            o.verify = *n;
            break;
        }
        case kKeyframes:
            o.keyframes = arg;
            break;
        case kTask:
            o.task = parse_task(arg);
            break;
        case kOrbitOnly:
            o.orbit_only = true;
            break;
        case kExact:
            o.exact = true;
            break;
        case kColouring:
        case kTransfer:
        case kDensity:
        case kOffset:
            apply_colouring(id, arg, o);
            break;
        case kQuiet:
            o.quiet = true;
            break;
        case kHelp:
            o.help = true;
            break;
        case kVersion:
            o.version = true;
            break;
    }
}

}  // namespace

Colouring colouring_of(const RenderOptions& o, const Colouring& base) {
    Colouring c = base;
    c.mode = o.colouring_mode.value_or(c.mode);
    c.transfer = o.transfer.value_or(c.transfer);
    c.density = o.density.value_or(c.density);
    c.offset = o.offset.value_or(c.offset);
    return c;
}

RenderOptions parse_render_options(int argc, char** argv) {
    RenderOptions o;
    std::vector<std::string> operands;
    // GNU rules: options and operands in any order, "--name=value" or "--name value", and "--"
    // ends the options.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            operands.insert(operands.end(), argv + i + 1, argv + argc);
            break;
        }
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            const std::size_t eq = arg.find('=');
            const std::string_view name =
                std::string_view(arg).substr(2, eq == std::string::npos ? eq : eq - 2);
            const LongOption& option = resolve(name, arg);
            const std::string full = "--" + std::string(option.name);
            std::string value;
            if (eq != std::string::npos) {
                if (!option.takes_value) {
                    throw UsageError("option '" + full + "' doesn't allow an argument");
                }
                value = arg.substr(eq + 1);
            } else if (option.takes_value) {
                if (i + 1 == argc) {
                    throw UsageError("option '" + full + "' requires an argument");
                }
                value = argv[++i];
            }
            apply(option.id, value, o);
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            throw UsageError("unrecognized option '" + arg + "'");
        }
        operands.push_back(arg);
    }
    if (o.help || o.version) {
        return o;
    }
    if ((o.region ? 1 : 0) + (o.coordinates ? 1 : 0) + (o.location ? 1 : 0) > 1) {
        throw UsageError("--region, --coordinates and --location exclude each other");
    }
    if ((o.entry || o.list) && !o.coordinates) {
        throw UsageError(std::string(o.list ? "--list" : "--entry") + " needs --coordinates FILE");
    }
    // A render that only writes counts or raw channels or checks samples needs no picture.
    check_keyframe_options(o);
    if (o.exact && o.engine == EngineRequest::Classic) {
        throw UsageError("--exact proves the deep engine's counts; it excludes --engine classic");
    }
    const bool needs_output = !o.list && !o.print_view && !o.print_location && !o.counts &&
                              !o.exr && !o.verify && !o.keyframes;
    const bool takes_output = !o.list && !o.print_view && !o.print_location && !o.keyframes;
    if (operands.size() > 1 || (!takes_output && !operands.empty())) {
        throw UsageError("unexpected operand '" + operands.back() + "'");
    }
    if (needs_output && operands.empty()) {
        throw UsageError("missing OUTPUT");
    }
    if (!operands.empty()) {
        o.output = operands.front();
        if (!has_image_extension(o.output)) {
            throw UsageError("OUTPUT '" + o.output + "' must end in .bmp or .png");
        }
    }
    return o;
}

std::string render_help_text() {
    return "Usage: vortelle-render [options] OUTPUT\n"
           "  or:  vortelle-render --location FILE --keyframes DIR [--task I/N] [options]\n"
           "  or:  vortelle-render --location FILE --keyframes DIR --orbit-only [options]\n"
           "Render one view of the Mandelbrot set as Vortelle draws it, into a picture file.\n"
           "\n"
           "  --size WxH              picture size in pixels (default 640x480); each side "
           "1..65535\n"
           "  --region \"XMIN YMIN XMAX YMAX\"\n"
           "                          the region, exactly four numbers in the form of the\n"
           "                          saved-views file's numbers line (default \"-4 -3 4 3\")\n"
           "  --coordinates FILE      take the region from a saved-views file...\n"
           "  --entry N               ...its entry N, counted from 0 as in the load dialog's "
           "list\n"
           "                          (default 0)\n"
           "  --list                  print the names of FILE's entries, one a line, and exit\n"
           "  --scheme NAME           double-rainbow (default), fire-and-ice, plasma or rainbow\n"
           "  --threads N             threads to render with (default: all cores)\n"
           "  --print-view            print the region as the numbers line of the saved-views\n"
           "                          file, and the engine that draws it, and exit\n"
           "  --location FILE         take the view from a location file: its Re, Im, Zoom and\n"
           "                          Iterations lines (the height spans 4/Zoom, square pixels),\n"
           "                          or the exact region of its Region and RegionBits lines\n"
           "                          where they agree with Re, Im and Zoom, and the colouring\n"
           "                          its Vortelle... keys name;\n"
           "                          every view lies within -1e6 and 1e6 on both axes, at a\n"
           "                          zoom from 1e-5 to below 1e100000 (4 over its shorter side)\n"
           "  --print-location        print the view as a location file, its exact region\n"
           "                          included, and exit\n"
           "  --iterations N          iteration limit, 1..2147483647 (default: the scheme's own,\n"
           "                          or the location file's)\n"
           "  --engine NAME           auto (default), classic or deep; auto draws with the\n"
           "                          classic engine every view whose pixels it resolves at the\n"
           "                          scheme's own limit, and with the deep engine the rest\n"
           "  --colouring NAME        auto (default), classic, smooth or distance; auto paints\n"
           "                          the classic colours of each count where all counts lie\n"
           "                          within the scheme's palette, and smooth ones beyond it;\n"
           "                          smooth and distance draw with the deep engine\n"
           "  --transfer NAME         log (default), sqrt or linear: what the smooth colours\n"
           "                          read of the continuous count, above the picture's least\n"
           "  --density D             units of the transfer per palette cycle, or auto (default):\n"
           "                          the picture's 5th to 95th percentile spans three cycles,\n"
           "                          or fewer where neighbouring pixels would jump in colour\n"
           "  --offset X              where the palette starts, in cycles (default 0)\n"
           "  --counts FILE.npy       also write the escape counts as a NumPy array (H x W, <u4)\n"
           "  --exr FILE.exr          also write the raw channels (counts, continuous counts,\n"
           "                          colours) as OpenEXR, as deep-zoom tools read them\n" +
           keyframe_help_text() +
           "  --verify N              check N seeded sample pixels against direct MPFR counts;\n"
           "                          exit status 3 when fewer than 99 % are exact\n"
           "  --exact                 every deep pixel's count proven by its rounding bound or\n"
           "                          counted again in wider types; slower\n"
           "  --quiet                 no progress bar (progress goes to stderr only when it is a\n"
           "                          terminal)\n"
           "  --help                  show this help and exit\n"
           "  --version               show the version and exit\n"
           "  OUTPUT                  .bmp (24-bit) or .png, by its extension; not needed with\n"
           "                          --list, --print-view, --print-location, --counts, --exr,\n"
           "                          --verify or --keyframes\n"
           "\n"
           "Exit status: 0 on success, 1 when the view cannot be read or rendered or the\n"
           "picture cannot be written, 2 on bad usage, 3 when --verify finds fewer than 99 %\n"
           "exact, 130 when interrupted.\n";
}

}  // namespace vortelle::batch
