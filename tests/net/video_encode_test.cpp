/*
 * Checks the H.264 encoder and the MJPEG decoder by feeding them synthetic pictures and decoding
 * the result again. Camera JPEGs pass through the decoder into a YUYV buffer of the configured
 * size, which the encoder turns into a stream buffer; flat pictures make the mean luma a simple
 * measure of whether the content survived. Other tests look at the bytes of the stream directly:
 * parameter sets, padding, key frames, and what remains when input is too short or output too
 * large.
 */
#include "net/video_encode.h"

#include "tests/net/h264_pictures.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// A JPEG's full-range luma as the limited-range YUYV and H.264 pictures hold it.
double limited(int full_range_luma) { return 16 + full_range_luma * 219.0 / 255.0; }

class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(video_encode_create(&encoder_, 640, 480, 0), 0); }
    void TearDown() override { video_encode_destroy(&encoder_); }

    // The same H264Pictures object serves every call in a test, so frames must be passed to it in
    // the order they were encoded: a later frame may depend on an earlier one.
    std::vector<DecodedPicture> decode_output()
    {
        return pictures_.decode(encoder_.stream_buffer, static_cast<size_t>(encoder_.stream_length));
    }

    video_encoder_t encoder_{};
    H264Pictures pictures_;
};

TEST_F(EncoderTest, KeyFrameCarriesParameterSetsPaddingAndPicture)
{
    std::vector<uint8_t> frame = flat_yuyv(640, 480, 90);
    // YUYV takes two bytes per pixel: 640 * 480 * 2 = 614400.
    ASSERT_EQ(frame.size(), 614400u);
    video_encode_encode_frame(&encoder_, frame.data(), frame.size());

    const AVCodecContext* context = encoder_.context;
    ASSERT_GT(context->extradata_size, 0);
    size_t extra = static_cast<size_t>(context->extradata_size);
    // A key frame is laid out as parameter sets, 64 zero bytes, then the picture. This must hold
    // before the reads below, which index past the padding.
    ASSERT_GT(static_cast<size_t>(encoder_.stream_length), extra + 64);
    const uint8_t* stream = encoder_.stream_buffer;
    EXPECT_TRUE(std::equal(stream, stream + extra, context->extradata)) << "the parameter sets come first";
    EXPECT_TRUE(std::all_of(stream + extra, stream + extra + 64, [](uint8_t b) { return b == 0; }));
    // The picture follows the padding: its units hold an IDR slice.
    const uint8_t* picture = stream + extra + 64;
    const uint8_t* end = stream + encoder_.stream_length;
    // A unit begins with a start code of either three bytes (0 0 1) or four (0 0 0 1).
    EXPECT_TRUE(picture[0] == 0 && picture[1] == 0 && (picture[2] == 1 || (picture[2] == 0 && picture[3] == 1)));
    bool idr = false;
    // The low five bits of the byte after a start code are the unit's type, and 5 is an IDR slice.
    // The bound p + 3 < end keeps the lookahead inside the stream.
    for (const uint8_t* p = picture; p + 3 < end; ++p)
        idr = idr || (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] & 0x1f) == 5);
    EXPECT_TRUE(idr);

    std::vector<DecodedPicture> decoded = decode_output();
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].width, 640);
    EXPECT_EQ(decoded[0].height, 480);
    // Encoding is lossy, so the luma may drift slightly from the 90 that went in.
    EXPECT_NEAR(decoded[0].mean_luma, 90, 3);
}

TEST_F(EncoderTest, OnlyKeyFramesCarryTheParameterSets)
{
    std::vector<uint8_t> frame = flat_yuyv(640, 480, 90);
    video_encode_encode_frame(&encoder_, frame.data(), frame.size());
    // The result is not needed, but the decoder must see the key frame, or the second frame would
    // have nothing to refer to.
    decode_output();
    video_encode_encode_frame(&encoder_, frame.data(), frame.size());
    ASSERT_GT(encoder_.stream_length, 0);
    // The buffer began with the parameter sets after the first frame, so the difference also shows
    // that the second frame replaced them.
    EXPECT_FALSE(std::equal(encoder_.context->extradata,
                            encoder_.context->extradata + encoder_.context->extradata_size, encoder_.stream_buffer));
    EXPECT_EQ(decode_output().size(), 1u) << "the second frame decodes after the first";

    // A forced key frame (a new viewer) carries them again.
    encoder_.force_key_frame = 1;
    video_encode_encode_frame(&encoder_, frame.data(), frame.size());
    EXPECT_TRUE(std::equal(encoder_.context->extradata,
                           encoder_.context->extradata + encoder_.context->extradata_size, encoder_.stream_buffer));
}

TEST_F(EncoderTest, FrameShorterThanAPictureIsSkipped)
{
    std::vector<uint8_t> frame = flat_yuyv(640, 480, 90);
    struct Case {
        size_t length;
        bool encoded;
    };
    // Even one byte short, 614399 of 614400, is too little, while the exact length is accepted.
    for (const Case& c : {Case{0, false}, Case{frame.size() / 2, false}, Case{frame.size() - 1, false},
                          Case{frame.size(), true}}) {
        SCOPED_TRACE(c.length);
        // A buffer of exactly the given length, so the sanitizer sees any read past it.
        std::vector<uint8_t> part(frame.begin(), frame.begin() + static_cast<long>(c.length));
        int64_t counter = encoder_.frame_counter;
        video_encode_encode_frame(&encoder_, part.data(), part.size());
        EXPECT_EQ(encoder_.stream_length > 0, c.encoded);
        // The counter advances only for encoded frames, so a skipped one leaves no gap in the
        // numbering.
        EXPECT_EQ(encoder_.frame_counter, counter + (c.encoded ? 1 : 0));
    }
}

TEST(EncoderOverflowTest, PacketsBeyondTheStreamBufferAreLeftOut)
{
    // Noise at full HD is far beyond 1 MiB for one key frame.
    video_encoder_t encoder{};
    ASSERT_EQ(video_encode_create(&encoder, 1920, 1088, 0), 0);
    // The raw picture has 1920 * 1088 * 2 = 4177920 bytes, and noise hardly compresses.
    std::vector<uint8_t> frame(1920u * 1088u * 2);
    // The fixed seed gives the same noise in every run.
    std::mt19937 random(7);
    for (uint8_t& b : frame)
        b = static_cast<uint8_t>(random());
    video_encode_encode_frame(&encoder, frame.data(), frame.size());
    // A packet that does not fit is dropped whole, not cut off: the length stays at the parameter
    // sets plus their 64 bytes of padding.
    EXPECT_EQ(encoder.stream_length, encoder.context->extradata_size + 64) << "the parameter sets alone";
    video_encode_destroy(&encoder);
}

// A decoder for 640 x 480 fed by cameras of other chroma layouts and sizes:
// each picture is scaled into the configured frame, which the encoder takes.
TEST(DecoderTest, MjpegOfAnyLayoutAndSizeReencodes)
{
    struct Case {
        int width, height;
        bool chroma_420;
    };
    for (const Case& c : {Case{640, 480, false}, Case{640, 480, true}, Case{1280, 720, true},
                          Case{320, 240, true}, Case{1280, 720, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.chroma_420 ? " 4:2:0" : " 4:2:2"));
        // Each case gets its own decoder and encoder, so a picture left over from the previous
        // layout cannot pass for a new one.
        video_decoder_t decoder{};
        video_encoder_t encoder{};
        ASSERT_EQ(video_encode_decoder_init(&decoder, 640, 480), 0);
        ASSERT_EQ(video_encode_create(&encoder, 640, 480, 0), 0);
        std::vector<uint8_t> jpeg = flat_mjpeg(c.width, c.height, 150, c.chroma_420);
        ASSERT_FALSE(jpeg.empty());
        video_encode_decode_frame(&decoder, jpeg.data(), jpeg.size());
        // Byte 0 is the luma of the first pixel. A JPEG luma of 150 becomes 16 + 150 * 219 / 255,
        // about 144.8, in limited range.
        EXPECT_NEAR(decoder.yuyv_buffer[0], limited(150), 3);
        // The last four bytes are Y, U, Y, V, so the second from the end is the luma of the last
        // pixel.
        EXPECT_NEAR(decoder.yuyv_buffer[decoder.yuyv_buffer_size - 2], limited(150), 3) << "the last row is filled";
        video_encode_encode_frame(&encoder, decoder.yuyv_buffer, static_cast<size_t>(decoder.yuyv_buffer_size));
        H264Pictures pictures;
        std::vector<DecodedPicture> decoded = pictures.decode(encoder.stream_buffer, static_cast<size_t>(encoder.stream_length));
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded[0].width, 640);
        EXPECT_EQ(decoded[0].height, 480);
        // The tolerance is wider than for the buffer, because the picture has now been through two
        // lossy codecs.
        EXPECT_NEAR(decoded[0].mean_luma, limited(150), 4);
        video_encode_destroy(&encoder);
        video_encode_decoder_free(&decoder);
    }
}

TEST(DecoderTest, UndecodableFrameReencodesThePreviousPicture)
{
    LogCapture log;
    video_decoder_t decoder{};
    video_encoder_t encoder{};
    ASSERT_EQ(video_encode_decoder_init(&decoder, 640, 480), 0);
    ASSERT_EQ(video_encode_create(&encoder, 640, 480, 0), 0);
    std::vector<uint8_t> good = flat_mjpeg(640, 480, 60, true);
    video_encode_decode_frame(&decoder, good.data(), good.size());
    // A copy is needed because the decoder writes every picture into the same buffer.
    std::vector<uint8_t> before(decoder.yuyv_buffer, decoder.yuyv_buffer + decoder.yuyv_buffer_size);

    // Repeated 0x5a bytes contain no JPEG start marker, so there is no picture to find in them.
    std::vector<uint8_t> garbage(4000, 0x5a);
    video_encode_decode_frame(&decoder, garbage.data(), garbage.size());
    std::vector<std::string> messages = log.messages("video_encode");
    // Only the start of the message is compared, since the library's error text follows it.
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Info:avcodec_send_packet failed : ", 0) == 0;
    }));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), decoder.yuyv_buffer));

    video_encode_encode_frame(&encoder, decoder.yuyv_buffer, static_cast<size_t>(decoder.yuyv_buffer_size));
    H264Pictures pictures;
    std::vector<DecodedPicture> decoded = pictures.decode(encoder.stream_buffer, static_cast<size_t>(encoder.stream_length));
    ASSERT_EQ(decoded.size(), 1u);
    // The old picture comes out again: 16 + 60 * 219 / 255 is about 67.5.
    EXPECT_NEAR(decoded[0].mean_luma, limited(60), 4);
    video_encode_destroy(&encoder);
    video_encode_decoder_free(&decoder);
}

} // namespace
