// Where a zoom video's time goes: keyframes coloured, frames drawn, frames encoded, each stage
// timed alone over the same frames. Usage: movie_bench DIR [FRAMES] [THREADS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/common/row_pool.h"
#include "core/common/usable_cores.h"
#include "movie/frame_composer.h"
#include "movie/keyframe_colours.h"
#include "movie/keyframe_folder.h"
#include "movie/video_encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Drops the bytes and adds up their number, so that the encoding time holds no disk writes.
class NullSink : public vortelle::movie::ByteSink {
  public:
    void write_at(std::uint64_t, const void*, std::size_t size) override { bytes += size; }
    std::size_t bytes = 0;
};

}  // namespace

// Runs the stages in the order the movie needs them, each on the result of the one before. The
// folder must hold at least two keyframes, since keyframes 1 and 0 are the pair drawn from.
int main(int argc, char** argv) {
    using namespace vortelle::movie;
    if (argc < 2) {
        std::fprintf(stderr, "usage: movie_bench DIR [FRAMES] [THREADS]\n");
        return 2;
    }
    const KeyframeFolder folder = read_keyframe_folder(argv[1]);
    const long frames = argc > 2 ? std::atol(argv[2]) : 600;
    const unsigned threads =
        argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : vortelle::usable_cores();
    auto start = Clock::now();
    const SequenceColouring colouring =
        fit_sequence(folder, folder.colouring, folder.scheme, threads);
    std::printf("fit over %d keyframes: %.2f s\n", folder.count(), since(start));
    start = Clock::now();
    const ColouredKeyframe outer = colour_keyframe(folder, 1, colouring, threads / 2);
    const ColouredKeyframe inner = colour_keyframe(folder, 0, colouring, threads / 2);
    // Two keyframes were made one after the other, so half the time is the cost of one.
    std::printf("one keyframe read and coloured: %.3f s\n", since(start) / 2);
    const FrameComposer composer(folder.width, folder.height, folder.width, folder.height);
    vortelle::RowPool pool(threads);
    YuvFrame frame;
    start = Clock::now();
    for (long f = 0; f < frames; ++f) {
        FramePlace place;
        place.outer = 1;
        place.inner = 0;
        // Sweeps one octave every 60 frames and starts again: 1 at f = 0, about 1.41 at f = 30,
        // about 1.98 at f = 59, so it stays within [1, 2).
        place.magnification = std::exp2(static_cast<double>(f % 60) / 60);
        composer.compose(place, outer, &inner, frame, pool);
    }
    const double compose = since(start);
    NullSink sink;
    VideoSettings settings;
    settings.width = folder.width;
    settings.height = folder.height;
    VideoEncoder encoder(settings, sink);
    start = Clock::now();
    // The buffer still holds the last frame drawn, and it is encoded each time. Nothing moves
    // between frames, which is light work for H.264, so a real zoom may well encode more slowly.
    for (long f = 0; f < frames; ++f) {
        encoder.add_frame(frame);
    }
    // Inside the timed span, so that work the encoder leaves to the end is counted.
    encoder.finish();
    const double encode = since(start);
    std::printf(
        "%ld frames of %dx%d on %u threads: drawn (and made YUV) at %.1f frames/s, "
        "encoded (one still frame, veryfast) at %.1f frames/s\n",
        frames, folder.width, folder.height, threads, frames / compose, frames / encode);
    return 0;
}
