#pragma once
// H.264 video in an MP4 file, from YUV 4:2:0 frames. The one place that knows FFmpeg's libraries.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/common/errors.h"

namespace vortelle::movie {

class EncodeError : public VortelleError {
  public:
    using VortelleError::VortelleError;
};

// Where the file's bytes go. The MP4 muxer goes back to fill in sizes, so a write may land
// before the end; each call writes all its bytes or raises.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write_at(std::uint64_t offset, const void* data, std::size_t size) = 0;
};

// A frame in YUV 4:2:0, BT.709 at limited range: the luma plane width x height, the two chroma
// planes at half the width and height.
struct YuvFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> y, u, v;

    void resize(int w, int h) {
        width = w;
        height = h;
        const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        y.resize(n);
        u.resize(n / 4);
        v.resize(n / 4);
    }
};

struct VideoSettings {
    int width = 0;  // even, as 4:2:0 chroma needs
    int height = 0;
    int fps = 60;
    // libx264's speed preset and constant rate factor.
    std::string preset = "veryfast";
    int crf = 20;
    unsigned threads = 0;  // 0: the encoder's own choice
};

class VideoEncoder {
  public:
    // Raises EncodeError when the encoder cannot be opened with these settings.
    VideoEncoder(const VideoSettings& settings, ByteSink& sink);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // One frame of the settings' size. Raises EncodeError, or what the sink raised.
    void add_frame(const YuvFrame& frame);
    // The frames still in the encoder, and the file's index. Raises as add_frame does.
    void finish();

    std::int64_t frames() const noexcept;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vortelle::movie
