#pragma once
// The command line of vortelle-render, read into one struct.

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/colour/colouring.h"
#include "core/colour/palettes.h"
#include "core/view/engine_choice.h"

namespace vortelle::batch {

// Bad usage: the message, a usage line, exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// --task I/N: the keyframes k with k % count == index.
struct KeyframeTask {
    int index = 0;
    int count = 1;
};

struct RenderOptions {
    int width = 640;
    int height = 480;
    // --region: exactly four whole numbers, as the file reader reads them. region holds them
    // joined by blanks, each at most kMaxNumberToken bytes (a longer one shortened to far more
    // digits than an extended value holds); region_text holds each as given, every digit kept.
    // region_text is empty without --region.
    std::optional<std::string> region;
    std::array<std::string, 4> region_text;
    std::optional<std::string> coordinates;  // --coordinates FILE
    std::optional<int> entry;                // --entry N, plain decimal from 0
    bool list = false;
    ColorScheme scheme = ColorScheme::DoubleRainbow;
    unsigned threads = 0;  // 0: every core
    bool print_view = false;
    std::optional<std::string> location;  // --location FILE
    bool print_location = false;
    EngineRequest engine = EngineRequest::Auto;
    std::optional<std::int64_t> iterations;  // --iterations N, 1 .. 2^31 - 1
    std::optional<std::string> counts;       // --counts FILE.npy
    std::optional<std::string> exr;          // --exr FILE.exr
    std::optional<int> verify;               // --verify N
    std::optional<std::string> keyframes;    // --keyframes DIR
    std::optional<KeyframeTask> task;        // --task I/N
    bool orbit_only = false;                 // --orbit-only: the keyframes' shared orbit alone
    bool exact = false;                      // --exact: every deep count proven or recounted
    // --colouring, --transfer, --density ("auto": 0) and --offset, each over the location file's
    // own (colouring_keys.h), and both over the defaults.
    std::optional<ColouringMode> colouring_mode;
    std::optional<Transfer> transfer;
    std::optional<double> density;
    std::optional<double> offset;
    bool quiet = false;
    bool help = false;
    bool version = false;
    std::string output;
};

// The colouring of a run: the options given over `base` (the location file's, or the defaults).
Colouring colouring_of(const RenderOptions& o, const Colouring& base = {});

// Reads argv (GNU long options, "--name value" or "--name=value", a name shortened as far as it
// stays unambiguous, "--" ends the options).
// Raises UsageError for anything the usage does not allow.
RenderOptions parse_render_options(int argc, char** argv);

// "Usage: vortelle-render [options] OUTPUT" and the option list, for --help.
std::string render_help_text();

}  // namespace vortelle::batch
