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

// One picture: w x h colours, row-major.
struct ColourLevel {
    int width = 0;
    int height = 0;
    std::vector<TColor> pixels;
};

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
