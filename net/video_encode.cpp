/*
 * Turns packed YUYV pictures into H.264 and, for cameras that deliver MJPEG, first turns those
 * into YUYV. The two halves meet in the caller: video_encode_decode_frame leaves its picture in
 * yuyv_buffer, whose layout is the one video_encode_encode_frame takes as data. Each half sets up
 * its codec, frames and packet once, reuses them for each picture, and after handing data to the
 * codec drains it until it has nothing more to give. A failed setup releases its parts through the
 * same helper as the final free.
 */
#include "net/video_encode.h"

#include "platform/log.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

const char* const TAG = "video_encode";
// The last byte of the stream buffer is never filled.
constexpr int STREAM_LIMIT = static_cast<int>(VIDEO_ENCODE_STREAM_SIZE) - 1;

const char* error_text(int error, char* buffer, size_t size)
{
    av_strerror(error, buffer, size);
    return buffer;
}

// Works on a half-built encoder and may run twice: the libav free calls accept null and clear the
// pointer they are given. The stream buffer is not among these parts; video_encode_create and
// video_encode_destroy own it.
void free_encoder_parts(video_encoder_t* encoder)
{
    if (encoder->context != nullptr)
        avcodec_free_context(&encoder->context);
    av_packet_free(&encoder->packet);
    // sws_freeContext takes the pointer by value, so the field has to be cleared by hand or a
    // second call would free it again.
    sws_freeContext(encoder->scaler);
    encoder->scaler = nullptr;
    av_freep(&encoder->yuv_buffer);
    av_frame_free(&encoder->input_frame);
    av_frame_free(&encoder->output_frame);
}

// Same rules as free_encoder_parts: null fields are fine and a repeated call does nothing. The
// frames own no pixel memory of their own here, so yuyv_buffer is freed separately.
void free_decoder_parts(video_decoder_t* decoder)
{
    if (decoder->context != nullptr)
        avcodec_free_context(&decoder->context);
    av_packet_free(&decoder->packet);
    av_freep(&decoder->yuyv_buffer);
    av_frame_free(&decoder->decoded_frame);
    av_frame_free(&decoder->output_frame);
    sws_freeContext(decoder->scaler);
    decoder->scaler = nullptr;
}

} // namespace

// Expects codec, width and height to be set and the other pointers to be null, as
// video_encode_create leaves them; a stale pointer would be lost or, on failure, freed.
int video_encode_encoder_init(video_encoder_t* encoder)
{
    encoder->packet = av_packet_alloc();
    if (encoder->packet == nullptr) {
        LOG_INFO(TAG, "av_packet_alloc failed\n");
        return -1;
    }
    // Alignment 1 packs the rows without padding. For 320 x 240 that is 76800 bytes of luma plus
    // twice 19200 of chroma, 115200 in total. A size the library rejects gives a negative number,
    // which ends in the same failure as a lack of memory.
    encoder->yuv_buffer_size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, encoder->width, encoder->height, 1);
    encoder->yuv_buffer = encoder->yuv_buffer_size > 0
                              ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(encoder->yuv_buffer_size)))
                              : nullptr;
    if (encoder->yuv_buffer == nullptr) {
        LOG_INFO(TAG, "av_malloc failed\n");
        free_encoder_parts(encoder);
        return -1;
    }
    encoder->input_frame = av_frame_alloc();
    encoder->output_frame = av_frame_alloc();
    if (encoder->input_frame == nullptr || encoder->output_frame == nullptr) {
        LOG_INFO(TAG, "av_frame_alloc failed\n");
        free_encoder_parts(encoder);
        return -1;
    }
    // Width and height stay the same, so this context converts only the pixel layout: packed 4:2:2
    // in, planar 4:2:0 out.
    encoder->scaler = sws_getContext(encoder->width, encoder->height, AV_PIX_FMT_YUYV422, encoder->width,
                                     encoder->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (encoder->scaler == nullptr) {
        LOG_INFO(TAG, "sws_getContext failed\n");
        free_encoder_parts(encoder);
        return -1;
    }
    encoder->context = avcodec_alloc_context3(encoder->codec);
    if (encoder->context == nullptr) {
        LOG_INFO(TAG, "avcodec_alloc_context3 failed");
        free_encoder_parts(encoder);
        return -1;
    }
    AVCodecContext* context = encoder->context;
    context->codec_id = encoder->codec->id;
    context->codec_type = AVMEDIA_TYPE_VIDEO;
    context->width = encoder->width;
    context->height = encoder->height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is a tenth of a second, so the frame counter can serve directly as the time stamp:
    // frame 25 stands at 2.5 s.
    context->time_base = AVRational{1, 10};
    context->framerate = AVRational{10, 1};
    // At 10 frames per second a regular key frame may be 25 s away, which is why a new viewer
    // needs force_key_frame.
    context->gop_size = 250;
    // Without B-frames the packets come out in the order of the pictures, and none waits for a
    // later picture.
    context->max_b_frames = 0;
    // Moves the parameter sets out of the packets into the extradata, from where
    // video_encode_encode_frame puts them before each key frame. Without that copy a decoder
    // joining the stream could not start.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->thread_count = 4;
    // These are the encoder's private options and must be set before avcodec_open2, which reads
    // them. "zerolatency" turns off the lookahead that would hold pictures back.
    av_opt_set(context->priv_data, "preset", "ultrafast", 0);
    av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    av_opt_set(context->priv_data, "profile", "main", 0);
    encoder->frame_counter = 0;
    int result = avcodec_open2(context, encoder->codec, nullptr);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        LOG_INFO(TAG, "avcodec_open2 failed :%s\n", error_text(result, text, sizeof text));
        free_encoder_parts(encoder);
        return -1;
    }
    return 0;
}

int video_encode_create(video_encoder_t* encoder, int width, int height, uint32_t /*pixel_format*/)
{
    // The zeroed fields let the cleanup run after a failure at any step. The struct must therefore
    // not hold a live encoder, whose parts would be lost.
    std::memset(encoder, 0, sizeof *encoder);
    encoder->codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (encoder->codec == nullptr) {
        LOG_INFO(TAG, "avcodec_find_encoder failed");
        return -1;
    }
    encoder->width = width;
    encoder->height = height;
    LOG_INFO(TAG, "cw: %d, ch: %d\n", width, height);
    encoder->stream_buffer = static_cast<uint8_t*>(std::malloc(VIDEO_ENCODE_STREAM_SIZE));
    if (encoder->stream_buffer == nullptr) {
        LOG_INFO(TAG, "malloc for h264_stream failed :%s\n", std::strerror(errno));
        return -1;
    }
    // The init has released its own parts when it fails, which leaves the stream buffer to free
    // here.
    if (video_encode_encoder_init(encoder) != 0) {
        std::free(encoder->stream_buffer);
        encoder->stream_buffer = nullptr;
        return -1;
    }
    return 0;
}

// Converts the picture to 4:2:0, sends it to the codec and gathers the resulting packets in
// stream_buffer, overwriting the previous frame's output. The caller must use or copy that output
// before the next call.
int video_encode_encode_frame(video_encoder_t* encoder, const uint8_t* data, size_t length)
{
    // Reset before the length check, so a skipped frame leaves an empty stream and not the
    // previous one.
    encoder->stream_length = 0;
    // A short frame (a camera that filled its buffer only partly) would be
    // read past its end.
    if (length < static_cast<size_t>(encoder->width) * static_cast<size_t>(encoder->height) * 2)
        return -1;
    // Copies no pixels: it points the frame into data and sets the row length, 640 bytes for a
    // width of 320. The caller's buffer is read by sws_scale and not needed afterwards.
    av_image_fill_arrays(encoder->input_frame->data, encoder->input_frame->linesize, data, AV_PIX_FMT_YUYV422,
                         encoder->width, encoder->height, 1);
    av_image_fill_arrays(encoder->output_frame->data, encoder->output_frame->linesize, encoder->yuv_buffer,
                         AV_PIX_FMT_YUV420P, encoder->width, encoder->height, 1);
    sws_scale(encoder->scaler, encoder->input_frame->data, encoder->input_frame->linesize, 0, encoder->height,
              encoder->output_frame->data, encoder->output_frame->linesize);
    AVFrame* frame = encoder->output_frame;
    // The allocated frame knows neither size nor format, and the fill call sets only pointers and
    // row lengths. The codec needs these fields to accept the picture.
    frame->width = encoder->width;
    frame->height = encoder->height;
    frame->format = encoder->context->pix_fmt;
    frame->pts = encoder->frame_counter;
    frame->pict_type = encoder->force_key_frame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->key_frame = encoder->force_key_frame ? 1 : 0;
    // The request holds for one picture. A short frame returns before this line, so the request
    // then waits for the next full one.
    encoder->force_key_frame = 0;
    char text[AV_ERROR_MAX_STRING_SIZE];
    // The frame is not reference-counted, so the codec copies what it wants to keep and yuv_buffer
    // may be overwritten by the next picture.
    int result = avcodec_send_frame(encoder->context, frame);
    if (result < 0)
        LOG_INFO(TAG, "avcodec_send_frame failed : %s\n", error_text(result, text, sizeof text));
    const AVCodecContext* context = encoder->context;
    // One picture may yield no packet, one or several, so the loop runs until the codec has none
    // left. It runs after a failed send too, which fetches anything still queued.
    for (;;) {
        result = avcodec_receive_packet(encoder->context, encoder->packet);
        if (result != 0)
            break;
        AVPacket* packet = encoder->packet;
        // The parameter sets live in the extradata (global header): each key
        // frame carries them, with the zero padding the library keeps behind.
        int extra = context->extradata_size + AV_INPUT_BUFFER_PADDING_SIZE;
        // With 40 bytes of extradata, 40 + 64 = 104 bytes go before the key frame. Annex B allows
        // zero bytes ahead of a start code, so the padding does not disturb a decoder.
        if ((packet->flags & AV_PKT_FLAG_KEY) != 0 && context->extradata != nullptr &&
            encoder->stream_length + extra <= STREAM_LIMIT) {
            std::memcpy(encoder->stream_buffer + encoder->stream_length, context->extradata,
                        static_cast<size_t>(extra));
            encoder->stream_length += extra;
        }
        // A packet is appended whole or left out whole; the buffer never ends in the middle of
        // one.
        if (encoder->stream_length + packet->size <= STREAM_LIMIT) {
            std::memcpy(encoder->stream_buffer + encoder->stream_length, packet->data,
                        static_cast<size_t>(packet->size));
            encoder->stream_length += packet->size;
        }
        // Releases the payload, which has been copied by now, and leaves the packet itself for
        // reuse.
        av_packet_unref(packet);
    }
    encoder->frame_counter++;
    // The loop ends only on a non-zero result, so 0 is never returned. AVERROR(EAGAIN), meaning
    // that the codec wants the next picture, is the ordinary outcome; stream_length tells whether
    // there is output.
    return result;
}

void video_encode_destroy(video_encoder_t* encoder)
{
    free_encoder_parts(encoder);
    std::free(encoder->stream_buffer);
    encoder->stream_buffer = nullptr;
    encoder->stream_length = 0;
}

// Clears the struct first, so it must not hold a live decoder. The two earliest failures return
// without cleanup because nothing has been allocated by then.
int video_encode_decoder_init(video_decoder_t* decoder, int width, int height)
{
    std::memset(decoder, 0, sizeof *decoder);
    decoder->codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (decoder->codec == nullptr) {
        LOG_INFO(TAG, "avcodec_find_decoder failed");
        return -1;
    }
    decoder->context = avcodec_alloc_context3(decoder->codec);
    if (decoder->context == nullptr) {
        LOG_ERROR(TAG, "avcodec_alloc_context3 failed");
        return -1;
    }
    decoder->width = width;
    decoder->height = height;
    AVCodecContext* context = decoder->context;
    // The size is left for the pictures to tell: the MJPEG decoder takes a
    // picture of half the context's height for one field of an interlaced
    // frame, which a 320 x 240 camera is not.
    context->pix_fmt = AV_PIX_FMT_YUV422P;
    // As for the encoder, time is counted in tenths of a second.
    context->time_base = AVRational{1, 10};
    context->framerate = AVRational{10, 1};
    context->thread_count = 4;
    LOG_INFO(TAG, "cw: %d, ch: %d\n", width, height);
    decoder->packet = av_packet_alloc();
    if (decoder->packet == nullptr) {
        LOG_INFO(TAG, "av_packet_alloc failed\n");
        free_decoder_parts(decoder);
        return -1;
    }
    decoder->decoded_frame = av_frame_alloc();
    decoder->output_frame = av_frame_alloc();
    if (decoder->decoded_frame == nullptr || decoder->output_frame == nullptr) {
        LOG_INFO(TAG, "av_frame_alloc failed\n");
        free_decoder_parts(decoder);
        return -1;
    }
    // Built for the expected case, a 4:2:2 picture of the configured size; such a picture finds it
    // ready and nothing is rebuilt.
    decoder->scaler = sws_getContext(width, height, AV_PIX_FMT_YUV422P, width, height, AV_PIX_FMT_YUYV422,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (decoder->scaler == nullptr) {
        LOG_INFO(TAG, "sws_getContext failed\n");
        free_decoder_parts(decoder);
        return -1;
    }
    // Two bytes per pixel without row padding: 320 x 240 gives 153600, exactly the length
    // video_encode_encode_frame requires.
    decoder->yuyv_buffer_size = av_image_get_buffer_size(AV_PIX_FMT_YUYV422, width, height, 1);
    decoder->yuyv_buffer = decoder->yuyv_buffer_size > 0
                               ? static_cast<uint8_t*>(av_malloc(static_cast<size_t>(decoder->yuyv_buffer_size)))
                               : nullptr;
    if (decoder->yuyv_buffer == nullptr) {
        LOG_INFO(TAG, "av_malloc failed\n");
        free_decoder_parts(decoder);
        return -1;
    }
    // A picture that never decodes leaves a defined (black) frame behind.
    for (int i = 0; i + 1 < decoder->yuyv_buffer_size; i += 2) {
        // YUYV keeps luma in the even bytes and chroma in the odd ones. Luma 16 is black in video
        // range and chroma 128 is colourless; zeros would show as green.
        decoder->yuyv_buffer[i] = 16;
        decoder->yuyv_buffer[i + 1] = 128;
    }
    int result = avcodec_open2(context, decoder->codec, nullptr);
    if (result < 0) {
        LOG_ERROR(TAG, "avcodec_open2 failed");
        free_decoder_parts(decoder);
        return -1;
    }
    return 0;
}

// Lends data to the codec as one packet and scales what comes out into yuyv_buffer. If several
// pictures come out, the last one stays.
int video_encode_decode_frame(video_decoder_t* decoder, const uint8_t* data, size_t length)
{
    AVPacket* packet = decoder->packet;
    // The cast is needed because the packet's field is not const; the packet has no buffer
    // reference, so the codec copies the bytes if it keeps them.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = static_cast<int>(length);
    av_image_fill_arrays(decoder->output_frame->data, decoder->output_frame->linesize, decoder->yuyv_buffer,
                         AV_PIX_FMT_YUYV422, decoder->width, decoder->height, 1);
    char text[AV_ERROR_MAX_STRING_SIZE];
    int result = avcodec_send_packet(decoder->context, packet);
    if (result < 0)
        LOG_INFO(TAG, "avcodec_send_packet failed : %s\n", error_text(result, text, sizeof text));
    // The reused packet must not keep pointing into the caller's memory once this call is over.
    packet->data = nullptr;
    packet->size = 0;
    for (;;) {
        result = avcodec_receive_frame(decoder->context, decoder->decoded_frame);
        if (result != 0)
            break;
        AVFrame* picture = decoder->decoded_frame;
        // Cameras send 4:2:0 as often as 4:2:2, and not always the size asked
        // for: the scaler follows the picture (rebuilt only when it changes).
        decoder->scaler = sws_getCachedContext(decoder->scaler, picture->width, picture->height,
                                               static_cast<AVPixelFormat>(picture->format), decoder->width,
                                               decoder->height, AV_PIX_FMT_YUYV422, SWS_BICUBIC, nullptr,
                                               nullptr, nullptr);
        // On failure the old context is already freed and the field is null. This picture is
        // dropped, the buffer stays as it was, and the next picture tries to build a context
        // again.
        if (decoder->scaler == nullptr)
            LOG_INFO(TAG, "sws_getContext failed\n");
        else
            sws_scale(decoder->scaler, picture->data, picture->linesize, 0, picture->height,
                      decoder->output_frame->data, decoder->output_frame->linesize);
        // Gives the picture's memory back to the decoder; the scaled copy in yuyv_buffer is
        // independent of it.
        av_frame_unref(picture);
    }
    // Non-zero even after success, as in the encoder: AVERROR(EAGAIN) only says that the decoder
    // wants more input.
    return result;
}

void video_encode_decoder_free(video_decoder_t* decoder)
{
    free_decoder_parts(decoder);
}
