#pragma once
// The keyframes' colours: one colouring for the whole sequence, and each keyframe coloured with
// it into a chain of ever halved copies that the frames are sampled from.
//
// One fit, not one a keyframe: a point of the plane then has the same colour in every keyframe
// that shows it, so a deeper keyframe inset into the one outside it meets it without a seam, and
// the colours do not jump as the video passes from one keyframe to the next. The fit is taken
// over rows of every keyframe, the whole set's and the deepest alike, and an automatic colouring
// is resolved once, at the deepest keyframe's limit, so that it does not turn classic where the
// limit falls to the scheme's own.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/colour/colouring.h"
#include "core/colour/palettes.h"
#include "movie/keyframe_folder.h"

namespace vortelle::movie {

struct SequenceColouring {
    ColorScheme scheme = ColorScheme::DoubleRainbow;
    Colouring colouring;  // its mode resolved: never Automatic
    GradientFit fit;
};

// Reads a few bands of rows of every keyframe; stops early, the fit unfinished, once `stop` is
// set. Raises VortelleError for a keyframe that cannot be read or whose size is not the
// folder's.
SequenceColouring fit_sequence(const KeyframeFolder& folder, const Colouring& colouring,
                               ColorScheme scheme, unsigned threads,
                               const std::atomic<bool>* stop = nullptr);

// One picture: w x h colours, row-major, and the same with each channel in a 16-bit lane of its
// own (red in the lowest), in which a blend of two colours is two multiplications.
struct ColourLevel {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;
    std::vector<std::uint64_t> wide;
};

// A colour's channels spread into 16-bit lanes, and back.
inline std::uint64_t widened(TColor c) noexcept {
    return (c & 0xFFu) | (static_cast<std::uint64_t>((c >> 8) & 0xFFu) << 16) |
           (static_cast<std::uint64_t>((c >> 16) & 0xFFu) << 32);
}
inline TColor narrowed(std::uint64_t w) noexcept {
    return static_cast<TColor>((w & 0xFFu) | ((w >> 8) & 0xFF00u) | ((w >> 16) & 0xFF0000u));
}

// Level 0 the keyframe's own pixels, each next level half the one before (rounded up), each
// pixel the mean of the 2 x 2 it covers.
struct ColouredKeyframe {
    std::vector<ColourLevel> levels;
};

// Reads keyframe k and colours it. Raises VortelleError as fit_sequence does.
ColouredKeyframe colour_keyframe(const KeyframeFolder& folder, int k,
                                 const SequenceColouring& colouring, unsigned threads);

// The next level of a picture (exposed for tests).
ColourLevel halved(const ColourLevel& level);

}  // namespace vortelle::movie
