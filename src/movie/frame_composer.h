#pragma once
// The frames of the zoom video, drawn from the coloured keyframes.
//
// Frame f of F lies at u = (K - 1)(1 - f / (F - 1)) octaves out from the location (K keyframes,
// one an octave apart): the first frame at the last keyframe, which holds the whole set, the
// last at keyframe 0, the location. It is drawn from keyframe k = ceil(u), the first as wide as
// the frame or wider, magnified by 2^(k - u), with keyframe k - 1, twice as deep, inset in its
// centre at its own place. Both are sampled with a filter as wide as their pixels are on the
// frame (blended between the two halvings nearest that width), so that detail does not flicker
// as it shrinks, and the inset's edge is feathered into the keyframe around it.

#include <cstdint>
#include <vector>

#include "core/colour/palettes.h"
#include "core/common/row_pool.h"
#include "movie/keyframe_colours.h"
#include "movie/video_encoder.h"

namespace vortelle::movie {

// round((K - 1) x fps / octaves per second) + 1, and 1 for a single keyframe.
long frame_count(int keyframes, double fps, double octaves_per_second);

struct FramePlace {
    double octaves = 0;        // u
    int outer = 0;             // ceil(u)
    int inner = -1;            // outer - 1, or -1 at the location itself
    double magnification = 1;  // 2^(outer - u), in [1, 2)
};

FramePlace frame_place(long frame, long frames, int keyframes);

class FrameComposer {
  public:
    // Frames of width x height from keyframes of key_width x key_height (the same shape).
    FrameComposer(int width, int height, int key_width, int key_height);

    // The frame into out (width x height colours, row-major), on the pool's threads. inner may
    // be null when place.inner < 0.
    void compose(const FramePlace& place, const ColouredKeyframe& outer,
                 const ColouredKeyframe* inner, TColor* out, RowPool& pool) const;
    // The same as the encoder takes it (width and height even).
    void compose(const FramePlace& place, const ColouredKeyframe& outer,
                 const ColouredKeyframe* inner, YuvFrame& out, RowPool& pool) const;

    int width() const noexcept { return width_; }
    int height() const noexcept { return height_; }

  private:
    class Sampler;
    struct Prepared;
    Prepared prepare(const FramePlace& place, const ColouredKeyframe& outer,
                     const ColouredKeyframe* inner) const;
    // Row y in widened colours (keyframe_colours.h).
    void draw_row(const Prepared& p, int y, std::uint64_t* row) const;
    // Rows 2 pair and 2 pair + 1 into out, by way of `rows` (2 x width).
    void draw_pair(const Prepared& p, int pair, std::uint64_t* rows, YuvFrame& out) const;

    int width_;
    int height_;
    int key_width_;
    int key_height_;
};

}  // namespace vortelle::movie
