/*
 * Builds uniform test pictures and measures decoded ones, so that a test can follow a known
 * brightness through an encoder and back. The two makers fill luma with one value and chroma with
 * neutral 128, one as raw bytes and the other through FFmpeg's MJPEG encoder. The decoder keeps
 * its FFmpeg state between calls, because later pictures can refer to earlier ones; access units
 * must therefore be passed in stream order.
 */
#include "tests/net/h264_pictures.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

std::vector<uint8_t> flat_yuyv(int width, int height, uint8_t luma)
{
    // Two bytes per pixel, luma then a chroma sample: a 4x2 picture takes 16 bytes.
    std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
    for (size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = luma;
        frame[i + 1] = 128;
    }
    return frame;
}

// Returns an empty vector when the encoder cannot be opened, the buffer cannot be allocated or
// encoding fails.
std::vector<uint8_t> flat_mjpeg(int width, int height, uint8_t luma, bool chroma_420)
{
    std::vector<uint8_t> out;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    context->width = width;
    context->height = height;
    context->time_base = {1, 10};
    context->pix_fmt = chroma_420 ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUVJ422P;
    frame->format = context->pix_fmt;
    frame->width = width;
    frame->height = height;
    if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
        // Both layouts halve the chroma width, but 4:2:0 also halves the rows: a height of 480
        // gives 240 chroma rows, against 480 for 4:2:2.
        int chroma_rows = chroma_420 ? height / 2 : height;
        // Filled row by row, since FFmpeg may pad rows and linesize can exceed the width.
        for (int y = 0; y < height; ++y)
            std::memset(frame->data[0] + y * frame->linesize[0], luma, static_cast<size_t>(width));
        for (int y = 0; y < chroma_rows; ++y) {
            std::memset(frame->data[1] + y * frame->linesize[1], 128, static_cast<size_t>(width / 2));
            std::memset(frame->data[2] + y * frame->linesize[2], 128, static_cast<size_t>(width / 2));
        }
        // MJPEG frames do not depend on each other, so one frame in gives its packet without a
        // flush.
        if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0) {
            out.assign(packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

struct H264Pictures::Parts {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

H264Pictures::H264Pictures() : parts_(new Parts)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    parts_->context = avcodec_alloc_context3(codec);
    parts_->packet = av_packet_alloc();
    parts_->frame = av_frame_alloc();
    // One thread: each picture comes out of the call that completed it.
    parts_->context->thread_count = 1;
    // Opened after thread_count is set, because the thread setup is made on opening.
    avcodec_open2(parts_->context, codec, nullptr);
}

H264Pictures::~H264Pictures()
{
    av_packet_free(&parts_->packet);
    av_frame_free(&parts_->frame);
    avcodec_free_context(&parts_->context);
    delete parts_;
}

std::vector<DecodedPicture> H264Pictures::decode(const uint8_t* data, size_t length)
{
    std::vector<DecodedPicture> pictures;
    auto receive = [&] {
        // Drains the decoder until it has no picture ready; one call may give none or several.
        while (avcodec_receive_frame(parts_->context, parts_->frame) == 0) {
            DecodedPicture picture;
            picture.width = parts_->frame->width;
            picture.height = parts_->frame->height;
            picture.clean = parts_->frame->decode_error_flags == 0 && (parts_->frame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
            double sum = 0;
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    sum += parts_->frame->data[0][y * parts_->frame->linesize[0] + x];
            // Averages the visible pixels and leaves out row padding: a 2x2 picture of 10, 10, 20,
            // 20 gives 15.
            picture.mean_luma = sum / (static_cast<double>(picture.width) * picture.height);
            pictures.push_back(picture);
            av_frame_unref(parts_->frame);
        }
    };
    // Each call is one access unit (with its parameter sets): a packet of its own.
    std::vector<uint8_t> padded(data, data + length);
    // FFmpeg's parsers may read past the end of the data, so zeroed padding follows it. The packet
    // size below still states the real length.
    padded.resize(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    parts_->packet->data = padded.data();
    parts_->packet->size = static_cast<int>(length);
    if (avcodec_send_packet(parts_->context, parts_->packet) == 0)
        receive();
    // The packet merely borrowed the local buffer, so the pointer is cleared before that buffer
    // goes away.
    parts_->packet->data = nullptr;
    parts_->packet->size = 0;
    return pictures;
}
