// The transcoder of the live stream: an H.264 encoder fed with packed YUYV
// 4:2:2 frames of a fixed size, and an MJPEG decoder that turns a camera's
// MJPEG frame into such a YUYV frame. The video sender owns both on its own
// thread (no locking); everything is allocated at creation, so a frame
// allocates nothing outside the codec.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
struct AVCodec;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
}

// The stream buffer's size: one frame's Annex B output never exceeds it.
constexpr size_t VIDEO_ENCODE_STREAM_SIZE = 1048576;

typedef struct video_encoder {
    const AVCodec* codec;
    AVCodecContext* context;
    AVPacket* packet;
    SwsContext* scaler; // YUYV 4:2:2 -> YUV 4:2:0, same size
    AVFrame* input_frame;
    AVFrame* output_frame;
    uint8_t* yuv_buffer;
    int yuv_buffer_size;
    uint8_t* stream_buffer;
    int stream_length;
    int64_t frame_counter;
    int width;
    int height;
    // The next frame is encoded as a key frame (a new viewer needs one).
    int force_key_frame;
} video_encoder_t;

typedef struct video_decoder {
    const AVCodec* codec;
    AVCodecContext* context;
    AVFrame* decoded_frame;
    AVFrame* output_frame;
    AVPacket* packet;
    int width;
    int height;
    uint8_t* yuyv_buffer;
    int yuyv_buffer_size;
    // Rebuilt from each decoded picture's own format and size, which need not
    // be the configured ones (4:2:0 cameras, other sizes).
    SwsContext* scaler;
} video_decoder_t;

// 0, or -1 with nothing left allocated. The pixel format is not consulted.
int video_encode_create(video_encoder_t* encoder, int width, int height, uint32_t pixel_format);
int video_encode_encoder_init(video_encoder_t* encoder);
// Encodes one YUYV frame of width x height x 2 bytes; afterwards the stream
// buffer holds stream_length bytes of Annex B H.264 (possibly 0), with the
// parameter sets and 64 zero bytes before a key frame. A frame shorter than a
// full picture is skipped (-1, nothing encoded). Returns the codec's last
// receive result.
int video_encode_encode_frame(video_encoder_t* encoder, const uint8_t* data, size_t length);
void video_encode_destroy(video_encoder_t* encoder);

int video_encode_decoder_init(video_decoder_t* decoder, int width, int height);
// Decodes one MJPEG frame into the YUYV buffer (width x height, scaled when
// the picture has another size); an undecodable frame leaves the buffer as it
// was. Returns the codec's last receive result.
int video_encode_decode_frame(video_decoder_t* decoder, const uint8_t* data, size_t length);
void video_encode_decoder_free(video_decoder_t* decoder);
