/*
 * Checks the two building blocks of a message, the variable-length integer and the counted byte
 * string, directly on byte buffers. The encoders append to a vector, so calls in a row build up a
 * message. The decoders read from a position and, on success, move it past what they consumed; on
 * refusal both the position and the output value stay as they were.
 */
#include "mcu/message_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The value is 64 bits wide so that negative numbers and 4294967295 can stand in one table. Bytes
// carry seven bits each, highest group first, with the top bit set on all but the last. One byte
// covers -32 to 95: 96 is 0x60, which alone would read as -32, so a leading 0x80 marks it
// positive.
struct IntCase {
    int64_t value;
    Bytes bytes;
};

// Each length boundary on both sides, plus the values that mark the sign.
const IntCase int_cases[] = {
    {0, {0x00}},
    {95, {0x5F}},
    {96, {0x80, 0x60}},
    {-1, {0x7F}},
    {-32, {0x60}},
    {-33, {0xFF, 0x5F}},
    {12287, {0xDF, 0x7F}},
    {12288, {0x80, 0xE0, 0x00}},
    {-4096, {0xE0, 0x00}},
    {-4097, {0xFF, 0xDF, 0x7F}},
    {16384, {0x81, 0x80, 0x00}},
    {1572863, {0xDF, 0xFF, 0x7F}},
    {1572864, {0x80, 0xE0, 0x80, 0x00}},
    {-524288, {0xE0, 0x80, 0x00}},
    {-524289, {0xFF, 0xDF, 0xFF, 0x7F}},
    {201326591, {0xDF, 0xFF, 0xFF, 0x7F}},
    {201326592, {0x80, 0xE0, 0x80, 0x80, 0x00}},
    {-67108864, {0xE0, 0x80, 0x80, 0x00}},
    {-67108865, {0x8F, 0xDF, 0xFF, 0xFF, 0x7F}},
    {2147483647, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
    {2147483648, {0x88, 0x80, 0x80, 0x80, 0x00}},
    {4294967295, {0x7F}},
};

TEST(VlqInt, EncodesEachLengthBoundaryAndDecodesBack)
{
    for (const IntCase& c : int_cases) {
        // The cast wraps negatives to 32 bits: -1 becomes 4294967295, which is why both rows
        // expect the single byte 0x7F.
        const uint32_t value = static_cast<uint32_t>(c.value);
        Bytes out;
        encode_vlq_int(value, out);
        EXPECT_EQ(out, c.bytes) << c.value;

        size_t position = 0;
        uint32_t decoded = 0xDEADBEEF;
        ASSERT_TRUE(decode_vlq_int(out.data(), out.size(), position, decoded)) << c.value;
        EXPECT_EQ(decoded, value) << c.value;
        EXPECT_EQ(position, out.size()) << c.value;
    }
}

TEST(VlqInt, AppendsAfterExistingBytes)
{
    Bytes out = {0x3F};
    encode_vlq_int(5, out);
    encode_vlq_int(96, out);
    EXPECT_EQ(out, (Bytes{0x3F, 0x05, 0x80, 0x60}));
}

TEST(VlqInt, IntegerCutOffByTheEndIsRefusedAndPositionKept)
{
    // Apart from the empty input, each case ends on a byte whose top bit promises another one.
    const Bytes cases[] = {{}, {0x81}, {0x88, 0x80, 0x80}};
    for (const Bytes& bytes : cases) {
        size_t position = 0;
        uint32_t value = 7;
        EXPECT_FALSE(decode_vlq_int(bytes.data(), bytes.size(), position, value)) << bytes.size();
        EXPECT_EQ(position, 0u);
        EXPECT_EQ(value, 7u);
    }
}

TEST(CountedBytes, LengthByteThenBytes)
{
    Bytes out;
    // The explicit length keeps the zero byte inside the string; a plain literal would stop at
    // "ab".
    encode_counted_bytes(std::string("ab\0c", 4), out);
    EXPECT_EQ(out, (Bytes{4, 'a', 'b', 0, 'c'}));

    size_t position = 0;
    std::string back;
    ASSERT_TRUE(decode_counted_bytes(out.data(), out.size(), position, back));
    EXPECT_EQ(back, std::string("ab\0c", 4));
    EXPECT_EQ(position, out.size());
}

TEST(CountedBytes, LengthIsTakenModulo256)
{
    Bytes out;
    encode_counted_bytes(std::string(256, 'x'), out);
    EXPECT_EQ(out, (Bytes{0}));
    out.clear();
    // 258 modulo 256 is 2, and just two bytes follow, so the count and the data still agree.
    encode_counted_bytes(std::string(258, 'x'), out);
    EXPECT_EQ(out, (Bytes{2, 'x', 'x'}));
}

TEST(CountedBytes, LengthPastTheEndIsRefused)
{
    const Bytes bytes = {3, 'a', 'b'};
    size_t position = 0;
    std::string value = "kept";
    EXPECT_FALSE(decode_counted_bytes(bytes.data(), bytes.size(), position, value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(position, 0u);
    // At the end of the buffer there is not even a length byte to read.
    position = bytes.size();
    EXPECT_FALSE(decode_counted_bytes(bytes.data(), bytes.size(), position, value));
}

} // namespace
