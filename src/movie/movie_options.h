#pragma once
// The command line of vortelle-movie.

#include <optional>
#include <stdexcept>
#include <string>

#include "core/colour/colouring.h"
#include "core/colour/palettes.h"

namespace vortelle::movie {

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MovieOptions {
    std::string dir;
    std::string out;
    int fps = 60;
    double octaves_per_second = 1;
    int width = 0;  // 0: the keyframes' size
    int height = 0;
    std::optional<ColorScheme> scheme;
    std::optional<ColouringMode> colouring_mode;
    std::optional<Transfer> transfer;
    std::optional<double> density;
    std::optional<double> offset;
    std::string preset = "veryfast";
    int crf = 20;
    unsigned threads = 0;  // 0: every usable core
    bool quiet = false;
    bool help = false;
    bool version = false;
};

inline constexpr int kMaxFps = 1000;
inline constexpr int kMaxSide = 16384;

// Raises UsageError.
MovieOptions parse_movie_options(int argc, const char* const* argv);

// The colouring: the keyframes' own, each part the options name replaced.
Colouring colouring_of(const MovieOptions& o, const Colouring& keyframes);

std::string movie_help_text();

}  // namespace vortelle::movie
