#pragma once
// The tests' own reader of a video file: FFmpeg's demuxer and decoder, and its scaler to turn
// the frames back into RGB as the stream's colour tags say, apart from the program's own code.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <string>
#include <vector>

namespace test_movie {

struct Video {
    std::string error;  // empty when the file was read
    std::string format;
    std::string codec;
    int width = 0;
    int height = 0;
    AVRational rate{0, 1};
    std::string pixel_format;
    // Every frame, R G B bytes row by row.
    std::vector<std::vector<std::uint8_t>> frames;
};

inline Video read_video(const std::string& path) {
    Video v;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        v.error = "cannot open " + path;
        return v;
    }
    AVCodecContext* codec = nullptr;
    SwsContext* rgb = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto take = [&] {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(v.width) * v.height * 3);
        std::uint8_t* planes[4] = {pixels.data(), nullptr, nullptr, nullptr};
        int strides[4] = {3 * v.width, 0, 0, 0};
        sws_scale(rgb, frame->data, frame->linesize, 0, v.height, planes, strides);
        v.frames.push_back(std::move(pixels));
    };
    const auto drain = [&] {
        while (avcodec_receive_frame(codec, frame) == 0) {
            take();
        }
    };
    int stream = -1;
    if (avformat_find_stream_info(format, nullptr) >= 0 &&
        (stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) >= 0) {
        const AVStream* s = format->streams[stream];
        const AVCodec* decoder = avcodec_find_decoder(s->codecpar->codec_id);
        codec = avcodec_alloc_context3(decoder);
        avcodec_parameters_to_context(codec, s->codecpar);
        v.format = format->iformat->name;
        v.codec = decoder != nullptr ? decoder->name : "";
        v.width = codec->width;
        v.height = codec->height;
        v.rate = s->avg_frame_rate;
        const char* pixels = av_get_pix_fmt_name(codec->pix_fmt);
        v.pixel_format = pixels != nullptr ? pixels : "";
        if (avcodec_open2(codec, decoder, nullptr) < 0) {
            v.error = "cannot decode " + path;
        } else {
            rgb = sws_getContext(v.width, v.height, codec->pix_fmt, v.width, v.height,
                                 AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr,
                                 nullptr);
            const int* coefficients = sws_getCoefficients(
                codec->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
            sws_setColorspaceDetails(rgb, coefficients, codec->color_range == AVCOL_RANGE_JPEG,
                                     coefficients, 1, 0, 1 << 16, 1 << 16);
            while (av_read_frame(format, packet) >= 0) {
                if (packet->stream_index == stream && avcodec_send_packet(codec, packet) >= 0) {
                    drain();
                }
                av_packet_unref(packet);
            }
            avcodec_send_packet(codec, nullptr);
            drain();
        }
    } else {
        v.error = "no video stream in " + path;
    }
    sws_freeContext(rgb);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return v;
}

}  // namespace test_movie
