// The raw sample store and the record of a measurement: sequence extension,
// appending blocks in both modes with their error flags, the timing counts
// of log_stats, what a recording lost, decoding through the axes map and
// releasing the buffer.
#include "resonance/accel_store.h"

#include "platform/command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A block of samples, each three counts.
Bytes block_of(const std::vector<std::array<int16_t, 3>>& samples)
{
    // Six bytes a sample, low byte first: 256 becomes 00 01 and -200 becomes 38 FF. This is the
    // layout that decode() reads back.
    Bytes out;
    for (const auto& sample : samples) {
        for (int16_t count : sample) {
            out.push_back(static_cast<uint8_t>(count & 0xFF));
            out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(count) >> 8) & 0xFF));
        }
    }
    return out;
}

// Length is in bytes. The usual 48 bytes are eight samples; the zeros do not matter where only
// sizes and counts are tested.
Bytes filler(int length)
{
    return Bytes(static_cast<size_t>(length), 0);
}

// Only the address of this variable is used, as the identity of whoever fills the store; its value
// is not read.
const int owner_tag = 0;
const void* const OWNER = &owner_tag;

// The 16-bit number replaces the low half of the last one, and the high half goes up by one when
// the new low half is smaller. So 0x1FFFE followed by 2 gives 0x20002. An equal number stays where
// it is, but one just below counts as a full turn: 4 after 0x10005 gives 0x20004.
TEST(AccelSequence, ExtendsAgainstTheLastNumber)
{
    const struct {
        uint32_t last;
        uint16_t sequence;
        uint32_t extended;
    } cases[] = {
        {0x1FFFE, 0x0002, 0x20002}, {0, 0, 0},           {5, 6, 6},
        {0xFFFF, 0x0000, 0x10000},  {0x10005, 0x0004, 0x20004}, {0x10005, 0x0005, 0x10005},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extend_accel_sequence(c.last, c.sequence), c.extended) << std::hex << c.last << " " << c.sequence;
}

// Capacity and lengths are in bytes. The stored list has one answer for each length, and the last
// three fields are the store's state after the final append.
struct AppendCase {
    const char* what;
    bool host;
    int capacity;
    std::vector<int> lengths;  // the blocks appended, in order
    std::vector<bool> stored;
    int block_size;
    int short_size;
    int flags;
};

// A store keeps one block shorter than the block size and refuses the next short one. MCU and host
// mode follow the same rules but raise different flags: 0x100 and 0x200 against 1 and 2. Dropped
// blocks must leave the sizes and counts as they were.
TEST(AccelRawStore, AppendsBlocksAndFlagsWhatItDrops)
{
    const AppendCase cases[] = {
        {"MCU: the first block sets the size", false, 480, {48, 48, 48}, {true, true, true}, 48, 0, 0},
        {"MCU: one short block is kept", false, 480, {48, 18}, {true, true}, 48, 18, 0},
        {"MCU: a second short block is dropped", false, 480, {48, 18, 12}, {true, true, false}, 48, 18, 0x100},
        {"MCU: a block that does not fit", false, 96, {48, 48, 48}, {true, true, false}, 48, 0, 0x200},
        {"MCU: a longer block never writes past the end", false, 96, {48, 60}, {true, false}, 48, 0, 0x200},
        {"host: a second short batch", true, 480, {48, 30, 6}, {true, true, false}, 48, 30, 1},
        {"host: a batch that does not fit", true, 96, {48, 48, 48}, {true, true, false}, 48, 0, 2},
    };
    AccelRawStore store;
    for (const AppendCase& c : cases) {
        SCOPED_TRACE(c.what);
        // One store serves all the cases, so reset() also has to clear the counts, sizes and flags
        // of the case before. The host gives its block size here; the MCU passes 0 and lets the
        // first block set it.
        ASSERT_TRUE(store.reset(c.capacity, c.host ? 48 : 0, OWNER));
        for (size_t i = 0; i < c.lengths.size(); ++i) {
            Bytes block = filler(c.lengths[i]);
            EXPECT_EQ(store.append(OWNER, block.data(), c.lengths[i], static_cast<uint32_t>(i), c.host), c.stored[i])
                << i;
        }
        EXPECT_EQ(store.block_size, c.block_size);
        EXPECT_EQ(store.short_block_size, c.short_size);
        EXPECT_EQ(store.error_flags, c.flags);
        EXPECT_EQ(store.block_count.load(), static_cast<int>(std::count(c.stored.begin(), c.stored.end(), true)));
        // The sequence list grows only with stored blocks, so it stays in step with the block
        // count.
        EXPECT_EQ(store.sequences.size(), static_cast<size_t>(store.block_count.load()));
    }
}

TEST(AccelRawStore, TakesBlocksOnlyFromItsOwnerWhileItMeasures)
{
    AccelRawStore store;
    ASSERT_TRUE(store.reset(480, 0, OWNER));
    Bytes block = filler(48);
    // It holds the same value as the owner's tag but has another address, and the address is what
    // is compared.
    const int other = 0;
    EXPECT_FALSE(store.append(&other, block.data(), 48, 0, false)) << "another chip's block";
    EXPECT_TRUE(store.append(OWNER, block.data(), 48, 0, false));
    store.accepting = false;
    EXPECT_FALSE(store.append(OWNER, block.data(), 48, 1, false)) << "a block after the end";
    EXPECT_EQ(store.block_count.load(), 1);

    // A released buffer has no room at all: nothing is written into freed memory.
    store.accepting = true;
    {
        // The caller has to hold the lock for release_locked(); the inner scope gives it back
        // before the append below.
        std::lock_guard<std::mutex> guard(store.lock);
        store.release_locked();
    }
    EXPECT_EQ(store.capacity, 0);
    EXPECT_FALSE(store.append(OWNER, block.data(), 48, 1, false));
}

TEST(AccelRawStore, HostSequencesAreExtendedAndListed)
{
    AccelRawStore store;
    ASSERT_TRUE(store.reset(48 * 8, 48, OWNER));
    Bytes block = filler(48);
    // The third number has wrapped past 16 bits and is listed as 0x10000, so the list keeps rising
    // across the wrap.
    for (uint32_t sequence : {0xFFFEu, 0xFFFFu, 0x0000u, 0x0001u})
        ASSERT_TRUE(store.append(OWNER, block.data(), 48, sequence, true));
    EXPECT_EQ(store.sequences, (std::vector<uint32_t>{0xFFFE, 0xFFFF, 0x10000, 0x10001}));
    EXPECT_EQ(store.last_sequence, 0x10001u);
}

// The end sequence is the number after the last block expected. The total counts the samples up to
// there, lost ones included.
struct StatsCase {
    const char* what;
    int blocks;
    int short_size;  // of the last block; 0: none
    int end_sequence;
    int total;
    int drops;
};

// With eight samples a block, nine whole blocks and one of 18 bytes make 9 * 8 + 3 = 75. When only
// 8 of 10 expected blocks arrived, the total is still 80 and the two missing blocks are 16 drops.
TEST(AccelSamplesStats, CountsFromTheSequenceNumbers)
{
    const StatsCase cases[] = {
        {"short last block", 10, 18, 10, 75, 0},
        {"whole blocks", 10, 0, 10, 80, 0},
        {"two blocks missing", 8, 0, 10, 80, 16},
        {"one block", 1, 0, 1, 8, 0},
    };
    for (const StatsCase& c : cases) {
        SCOPED_TRACE(c.what);
        AccelRawStore store;
        ASSERT_TRUE(store.reset(48 * 20, 0, OWNER));
        for (int i = 0; i < c.blocks; ++i) {
            const int length = i == c.blocks - 1 && c.short_size != 0 ? c.short_size : 48;
            Bytes block = filler(length);
            ASSERT_TRUE(store.append(OWNER, block.data(), length, static_cast<uint32_t>(i), false));
        }
        AccelSamples samples;
        samples.raw = &store;
        testing::internal::CaptureStdout();
        // The start range is 1.0 - 0.5 and the end range 2.0 - 1.9. The sampling time runs from
        // the second start time to the second end time, exactly one second here, so the time per
        // sample is 1 / total.
        samples.log_stats(c.end_sequence, 0.5, 1.0, 1.9, 2.0, 3);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(samples.total_count, c.total);
        EXPECT_EQ(samples.drops, c.drops);
        EXPECT_EQ(samples.limit_count, 3);
        EXPECT_DOUBLE_EQ(samples.start2_time, 1.0);
        EXPECT_DOUBLE_EQ(samples.start_range, 0.5);
        EXPECT_NEAR(samples.end_range, 0.1, 1e-12);
        EXPECT_DOUBLE_EQ(samples.time_per_sample, 1.0 / c.total);
        EXPECT_DOUBLE_EQ(samples.time_per_block, 8.0 / c.total);
        EXPECT_NE(printed.find("end_sequence=" + std::to_string(c.end_sequence) +
                               " samples size=" + std::to_string(c.blocks) + " samples error=0\n"),
                  std::string::npos)
            << printed;
        EXPECT_NE(printed.find("m_total_count=" + std::to_string(c.total)), std::string::npos) << printed;
        // The same figures for the person who asked for the test.
        EXPECT_EQ(samples.summary(), std::to_string(c.total) + " samples over 1.0 s (" + std::to_string(c.total) +
                                         " Hz), " + std::to_string(c.drops) + " lost");
    }
    EXPECT_EQ(AccelSamples().summary(), "no samples");
}

// The measured rate is 80 samples over the given time: 80 / 3008 s gives 3008 a second, 6% below
// 3200 and reported, while 3072 is 4% below and accepted. FIFO overflows alone are no loss; they
// are only added to the text when the rate is off.
TEST(AccelSamplesLoss, MissingSamplesOrARateFarFromTheChipsAreALoss)
{
    // 80 samples of ten whole blocks, numbered 0 to 9 unless two are missing
    // or the store has room for fewer.
    const struct {
        const char* what;
        int blocks;
        double seconds;  // from start2 to end2
        int chip_rate;
        int limit;       // FIFO overflows reported
        std::string loss;
        // With room for 8, the store ends up holding as many blocks as in the "two blocks missing"
        // case. The difference is that it refused the last two itself, and such a cut end is not a
        // loss.
        int room = 20;   // blocks the store holds
    } cases[] = {
        {"whole", 10, 0.025, 3200, 0, ""},
        {"a full store cuts the end off: nothing lost before it", 10, 0.025, 3200, 0, "", 8},
        {"a FIFO that ran full lost nothing", 10, 0.025, 3200, 7, ""},
        {"4% slow: within the chip's tolerance", 10, 80.0 / 3072, 3200, 0, ""},
        {"6% slow", 10, 80.0 / 3008, 3200, 0, "3008 samples a second where the chip gives 3200"},
        {"6% fast", 10, 80.0 / 3392, 3200, 0, "3392 samples a second where the chip gives 3200"},
        {"slow and overflowed", 10, 80.0 / 2880, 3200, 12,
         "2880 samples a second where the chip gives 3200, its FIFO ran full 12 times"},
        {"two blocks missing", 8, 0.025, 3200, 0, "16 of 80 samples missing"},
        {"no rate to compare with", 10, 0.05, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AccelRawStore store;
        ASSERT_TRUE(store.reset(48 * c.room, 0, OWNER));
        for (int i = 0; i < c.blocks; ++i) {
            Bytes block = filler(48);
            // Appends beyond the room must be refused, which is what marks the store as full.
            EXPECT_EQ(store.append(OWNER, block.data(), 48, static_cast<uint32_t>(i), false), i < c.room);
        }
        AccelSamples samples;
        samples.raw = &store;
        samples.chip_rate = c.chip_rate;
        testing::internal::CaptureStdout();
        samples.log_stats(10, 0.9, 1.0, 1.0 + c.seconds, 1.0 + c.seconds, c.limit);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(samples.loss(), c.loss);
    }
    AccelSamples empty;
    // A chip rate is set so that the empty answer comes from having no samples and not from having
    // no rate to compare with.
    empty.chip_rate = 3200;
    EXPECT_EQ(empty.loss(), "") << "a record without samples has nothing to lose";
}

TEST(AccelSamplesDecode, FollowsTheAxesMapAndReleasesTheBuffer)
{
    AccelRawStore store;
    ASSERT_TRUE(store.reset(48 * 4, 0, OWNER));
    std::vector<std::array<int16_t, 3>> first;
    // Each axis gets its own pattern (rising, falling, constant), so a swapped axis or a wrong
    // sign shows.
    for (int16_t k = 0; k < 8; ++k)
        first.push_back({static_cast<int16_t>(k), static_cast<int16_t>(-k), 256});
    Bytes a = block_of(first);
    Bytes b = block_of({{100, -200, -32768}, {32767, 1, 2}});  // a short last block
    ASSERT_TRUE(store.append(OWNER, a.data(), 48, 0, false));
    ASSERT_TRUE(store.append(OWNER, b.data(), 12, 1, false));

    const double s = 2.0;
    AccelSamples samples;
    samples.raw = &store;
    // Each entry names the raw column and its factor, sign included: X is read from raw Y and
    // negated.
    samples.axes = {{1, -s}, {0, s}, {2, s}};  // "-y,x,z"
    // log_stats() is not called in this test, so the times that decode() needs are set by hand.
    samples.time_per_sample = 0.001;
    samples.time_per_block = 0.008;
    // Other tests may have left commands in the recorder, so the new ones are counted from here.
    const size_t recorded = command_runner_recorded().size();
    testing::internal::CaptureStdout();
    samples.decode();
    const std::string printed = testing::internal::GetCapturedStdout();

    ASSERT_EQ(samples.decoded_count, 10);
    ASSERT_EQ(samples.x.size(), 10u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_DOUBLE_EQ(samples.x[static_cast<size_t>(k)], -s * -k) << k;
        EXPECT_DOUBLE_EQ(samples.y[static_cast<size_t>(k)], s * k) << k;
        EXPECT_DOUBLE_EQ(samples.z[static_cast<size_t>(k)], s * 256) << k;
    }
    // Raw Y of the first sample in the short block is -200, times -2. The values after it take the
    // 16-bit limits past their range, so scaling must be done in floating point.
    EXPECT_DOUBLE_EQ(samples.x[8], 400.0);
    EXPECT_DOUBLE_EQ(samples.y[8], 200.0);
    EXPECT_DOUBLE_EQ(samples.z[8], -65536.0);
    EXPECT_DOUBLE_EQ(samples.y[9], 65534.0);
    // The span is the time of the last sample: index 1 in block 1, so 0.001 + 0.008 = 0.009 s.
    EXPECT_DOUBLE_EQ(samples.span, 1 * 0.001 + 1 * 0.008);
    // decode() frees the raw bytes once the samples are converted, so a recording can be decoded
    // only once.
    EXPECT_EQ(store.data, nullptr);
    EXPECT_EQ(store.capacity, 0);
    EXPECT_EQ(store.block_count.load(), 2) << "the counters stay";
    EXPECT_NE(printed.find("x_min= -2.000000 y_min= 0.000000 z_min= -65536.000000\n"), std::string::npos)
        << printed;

    // Compact memory and drop caches, before and after; recorded, never run here.
    const std::vector<std::string> commands = command_runner_recorded();
    // Two commands before decoding and two after. The count is asserted first because the lines
    // below index into the list.
    ASSERT_EQ(commands.size(), recorded + 4);
    EXPECT_NE(commands[recorded].find(ACCEL_COMPACT_MEMORY_COMMAND), std::string::npos);
    EXPECT_NE(commands[recorded + 1].find(ACCEL_DROP_CACHES_COMMAND), std::string::npos);

    // A second decode finds the buffer gone and changes nothing.
    testing::internal::CaptureStdout();
    // The decoded values must survive, since the caller may still be using them.
    samples.decode();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(samples.decoded_count, 10);
    EXPECT_FALSE(samples.flat());
}

TEST(AccelSamplesDecode, AnEmptyRecordDecodesToNothing)
{
    // No store is attached here, and decode() has to cope with that.
    AccelSamples samples;
    samples.decode();
    EXPECT_EQ(samples.decoded_count, 0);
    EXPECT_TRUE(samples.x.empty());
    // A record without samples is not flat: flat means that samples exist and none of them differ.
    EXPECT_FALSE(samples.flat());
}

TEST(AccelSamplesDecode, OneValueOnEveryAxisIsFlat)
{
    AccelRawStore store;
    ASSERT_TRUE(store.reset(48 * 2, 0, OWNER));
    // Z stays at 256 and not at zero, so flat is about values that never change, not about values
    // that are zero.
    Bytes a = block_of(std::vector<std::array<int16_t, 3>>(8, {0, 0, 256}));
    ASSERT_TRUE(store.append(OWNER, a.data(), 48, 0, false));
    AccelSamples samples;
    samples.raw = &store;
    samples.axes = {{0, 1.0}, {1, 1.0}, {2, 1.0}};
    testing::internal::CaptureStdout();
    samples.decode();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(samples.flat());
}

} // namespace
