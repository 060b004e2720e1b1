/*
 * Encodes YUV frames to H.264 and muxes them into an MP4 whose bytes go to the caller's ByteSink.
 * Construction opens the codec and writes the header, add_frame copies the planes into one reused
 * AVFrame and sends it, and finish drains the encoder and writes the trailer, so it must come
 * after the last frame. FFmpeg reaches the sink through two C callbacks sharing SinkIo. An
 * exception from the sink is parked there and rethrown once the FFmpeg call has returned.
 */
#include "movie/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <exception>

namespace vortelle::movie {

namespace {

std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// FFmpeg reports failure as a negative code; zero and positive results pass.
void check(int code, const char* what) {
    if (code < 0) {
        throw EncodeError(std::string(what) + ": " + av_message(code));
    }
}

// The file as the muxer sees it: a position, moved by writes and seeks, over the sink.
struct SinkIo {
    ByteSink* sink = nullptr;
    std::int64_t pos = 0;
    std::int64_t end = 0;
    std::exception_ptr error;  // the sink's own failure, raised again past FFmpeg's C code
};

// An exception must not unwind through FFmpeg's C frames, so it is stored and an I/O error code
// returned in its place.
int write_packet(void* opaque, std::uint8_t* data, int size) {
    auto* io = static_cast<SinkIo*>(opaque);
    try {
        io->sink->write_at(static_cast<std::uint64_t>(io->pos), data,
                           static_cast<std::size_t>(size));
    } catch (...) {
        if (!io->error) {
            io->error = std::current_exception();
        }
        return AVERROR(EIO);
    }
    io->pos += size;
    // Rewriting earlier bytes must not shrink the file: with 1000 bytes written, a seek to 40 and
    // a 4-byte write leave pos at 44 and end at 1000.
    io->end = std::max(io->end, io->pos);
    return size;
}

std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto* io = static_cast<SinkIo*>(opaque);
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off first.
    switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            io->pos = offset;
            break;
        case SEEK_CUR:
            io->pos += offset;
            break;
        case SEEK_END:
            io->pos = io->end + offset;
            break;
        case AVSEEK_SIZE:
            // A size query answers without moving the position.
            return io->end;
        default:
            return AVERROR(EINVAL);
    }
    return io->pos;
}

}  // namespace

struct VideoEncoder::State {
    VideoSettings settings;
    SinkIo io;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t next_pts = 0;
    bool header_written = false;

    // Also cleans up after an open that threw halfway, so each pointer may still be null. The I/O
    // buffer is freed through avio because FFmpeg may have replaced the one first allocated.
    ~State() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            avformat_free_context(format);
        }
        if (avio != nullptr) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
    }

    // Called before check on the same result, so the caller gets the sink's own exception and not
    // a generic I/O error.
    void raise_sink_failure() const {
        if (io.error) {
            std::rethrow_exception(io.error);
        }
    }

    void open_codec() {
        // The encoder's own statistics are not for the user.
        av_log_set_level(AV_LOG_ERROR);
        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (h264 == nullptr) {
            throw EncodeError("this FFmpeg has no libx264 encoder");
        }
        codec = avcodec_alloc_context3(h264);
        codec->width = settings.width;
        codec->height = settings.height;
        codec->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick is one frame, so pts simply counts frames: at 60 fps, pts 90 is 1.5 seconds.
        codec->time_base = AVRational{1, settings.fps};
        codec->framerate = AVRational{settings.fps, 1};
        // At most two seconds between keyframes, 120 frames at 60 fps.
        codec->gop_size = 2 * settings.fps;
        codec->thread_count = static_cast<int>(settings.threads);
        // BT.709, limited range: what players assume of HD video.
        codec->colorspace = AVCOL_SPC_BT709;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_BT709;
        codec->color_range = AVCOL_RANGE_MPEG;
        // MP4 keeps the codec parameters in its header, not in the stream; the flag must be set
        // before the codec is opened.
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", settings.preset.c_str(), 0);
        av_dict_set_int(&options, "crf", settings.crf, 0);
        const int opened = avcodec_open2(codec, h264, &options);
        // Freed before the check, which may throw.
        av_dict_free(&options);
        check(opened, "cannot open the H.264 encoder");
    }

    void open_frame() {
        frame = av_frame_alloc();
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = settings.width;
        frame->height = settings.height;
        check(av_frame_get_buffer(frame, 0), "cannot hold a frame");
        packet = av_packet_alloc();
    }

    void open(ByteSink& sink) {
        if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 != 0 ||
            settings.height % 2 != 0 || settings.fps <= 0) {
            throw EncodeError("a video needs an even width and height and a positive rate");
        }
        // Only the address is kept, so the sink must outlive the encoder.
        io.sink = &sink;
        constexpr int kBufferBytes = 1 << 16;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferBytes));
        avio = avio_alloc_context(buffer, kBufferBytes, 1, &io, nullptr, write_packet, seek);
        if (avio == nullptr) {
            // Until avio exists, nothing else owns the buffer.
            av_free(buffer);
            throw EncodeError("cannot hold the output's buffer");
        }
        check(avformat_alloc_output_context2(&format, nullptr, "mp4", nullptr),
              "cannot make an MP4 file");
        format->pb = avio;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        open_codec();
        stream = avformat_new_stream(format, nullptr);
        stream->time_base = codec->time_base;
        stream->avg_frame_rate = codec->framerate;
        // Needs the opened codec, whose global header is copied along with the size and format.
        check(avcodec_parameters_from_context(stream->codecpar, codec),
              "cannot describe the stream");
        open_frame();
        const int written = avformat_write_header(format, nullptr);
        raise_sink_failure();
        check(written, "cannot write the MP4 header");
        header_written = true;
    }

    // Sends a frame (null: the end) and writes every packet the encoder gives back.
    void send(AVFrame* f) {
        check(avcodec_send_frame(codec, f), "the H.264 encoder refused a frame");
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            // EAGAIN means the encoder wants more input; EOF follows the final flush.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) {
                return;
            }
            check(got, "the H.264 encoder failed");
            // The muxer may change the stream's time base when writing the header. From 1/60 to
            // 1/15360, for example, pts 3 becomes 768.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's reference and leaves it blank, ready for the next receive.
            const int written = av_interleaved_write_frame(format, packet);
            raise_sink_failure();
            check(written, "cannot write to the MP4 file");
        }
    }
};

VideoEncoder::VideoEncoder(const VideoSettings& settings, ByteSink& sink)
    : state_(std::make_unique<State>()) {
    state_->settings = settings;
    state_->open(sink);
}

VideoEncoder::~VideoEncoder() = default;

void VideoEncoder::add_frame(const YuvFrame& yuv) {
    State& s = *state_;
    if (yuv.width != s.settings.width || yuv.height != s.settings.height) {
        throw EncodeError("a frame of another size than the video's");
    }
    // The encoder may still hold the previous frame's buffer; this gives the frame a fresh one in
    // that case.
    check(av_frame_make_writable(s.frame), "cannot hold a frame");
    const std::vector<std::uint8_t>* planes[3] = {&yuv.y, &yuv.u, &yuv.v};
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? yuv.width : yuv.width / 2;
        const int h = p == 0 ? yuv.height : yuv.height / 2;
        for (int row = 0; row < h; ++row) {
            // Rows are copied singly because linesize may exceed the width through alignment
            // padding, while the source planes are packed.
            std::memcpy(s.frame->data[p] + static_cast<std::ptrdiff_t>(row) * s.frame->linesize[p],
                        planes[p]->data() + static_cast<std::size_t>(row) * w,
                        static_cast<std::size_t>(w));
        }
    }
    s.frame->pts = s.next_pts++;
    s.send(s.frame);
}

void VideoEncoder::finish() {
    State& s = *state_;
    // After this flush the encoder takes no more frames.
    s.send(nullptr);
    const int written = av_write_trailer(s.format);
    s.raise_sink_failure();
    check(written, "cannot finish the MP4 file");
    // Pushes out bytes still buffered in avio, so a late sink failure surfaces here.
    avio_flush(s.avio);
    s.raise_sink_failure();
}

std::int64_t VideoEncoder::frames() const noexcept {
    return state_->next_pts;
}

}  // namespace vortelle::movie
