/*
 * Checks the integer encoding of messages and the arithmetic that ties the MCU's clock to host
 * time, both without a queue. Most tests walk a table of cases, and messages pass through
 * framed_block() because the decoder expects a whole block, not a bare payload. The clock tests
 * fill a clock_est by hand in the order latest clock, reference clock, reference time, frequency.
 */
#include "mcu/link/clock_est.h"
#include "mcu/link/linkmsg.h"
#include "tests/mcu/link_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(Linkmsg, EncodesValuesAndDecodesThemFromABlock)
{
    // The cases run from no values at all, through both sides of a size step (95 and 96), to the
    // largest value and a small negative one.
    const std::vector<std::vector<uint32_t>> cases = {
        {},
        {40},
        {77, 3, 0, 0xFFFFFFFF, 0x80000000},
        {17, 95, 96, static_cast<uint32_t>(-33), 12288, 201326592},
    };
    for (const auto& values : cases) {
        linkmsg* message = linkmsg_encode(values.data(), static_cast<int>(values.size()));
        // The encoder yields the payload alone, so it is framed first; the sequence number plays
        // no part in decoding.
        Bytes block = framed_block(Bytes(message->data, message->data + message->len), 1);
        std::vector<uint32_t> decoded(values.size());
        EXPECT_EQ(linkmsg_decode_params(decoded.data(), static_cast<int>(values.size()), block.data(), block.size()),
                  0);
        EXPECT_EQ(decoded, values);
        linkmsg_free(message);
    }
}

TEST(Linkmsg, RefusesAnEncodingLongerThanABlockHolds)
{
    ReportCapture reports;
    // 60 bytes are one more than the 59 that a 64-byte block leaves for its payload.
    std::vector<uint32_t> values(12, 0x80000000);  // 12 x 5 bytes
    linkmsg* message = linkmsg_encode(values.data(), 12);
    // A refused encoding still returns a message, with length 0, and the caller must free it as
    // usual.
    EXPECT_EQ(message->len, 0);
    EXPECT_TRUE(reports.contains("Encode error"));
    linkmsg_free(message);
    values.resize(11);  // 55 bytes fit
    message = linkmsg_encode(values.data(), 11);
    EXPECT_EQ(message->len, 55);
    linkmsg_free(message);
}

TEST(Linkmsg, DecodingNeedsExactlyTheExpectedIntegers)
{
    uint32_t values[3];
    // The count must match the payload from both sides: too few bytes and bytes left over are both
    // refused, while no integers in an empty payload is a match.
    struct {
        Bytes payload;
        int count;
        int result;
    } cases[] = {
        {{1, 2, 3}, 3, 0},
        {{1, 2, 3, 4}, 3, -1},  // bytes left after the integers
        {{1, 2, 0x81}, 3, -1},  // ends inside an integer
        {{1, 2}, 3, -1},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        Bytes block = framed_block(c.payload, 1);
        EXPECT_EQ(linkmsg_decode_params(values, c.count, block.data(), block.size()), c.result) << c.payload.size();
    }
    // Zero integers are asked for, so the refusal comes from the size alone: 3 bytes cannot hold
    // the 5 of header and trailer.
    EXPECT_EQ(linkmsg_decode_params(values, 0, Bytes{1, 2, 3}.data(), 3), -1) << "shorter than any block";
}

TEST(ClockEst, ExtendsThirtyTwoBitClocksAroundTheLatest)
{
    // The result is the 64-bit clock nearest to `latest` with the given low half, so it may lie
    // before it. In the last case 0xFFFFFFFF is 6 ticks behind 0x100000005, which gives 0xFFFFFFFF
    // and not 0x1FFFFFFFF.
    struct {
        uint64_t latest;
        uint32_t clock32;
        uint64_t extended;
    } cases[] = {
        {1000, 2000, 2000},
        {0x1FFFFFFF0ULL, 0x00000010, 0x200000010ULL},  // just past a wrap
        {0x200000010ULL, 0xFFFFFFF0, 0x1FFFFFFF0ULL},  // just before it
        {0x100000005ULL, 0xFFFFFFFF, 0xFFFFFFFFULL},
    };
    for (const auto& c : cases) {
        clock_est estimate = {c.latest, 0, 0.0, 1.0};
        EXPECT_EQ(clock_est_extend_clock32(&estimate, c.clock32), c.extended) << c.latest;
    }
}

TEST(ClockEst, ConvertsBetweenClockAndTime)
{
    // 200 million ticks a second, with clock 1000000 at 10 s; one second later the clock is
    // 201000000.
    clock_est estimate = {0, 1000000, 10.0, 200000000.0};
    EXPECT_DOUBLE_EQ(clock_est_clock_to_time(&estimate, 1000000), 10.0);
    EXPECT_DOUBLE_EQ(clock_est_clock_to_time(&estimate, 201000000), 11.0);
    // The clock lies 1000000 ticks before the reference, or 0.005 s, so the difference has to be
    // taken as signed.
    EXPECT_DOUBLE_EQ(clock_est_clock_to_time(&estimate, 0), 10.0 - 0.005) << "before the reference clock";
    EXPECT_EQ(clock_est_time_to_clock(&estimate, 11.0), 201000000u);
    // 2.6 ns are 0.52 ticks; adding a half gives 1.02, which truncates to 1.
    EXPECT_EQ(clock_est_time_to_clock(&estimate, 10.0000000026), 1000001u) << "rounded to the nearest tick";
    // 0.005 s before the reference is -1000000 ticks; with the half added it truncates to -999999,
    // and 1000000 - 999999 leaves 1.
    EXPECT_EQ(clock_est_time_to_clock(&estimate, 9.995), 1u) << "-999999.5 truncates towards zero";
    // With a frequency of 0 even a huge time adds no ticks, so the result stays at 77.
    clock_est unknown = {0, 77, 5.0, 0.0};
    EXPECT_EQ(clock_est_time_to_clock(&unknown, 1e16), 77u) << "no frequency: the reference clock";
}

TEST(ClockEst, IsHeldBackToAClockKnownPassedButNeverMovedOn)
{
    // A line 1 s after its reference at 10 s reads clock 201000000.
    struct Case {
        const char* name;
        uint64_t clock;
        double time;
        uint64_t ref_clock;
        double ref_time;
    } cases[] = {
        {"ahead of the reply's clock: moved onto it", 200000000, 11.0, 200000000, 11.0},
        {"behind it: kept", 202000000, 11.0, 1000000, 10.0},
        {"on it: kept", 201000000, 11.0, 1000000, 10.0},
        {"no receive time: kept", 0, 0.0, 1000000, 10.0},
    };
    // At 11 s the line reads 201000000. A reply showing 200000000 proves it too fast, so the
    // reference becomes that clock and time; a reply showing 202000000 leaves it alone. A time of
    // 0 means unknown and changes nothing.
    for (const Case& c : cases) {
        clock_est estimate = {5, 1000000, 10.0, 200000000.0};
        clock_est_hold_back(&estimate, c.clock, c.time);
        EXPECT_EQ(estimate.ref_clock, c.ref_clock) << c.name;
        EXPECT_DOUBLE_EQ(estimate.ref_time, c.ref_time) << c.name;
        EXPECT_DOUBLE_EQ(estimate.freq, 200000000.0) << c.name << ": the rate stays";
        // Holding back moves the reference point alone; the latest clock, used for extending
        // 32-bit values, is untouched.
        EXPECT_EQ(estimate.latest_clock, 5u) << c.name;
    }
}

}  // namespace
