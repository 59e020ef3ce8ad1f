// The wire format shared by host and simulator: checksum, integer and byte
// string encoding, block framing and resynchronisation.
#include "mcu/link/block_crc.h"
#include "mcu/link/block_frame.h"
#include "mcu/link/wire_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(BlockCrc, IsTheMcrf4xxVariant)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(linkmsg_crc16_ccitt(check, sizeof(check)), 0x6F91);
    EXPECT_EQ(linkmsg_crc16_ccitt(check, 0), 0xFFFF);
    const uint8_t one[] = {0x00};
    EXPECT_NE(linkmsg_crc16_ccitt(one, 1), 0xFFFF);
}

struct IntCase {
    int64_t value;
    Bytes encoded;
};

TEST(WireCodec, IntegersTakeOneToFiveBytesAndDecodeBack)
{
    // Each byte carries seven bits, highest group first, with the top bit set on all but the last.
    // One byte holds -32 to 95, two hold -4096 to 12287. 12288 needs a third byte although its
    // upper group, 0x60, fits in seven bits: a leading 0xE0 would read as negative, as in the case
    // of -4096.
    const IntCase cases[] = {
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
        {1572863, {0xDF, 0xFF, 0x7F}},
        {1572864, {0x80, 0xE0, 0x80, 0x00}},
        {201326591, {0xDF, 0xFF, 0xFF, 0x7F}},
        {201326592, {0x80, 0xE0, 0x80, 0x80, 0x00}},
        {-67108864, {0xE0, 0x80, 0x80, 0x00}},
        {-67108865, {0x8F, 0xDF, 0xFF, 0xFF, 0x7F}},
        {2147483648, {0x88, 0x80, 0x80, 0x80, 0x00}},
        {4294967295, {0x7F}},
        {2147483647, {0x87, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const IntCase& c : cases) {
        // Wraps to 32 bits, so 4294967295 becomes -1 and takes the single byte 0x7F: signed and
        // unsigned values share one encoding.
        int32_t value = static_cast<int32_t>(static_cast<uint32_t>(c.value));
        uint8_t out[8];
        size_t pos = 0;
        ASSERT_TRUE(wire_put_int(out, sizeof(out), &pos, value)) << c.value;
        EXPECT_EQ(Bytes(out, out + pos), c.encoded) << c.value;
        EXPECT_EQ(wire_int_size(value), c.encoded.size()) << c.value;
        size_t read_pos = 0;
        int32_t decoded = 0;
        ASSERT_TRUE(wire_get_int(c.encoded.data(), c.encoded.size(), &read_pos, &decoded)) << c.value;
        EXPECT_EQ(decoded, value) << c.value;
        EXPECT_EQ(read_pos, c.encoded.size());
    }
}

TEST(WireCodec, RefusesWhatDoesNotFit)
{
    uint8_t out[WIRE_MESSAGE_MAX];
    // A refused write must leave the position alone, so the same buffer still takes a shorter
    // value: 1000 needs two bytes and ends exactly at 59.
    size_t pos = 57;
    EXPECT_FALSE(wire_put_int(out, sizeof(out), &pos, 100000)) << "3 bytes at 57 pass 59";
    EXPECT_EQ(pos, 57u);
    EXPECT_TRUE(wire_put_int(out, sizeof(out), &pos, 1000));
    EXPECT_EQ(pos, 59u);

    const Bytes truncated = {0x81, 0xE0};
    size_t read_pos = 0;
    int32_t value = 0;
    EXPECT_FALSE(wire_get_int(truncated.data(), truncated.size(), &read_pos, &value));
    EXPECT_EQ(read_pos, 0u);
}

TEST(WireCodec, ByteStringsAreCountedAndNeverLongerThan255)
{
    std::vector<uint8_t> out(600);
    std::vector<uint8_t> data(256, 'a');
    size_t pos = 0;
    EXPECT_FALSE(wire_put_bytes(out.data(), out.size(), &pos, data.data(), 256))
        << "a length byte cannot count 256";
    EXPECT_EQ(pos, 0u);
    ASSERT_TRUE(wire_put_bytes(out.data(), out.size(), &pos, data.data(), 255));
    EXPECT_EQ(pos, 256u);
    EXPECT_EQ(out[0], 255);
    pos = 0;
    // The length byte counts too: 1 + 59 is 60, one more than a message holds.
    EXPECT_FALSE(wire_put_bytes(out.data(), WIRE_MESSAGE_MAX, &pos, data.data(), 59));

    const Bytes encoded = {3, 'a', 'b', 'c', 2, 'x'};
    size_t read_pos = 0;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    ASSERT_TRUE(wire_get_bytes(encoded.data(), encoded.size(), &read_pos, &bytes, &length));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "abc");
    EXPECT_FALSE(wire_get_bytes(encoded.data(), encoded.size(), &read_pos, &bytes, &length))
        << "the second string runs past the end";
}

// Two header bytes go before the payload and three trailer bytes after it; frame_block() fills in
// both around a payload already in place.
Bytes make_block(const Bytes& payload, uint64_t sequence)
{
    Bytes block(payload.size() + 5);
    std::copy(payload.begin(), payload.end(), block.begin() + 2);
    frame_block(block.data(), payload.size(), sequence);
    return block;
}

TEST(BlockFrame, FramesLengthSequenceCrcAndSync)
{
    Bytes block = make_block({0x28}, 0x23);
    ASSERT_EQ(block.size(), 6u);
    // Only the low nibble of the sequence is sent, under a fixed high nibble of 1: 0x23 gives
    // 0x13. The checksum covers length, sequence and payload, not itself or the sync byte, and
    // goes high byte first.
    EXPECT_EQ(block[0], 6);
    EXPECT_EQ(block[1], 0x13);
    uint16_t crc = linkmsg_crc16_ccitt(block.data(), 3);
    EXPECT_EQ(block[3], crc >> 8);
    EXPECT_EQ(block[4], crc & 0xFF);
    EXPECT_EQ(block[5], 0x7E);
    EXPECT_EQ(make_block({}, 1).size(), 5u);
}

struct CheckCase {
    const char* name;
    Bytes bytes;
    // 1 while the reader is still looking for a sync byte, carried from one call to the next.
    int resync_before;
    // Block length if positive, bytes to drop if negative, 0 to wait for more input.
    int result;
    int resync_after;
};

TEST(BlockFrame, CheckFindsBlocksAndResynchronisesAfterGarbage)
{
    Bytes valid = make_block({1, 2, 3}, 5);
    Bytes bad_crc = valid;
    bad_crc[3] ^= 0x40;
    // 0x33 passes as a length, but 0x44 is no sequence byte; the drop ends with the sync byte, so
    // the block behind it survives.
    Bytes with_garbage = {0x33, 0x44, 0x7E};
    with_garbage.insert(with_garbage.end(), valid.begin(), valid.end());
    Bytes long_length = valid;
    // 65 is more than the 8 bytes present, so the range check has to come before the wait for a
    // whole block.
    long_length[0] = 65;
    Bytes short_length = valid;
    short_length[0] = 4;
    Bytes bad_sequence = valid;
    bad_sequence[1] = 0x25;
    const CheckCase cases[] = {
        {"a valid block", valid, 0, 8, 0},
        {"fewer than 5 bytes", Bytes(valid.begin(), valid.begin() + 4), 0, 0, 0},
        {"a block not yet complete", Bytes(valid.begin(), valid.begin() + 6), 0, 0, 0},
        {"a bad CRC", bad_crc, 0, -8, 0},
        {"garbage then a block", with_garbage, 0, -3, 0},
        {"a length byte of 65", long_length, 0, -8, 0},
        {"a length byte of 4", short_length, 0, -8, 0},
        {"a sequence byte with high nibble 2", bad_sequence, 0, -8, 0},
        {"no sync byte anywhere", {1, 2, 3, 4, 5, 6}, 0, -6, 1},
        {"while resynchronising a block waits for a sync", valid, 1, -8, 0},
        {"still no sync", {9, 9, 9, 9, 9}, 1, -5, 1},
    };
    for (const CheckCase& c : cases) {
        int resync = c.resync_before;
        EXPECT_EQ(linkmsg_check_block(&resync, c.bytes.data(), c.bytes.size()), c.result) << c.name;
        EXPECT_EQ(resync, c.resync_after) << c.name;
    }
}

TEST(BlockFrame, AStreamWithGarbageYieldsEveryBlockAfterIt)
{
    Bytes stream = {0x11, 0x22, 0x7E};  // garbage ending in a sync byte
    Bytes block_a = make_block({0x10, 0x20}, 1);
    Bytes block_b = make_block({}, 2);
    stream.insert(stream.end(), block_a.begin(), block_a.end());
    stream.push_back(0x55);  // a stray byte: its sync is the end of the next block
    stream.insert(stream.end(), block_b.begin(), block_b.end());
    stream.insert(stream.end(), block_a.begin(), block_a.end());
    int resync = 0;
    std::vector<int> results;
    size_t pos = 0;
    while (pos < stream.size()) {
        int result = linkmsg_check_block(&resync, stream.data() + pos, stream.size() - pos);
        if (result == 0)
            break;
        results.push_back(result);
        pos += static_cast<size_t>(result < 0 ? -result : result);
    }
    // 0x55 is too large for a length, so the reader drops through the next sync byte, which ends
    // block_b: 1 + 5 bytes give -6 and block_b is lost. The total 3 + 7 + 6 + 7 is the whole
    // 23-byte stream.
    EXPECT_EQ(results, (std::vector<int>{-3, 7, -6, 7}));
}

TEST(BlockFrame, SequencesExtendFromTheirLowNibble)
{
    // The result is the smallest number not below current with that low nibble: 14 with nibble 2
    // would be 2, already past, so it becomes 2 + 16 = 18. An equal nibble gives current itself,
    // so the result lies at most 15 ahead.
    struct {
        uint64_t current;
        uint8_t nibble;
        uint64_t full;
    } cases[] = {{1, 1, 1}, {1, 4, 4}, {14, 2, 18}, {17, 0, 32}, {0x1234, 0x4, 0x1234}, {0x1234, 0x3, 0x1243}};
    for (const auto& c : cases)
        EXPECT_EQ(extend_sequence(c.current, c.nibble), c.full) << c.current << " " << int(c.nibble);
}

}  // namespace
