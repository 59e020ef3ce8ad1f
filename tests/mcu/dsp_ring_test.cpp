// The ring pages' arithmetic and index checks, on two pages in memory and a
// socket pair standing in for the doorbell endpoint.
#include "mcu/ring/dsp_ring.h"
#include "mcu/ring/msgbox.h"
#include "mcu/ring/page_words.h"
#include "mcu/ring/transport.h"
#include "tests/mcu/link_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The test plays the DSP: it stores index words in dsp_ and sends doorbells through doorbell_[1],
// while the ring code under test owns doorbell_[0] and writes into arm_. Data occupies bytes 12 to
// 4083 of a page, 4072 positions in all. One stays free so that a full ring differs from an empty
// one, which leaves at most 4071 bytes pending.
class DspRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dsp_ring_release();
        std::memset(arm_, 0, sizeof(arm_));
        std::memset(dsp_, 0, sizeof(dsp_));
        dsp_ring_setup(arm_, dsp_);
        // SOCK_SEQPACKET keeps each doorbell a separate message, and the non-blocking mode lets a
        // poll with nothing waiting return at once.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, doorbell_), 0);
        dsp_ring_state().endpoint_fd = doorbell_[0];
        // Short, because one case lets the wait for room run out.
        dsp_ring_state().room_timeout = 0.05;
        // The DSP reported ready with both of its indices at 12.
        page_word_store(dsp_, WORD_READ_INDEX, 12);
        page_word_store(dsp_, WORD_WRITE_INDEX, 12);
        page_word_store(dsp_, WORD_STATE, 1);
    }

    void TearDown() override
    {
        // The test owns both descriptors and closes them itself below, so the ring state lets go
        // of its end first.
        dsp_ring_state().endpoint_fd = -1;
        dsp_ring_release();
        ::close(doorbell_[0]);
        ::close(doorbell_[1]);
    }

    // Puts the host's write index and the DSP's read index where a case wants them.
    void place_writer(uint32_t write_index, uint32_t dsp_read)
    {
        DspRingState& ring = dsp_ring_state();
        ring.wr_index = write_index;
        ring.index_mirror[0] = static_cast<uint16_t>(write_index);
        ring.index_mirror[3] = static_cast<uint16_t>(dsp_read);
        // The mirror and the last doorbell start out equal, as if the DSP had reported nothing
        // new. Tests that need a bad or advanced read index overwrite doorbell_in[0] after this
        // call.
        ring.doorbell_in[0] = static_cast<uint16_t>(dsp_read);
        ring.doorbell_received = true;
    }

    // The DSP's doorbell as it would send it.
    void dsp_doorbell(uint16_t dsp_read, uint16_t dsp_write)
    {
        uint8_t message[4];
        doorbell_pack(message, dsp_read, dsp_write);
        ASSERT_EQ(::write(doorbell_[1], message, 4), 4);
    }

    // Values count up from first and wrap at 256, so a part copied to the wrong offset shows up in
    // a comparison.
    static std::vector<uint8_t> pattern(size_t length, uint8_t first)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(first + i);
        return bytes;
    }

    uint8_t arm_[4096];
    uint8_t dsp_[4096];
    int doorbell_[2];
};

struct WriteCase {
    const char* name;
    uint32_t write_index;
    uint32_t dsp_read;
    uint32_t length;
    // The write index plus the length, less 4072 when that reaches 4084: 4030 + 100 = 4130, which
    // becomes 58.
    int new_index;
    uint32_t first_part;  // bytes placed from write_index on before wrapping to 12
};

TEST_F(DspRingTest, WritesWrapAroundAndKeepTheIndexWords)
{
    const WriteCase cases[] = {
        {"wraps 54 + 46 bytes", 4030, 4030, 100, 58, 54},
        {"ends exactly at 4083", 4000, 4000, 84, 12, 84},
        {"empty ring takes the 4000-byte limit", 100, 100, 4000, 28, 3984},
        {"small write in the middle", 200, 12, 10, 210, 10},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        place_writer(c.write_index, c.dsp_read);
        std::vector<uint8_t> bytes = pattern(c.length, 1);
        EXPECT_EQ(dsp_ring_write(bytes.data(), c.length), c.new_index);
        EXPECT_EQ(0, std::memcmp(arm_ + c.write_index, bytes.data(), c.first_part));
        // The remainder has to begin at 12, not at 0, where it would overwrite the index words.
        // For the first case that is 46 bytes, ending just before 58. Without a wrap the length is
        // zero and the comparison holds trivially.
        EXPECT_EQ(0, std::memcmp(arm_ + 12, bytes.data() + c.first_part, c.length - c.first_part));
        EXPECT_EQ(page_word_load(arm_, WORD_WRITE_INDEX), static_cast<uint32_t>(c.new_index));
        // SetUp cleared the host's page, so the 12 and the 1 were put there by the ring code, and
        // a write must leave them standing.
        EXPECT_EQ(page_word_load(arm_, WORD_READ_INDEX), 12u);
        EXPECT_EQ(page_word_load(arm_, WORD_STATE), 1u);
        EXPECT_EQ(dsp_ring_state().index_mirror[0], c.new_index);
    }
}

TEST_F(DspRingTest, RefusesAWriteOverTheLimit)
{
    place_writer(100, 100);
    std::vector<uint8_t> bytes = pattern(4001, 1);
    // An oversized write is not reported as -1: the old index comes back and the page stays
    // untouched. The 4000-byte limit applies even though an empty ring could hold 4071.
    EXPECT_EQ(dsp_ring_write(bytes.data(), 4001), 100);
    EXPECT_EQ(arm_[100], 0);
}

TEST_F(DspRingTest, FreeSpaceFollowsTheDspsReadIndex)
{
    struct RoomCase {
        uint32_t write_index, dsp_read, room;
    } cases[] = {{100, 100, 4000}, {100, 101, 0}, {100, 200, 99}, {4000, 50, 121}};
    // Room is the distance from the write index forward to the DSP's read index, less the free
    // byte, and never above 4000. From 4000 to 50 that is 50 - 4000 + 4072 - 1 = 121. Equal
    // indices mean an empty ring, giving 4071, cut to 4000.
    for (const RoomCase& c : cases) {
        place_writer(c.write_index, c.dsp_read);
        EXPECT_EQ(dsp_ring_write_room(), c.room) << c.write_index << " " << c.dsp_read;
    }
}

TEST_F(DspRingTest, AFullRingWaitsForTheDspsDoorbell)
{
    place_writer(100, 101);  // 4071 bytes pending: not one more fits
    uint8_t byte = 0x55;
    // The message is queued before the write, so the full ring finds it while waiting. The read
    // index moves from 101 to 200, which makes room for 99 bytes.
    dsp_doorbell(200, 12);
    EXPECT_EQ(dsp_ring_write(&byte, 1), 101);
    EXPECT_EQ(dsp_ring_state().index_mirror[3], 200);

    place_writer(100, 101);
    // No doorbell is queued this time, so the write gives up after room_timeout.
    EXPECT_EQ(dsp_ring_write(&byte, 1), -1) << "the wait for room must end";
    EXPECT_NE(std::strstr(dsp_ring_error(), "no room"), nullptr);
}

TEST_F(DspRingTest, RefusesDspReadIndicesOutsideTheRingOrPastTheHostsBytes)
{
    uint8_t byte = 1;
    // 11 and 4084 lie just outside the valid range of 12 to 4083. The writer is placed anew each
    // round so that one bad index cannot affect the next.
    for (uint16_t bad : {0, 11, 4084, 4999, 65535}) {
        place_writer(100, 50);
        dsp_ring_state().doorbell_in[0] = bad;
        EXPECT_EQ(dsp_ring_write(&byte, 1), -1) << bad;
    }
    place_writer(100, 50);
    // An index can lie inside the ring and still be wrong. The DSP was at 50 and the host at 100,
    // so only 50 to 100 is a possible new read position, and 100 itself means everything was read.
    dsp_ring_state().doorbell_in[0] = 150;  // claims 50 bytes the host never wrote
    EXPECT_EQ(dsp_ring_write(&byte, 1), -1);
    EXPECT_NE(std::strstr(dsp_ring_error(), "passes"), nullptr);
    place_writer(100, 50);
    dsp_ring_state().doorbell_in[0] = 100;  // read everything written: fine
    EXPECT_EQ(dsp_ring_write(&byte, 1), 101);
}

TEST_F(DspRingTest, ReadsWrapAroundAndStayWithinTheRoomGiven)
{
    struct ReadCase {
        const char* name;
        uint32_t read_index, dsp_write, room;
        int copied;
    } cases[] = {
        {"4 + 8 bytes across the end", 4080, 20, 4096, 12},
        {"nothing pending", 300, 300, 4096, 0},
        {"the most a ring holds", 12, 11 + 4072, 4096, 4071},
        {"limited by the room", 100, 4000, 64, 64},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each byte is derived from its position, so the loop below can tell which ring position a
        // copied byte came from, also across the jump from 4083 to 12.
        for (uint32_t i = 12; i < 4084; ++i)
            dsp_[i] = static_cast<uint8_t>(i * 7);
        DspRingState& ring = dsp_ring_state();
        ring.rd_index = c.read_index;
        page_word_store(dsp_, WORD_WRITE_INDEX, c.dsp_write);
        // The 16 extra bytes hold a marker that reveals a copy running past the given room.
        std::vector<uint8_t> buffer(c.room + 16, 0xEE);
        ASSERT_EQ(dsp_ring_read(buffer.data(), c.room), c.copied);
        uint32_t index = c.read_index;
        for (int i = 0; i < c.copied; ++i) {
            ASSERT_EQ(buffer[i], static_cast<uint8_t>(index * 7)) << i;
            index = ring_advance(index, 1);
        }
        EXPECT_EQ(buffer[c.room], 0xEE) << "nothing beyond the room";
        EXPECT_EQ(ring.rd_index, c.read_index) << "a read does not consume";
        // Committing with 1 moves the read index past the bytes of the last read, here to where
        // the checking loop ended.
        dsp_ring_commit_read(1);
        EXPECT_EQ(ring.rd_index, index);
    }
}

TEST_F(DspRingTest, GivingBackAReadKeepsTheBytes)
{
    page_word_store(dsp_, WORD_WRITE_INDEX, 40);
    uint8_t buffer[64];
    ASSERT_EQ(dsp_ring_read(buffer, sizeof(buffer)), 28);
    // Committing with 0 leaves the read index at 12, so the same 28 bytes, 40 - 12, can be read
    // again.
    dsp_ring_commit_read(0);
    EXPECT_EQ(dsp_ring_state().rd_index, 12u);
    EXPECT_EQ(dsp_ring_read(buffer, sizeof(buffer)), 28);
}

TEST_F(DspRingTest, RefusesADspWriteIndexOutsideTheRing)
{
    uint8_t buffer[64];
    // The DSP's write index comes from its page here, a 32-bit word, so it can hold values such as
    // 70000 that no doorbell could carry.
    for (uint32_t bad : {0u, 11u, 4084u, 70000u}) {
        page_word_store(dsp_, WORD_WRITE_INDEX, bad);
        EXPECT_EQ(dsp_ring_read(buffer, sizeof(buffer)), -1) << bad;
    }
}

TEST_F(DspRingTest, DoorbellTellsWhetherTheDspWroteBeyondWhatWasRead)
{
    struct PollCase {
        uint16_t dsp_write;
        // The read index stays at 12 throughout, so 12 means nothing new and 40 means unread
        // bytes. 5000 and 65535 count as no news, while 4090 and 3 are errors.
        int expected;
    } cases[] = {{12, 0}, {40, 1}, {5000, 0}, {65535, 0}, {4090, -1}, {3, -1}};
    for (const PollCase& c : cases) {
        dsp_doorbell(12, c.dsp_write);
        EXPECT_EQ(msgbox_poll_indices(1), c.expected) << c.dsp_write;
    }
    // No message waiting: the last doorbell stands.
    dsp_doorbell(12, 40);
    EXPECT_EQ(msgbox_poll_indices(1), 1);
    EXPECT_EQ(msgbox_poll_indices(1), 1);
}

TEST_F(DspRingTest, SendsTheReadPositionAndTheNewWriteIndex)
{
    DspRingState& ring = dsp_ring_state();
    ring.index_mirror[1] = 300;
    // 77 must not appear in the message: the write index sent is the argument, while the read
    // index is taken from index_mirror[1].
    ring.index_mirror[0] = 77;
    msgbox_send_indices(1, 500);
    // Larger than a doorbell, so a message that is too long would show in the count.
    uint8_t message[8];
    ASSERT_EQ(::read(doorbell_[1], message, sizeof(message)), 4);
    uint16_t read_index = 0, write_index = 0;
    doorbell_unpack(message, &read_index, &write_index);
    EXPECT_EQ(read_index, 300);
    EXPECT_EQ(write_index, 500);
}

TEST_F(DspRingTest, ABadIndexFromTheDspStopsTheLinkQueueWithItsReason)
{
    ReportCapture reports;
    select_dsp_transport();
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    linkqueue* queue = linkqueue_create(fds[0], 'u', false);
    queue->kind = 'm';  // writes go through the rings
    place_writer(100, 50);
    dsp_ring_state().doorbell_in[0] = 4090;
    uint8_t byte = 1;
    linkqueue_transport_write(queue, &byte, 1);
    EXPECT_TRUE(pollloop_is_exit(queue->loop));
    EXPECT_NE(std::strstr(linkqueue_stop_reason(queue), "outside the ring"), nullptr);
    EXPECT_TRUE(reports.contains("write"));
    // The queue was created as 'u' and gets that kind back before it is freed.
    queue->kind = 'u';
    linkqueue_free(queue);
    ::close(fds[0]);
    ::close(fds[1]);
}

class DspTransportReadTest : public DspRingTest {
protected:
    void SetUp() override
    {
        DspRingTest::SetUp();
        select_dsp_transport();
    }

    // The DSP writes bytes at its write index and publishes the new index.
    void dsp_writes(const std::vector<uint8_t>& bytes)
    {
        // Starting at the published index lets successive calls append. The index is stored after
        // the bytes, and there is no check for room, so callers must keep within the ring.
        uint32_t index = page_word_load(dsp_, WORD_WRITE_INDEX);
        for (uint8_t byte : bytes) {
            dsp_[index] = byte;
            index = ring_advance(index, 1);
        }
        page_word_store(dsp_, WORD_WRITE_INDEX, index);
    }
};

TEST_F(DspTransportReadTest, AcceptsWholeChunksAndDropsGarbageThroughTheNextSync)
{
    struct ChunkCase {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<int> results;  // successive reads
        uint32_t discarded;
    } cases[] = {
        {"a block", {0x05, 0x11, 0x12, 0x34, 0x7E}, {5, 0}, 0},
        {"starts with Z", {'Z', 'a', 0x7E, 0x05, 0x11, 0x12, 0x34, 0x7E}, {0, 5, 0}, 3},
        {"starts with 0", {0x00, 0x7E}, {0, 0}, 2},
        {"no sync at the end", {0x05, 0x11, 0x12, 0x34, 0x7D}, {0, 0}, 5},
        {"garbage then a block", {'Z', 'Z', 0x7E, 0x7E}, {0, 1, 0}, 3},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one ring, each starting where the previous one ended, so the final check
        // is relative to this index.
        uint32_t start = dsp_ring_state().rd_index;
        dsp_writes(c.bytes);
        uint32_t total_discarded = 0;
        std::vector<int> results;
        for (size_t i = 0; i < c.results.size(); ++i) {
            uint8_t buffer[4096];
            uint32_t discarded = 0;
            // A read that meets garbage returns 0 and drops everything through the first 0x7E. For
            // the case starting with Z that is 3 bytes, and the next read returns the 5-byte block
            // behind them. With no 0x7E at all, everything pending is dropped.
            results.push_back(dsp_transport_read(buffer, sizeof(buffer), &discarded));
            total_discarded += discarded;
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(total_discarded, c.discarded);
        EXPECT_EQ(dsp_ring_state().rd_index, ring_advance(start, static_cast<uint32_t>(c.bytes.size())))
            << "nothing is left to stall the ring";
    }
}

TEST_F(DspTransportReadTest, APartialReadNeedNotEndOnTheSyncByte)
{
    std::vector<uint8_t> blocks;
    for (int i = 0; i < 10; ++i) {
        std::vector<uint8_t> block = {0x08, 0x11, 1, 2, 3, 0xAA, 0xBB, 0x7E};
        blocks.insert(blocks.end(), block.begin(), block.end());
    }
    dsp_writes(blocks);
    uint8_t buffer[4096];
    uint32_t discarded = 0;
    // Thirty bytes end inside the fourth block, on its 0xAA. A read cut short by the caller's room
    // must not be taken for a chunk lacking its sync, or good bytes would be dropped. The other 50
    // follow in the second read.
    EXPECT_EQ(dsp_transport_read(buffer, 30, &discarded), 30);
    EXPECT_TRUE(dsp_ring_has_unread());
    EXPECT_EQ(dsp_transport_read(buffer + 30, sizeof(buffer) - 30, &discarded), 50);
    EXPECT_FALSE(dsp_ring_has_unread());
    EXPECT_EQ(0, std::memcmp(buffer, blocks.data(), blocks.size()));
    EXPECT_EQ(discarded, 0u);
}

}  // namespace
