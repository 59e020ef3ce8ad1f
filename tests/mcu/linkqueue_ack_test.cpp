// Acknowledgement, retransmission, round-trip estimation, notifications, fast
// readers and the puller, against a scripted peer with the event time given
// by the test.
#include "tests/mcu/link_test_support.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// What a retransmission writes: a sync byte, then the blocks.
Bytes retransmission(const std::vector<Bytes>& blocks)
{
    Bytes bytes(1, 0x7E);
    for (const Bytes& block : blocks)
        bytes.insert(bytes.end(), block.begin(), block.end());
    return bytes;
}

class AckTest : public ::testing::Test {
protected:
    linkqueue* q() { return peer_.queue(); }

    // Queues `count` messages of `length` bytes and transmits at `now`.
    std::vector<Bytes> send_blocks(int count, size_t length, double now)
    {
        for (int i = 0; i < count; ++i)
            peer_.send(message_of(static_cast<uint8_t>(i), length), 0, 0);
        peer_.transmit(now);
        return peer_.blocks();
    }

    // Pulls a message that is already there (the queue has no thread to wait for).
    bool pull_ready(pull_queue_message* out)
    {
        if (list_empty(&q()->received))
            return false;
        linkqueue_pull(q(), out);
        return true;
    }

    ScriptedPeer peer_;
};

TEST_F(AckTest, AtMostTwelveBlocksInFlightAndMoreAsAcknowledgementsArrive)
{
    EXPECT_EQ(send_blocks(20, 59, 1.0).size(), 12u);
    peer_.reply_block(5);  // the MCU expects block 5: 1 .. 4 arrived
    peer_.deliver(1.1);
    EXPECT_EQ(list_count(&q()->in_flight), 8u);
    EXPECT_EQ(q()->unacked_bytes, 8u * 64);
    EXPECT_EQ(peer_.timer(LQ_TIMER_TRANSMIT), 0.0) << "an acknowledgement runs the transmit event at once";
    peer_.transmit(1.1);
    std::vector<Bytes> more = peer_.blocks();
    ASSERT_EQ(more.size(), 4u);
    EXPECT_EQ(more[0][1], 0x10 | 13);
    EXPECT_EQ(q()->send_seq - q()->receive_seq, 12u);
}

TEST_F(AckTest, TheReceiveWindowLetsAThirdFullBlockGoAndHoldsTheFourth)
{
    linkqueue_set_receive_window(q(), 192);
    EXPECT_EQ(send_blocks(4, 59, 1.0).size(), 3u) << "2 x 64 unacknowledged + 64 fits 192";
    // A pure acknowledgement of block 1 frees its 64 bytes.
    peer_.reply_block(2);
    peer_.deliver(1.1);
    peer_.transmit(1.1);
    EXPECT_EQ(peer_.blocks().size(), 1u);
}

TEST_F(AckTest, AfterADataBlockTheLastAcknowledgedBlockStillCountsInTheWindow)
{
    linkqueue_set_receive_window(q(), 192);
    EXPECT_EQ(send_blocks(4, 59, 1.0).size(), 3u);
    peer_.reply_block(2, {0x47, 0x01});  // a response that acknowledges block 1
    peer_.deliver(1.1);
    peer_.transmit(1.1);
    EXPECT_TRUE(peer_.blocks().empty()) << "128 in flight + 64 + the 64 the MCU may still hold";
    peer_.reply_block(2);  // a pure acknowledgement: the MCU has processed it
    peer_.deliver(1.2);
    peer_.transmit(1.2);
    EXPECT_EQ(peer_.blocks().size(), 1u);
}

TEST_F(AckTest, WithoutAcknowledgementRetransmissionsBackOffTo5Seconds)
{
    linkqueue_set_byte_time(q(), 0.001);
    std::vector<Bytes> blocks = send_blocks(1, 3, 0.0);
    ASSERT_EQ(blocks.size(), 1u);
    const Bytes& block = blocks[0];
    double wake = peer_.timer(LQ_TIMER_RETRANSMIT);
    EXPECT_DOUBLE_EQ(wake, block.size() * 0.001 + 1.25);
    const double first_transmit = (1 + block.size()) * 0.001;  // the sync byte and the first block
    std::vector<double> intervals;
    for (int i = 0; i < 4; ++i) {
        peer_.turn(wake);
        std::vector<Bytes> writes = peer_.writes();
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], retransmission({block}));
        double next = peer_.timer(LQ_TIMER_RETRANSMIT);
        intervals.push_back(next - wake - first_transmit);
        wake = next;
    }
    ASSERT_EQ(intervals.size(), 4u);
    EXPECT_NEAR(intervals[0], 2.5, 1e-9);
    EXPECT_NEAR(intervals[1], 5.0, 1e-9);
    EXPECT_NEAR(intervals[2], 5.0, 1e-9);
    EXPECT_NEAR(intervals[3], 5.0, 1e-9);
    EXPECT_EQ(q()->bytes_retransmit, 4u * (1 + block.size()));
    EXPECT_EQ(q()->nak_guard_seq, 2u);
}

TEST_F(AckTest, ARepeatedPureAcknowledgementRetransmitsOnceOnly)
{
    std::vector<Bytes> blocks = send_blocks(3, 59, 1.0);
    ASSERT_EQ(blocks.size(), 3u);
    peer_.reply_block(2);
    peer_.deliver(1.1);
    EXPECT_NE(peer_.timer(LQ_TIMER_RETRANSMIT), 0.0) << "a first acknowledgement of 2 is no NAK";
    peer_.reply_block(2);
    peer_.deliver(1.2);
    EXPECT_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 0.0) << "the repeat is a NAK";
    peer_.turn(1.2);
    std::vector<Bytes> writes = peer_.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], retransmission({blocks[1], blocks[2]}));
    EXPECT_DOUBLE_EQ(q()->rto, 1.25) << "a NAK does not back off";
    EXPECT_EQ(q()->nak_guard_seq, 2u);

    // The same acknowledgement sooner than a round trip (0.1 s here) after
    // that retransmission may answer the blocks before it: no retransmission.
    peer_.reply_block(2);
    peer_.deliver(1.25);
    EXPECT_NE(peer_.timer(LQ_TIMER_RETRANSMIT), 0.0);
    peer_.turn(1.25);
    EXPECT_TRUE(peer_.writes().empty());

    // A round trip after it, the MCU still lacks block 2: the retransmission's
    // first block was lost too, and waiting for the timeout would stall the link.
    peer_.reply_block(2);
    peer_.deliver(1.31);
    EXPECT_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 0.0);
    peer_.turn(1.31);
    EXPECT_EQ(peer_.writes(), std::vector<Bytes>{retransmission({blocks[1], blocks[2]})});
}

TEST_F(AckTest, ALostBlockWithNothingBehindItIsSentAgainAfterTheRoundTripNotTheTimeout)
{
    // A request whose sender waits for its answer before it sends more: when
    // its block is lost, no later block draws the MCU's negative
    // acknowledgement. With the round trip measured (a few milliseconds), the
    // block goes again once twice the round trip after it left, without
    // backing off; then the timeout holds as before.
    linkqueue_set_byte_time(q(), 0.0001);
    double now = 1.0;
    for (uint64_t sequence = 1; sequence <= 40; ++sequence, now += 0.01) {
        ASSERT_EQ(send_blocks(1, 3, now).size(), 1u);
        peer_.reply_block(sequence + 1);
        peer_.deliver(now + 0.003);
    }
    ASSERT_GT(q()->srtt, 0.0);
    ASSERT_LT(2 * q()->srtt, 0.1) << "the round trip settled near 3 ms";
    const double rto = q()->rto;
    std::vector<Bytes> lost = send_blocks(1, 3, now);
    ASSERT_EQ(lost.size(), 1u);
    const double probe = peer_.timer(LQ_TIMER_RETRANSMIT);
    EXPECT_NEAR(probe, q()->line_free_time + std::max(2 * q()->srtt, LQ_PROBE_MIN), 1e-9);
    EXPECT_LT(probe - now, 0.1);
    peer_.turn(probe);
    EXPECT_EQ(peer_.writes(), std::vector<Bytes>{retransmission(lost)});
    EXPECT_DOUBLE_EQ(q()->rto, rto) << "a probe does not back off";
    EXPECT_GE(peer_.timer(LQ_TIMER_RETRANSMIT), probe + rto) << "one probe, then the timeout";
    // Its acknowledgement ends it.
    peer_.reply_block(42);
    peer_.deliver(probe + 0.003);
    EXPECT_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), NEVER);
}

TEST_F(AckTest, EachAcknowledgementRestartsTheRetransmitTimeoutOfTheBlocksLeft)
{
    std::vector<Bytes> blocks = send_blocks(1, 59, 1.0);
    peer_.send(message_of(1, 59), 0, 0);
    peer_.transmit(2.0);
    ASSERT_EQ(peer_.blocks().size(), 1u);
    EXPECT_DOUBLE_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 1.0 + 1.25);
    peer_.reply_block(2);  // block 1 arrived; block 2 left only at 2.0
    peer_.deliver(2.1);
    EXPECT_DOUBLE_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 2.1 + q()->rto) << "no timeout for block 2 at 2.25";
}

TEST_F(AckTest, AcknowledgingEverythingStopsTheTimerAndSamplesTheRoundTrip)
{
    linkqueue_set_byte_time(q(), 0.001);
    ASSERT_EQ(send_blocks(3, 59, 0.0).size(), 3u);
    double last_line_free = q()->line_free_time;
    EXPECT_DOUBLE_EQ(last_line_free, 3 * 64 * 0.001);
    peer_.reply_block(4);
    peer_.deliver(0.3);
    EXPECT_TRUE(list_empty(&q()->in_flight));
    EXPECT_EQ(q()->unacked_bytes, 0u);
    EXPECT_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), NEVER);
    double delta = 0.3 - last_line_free;
    EXPECT_DOUBLE_EQ(q()->srtt, 10 * delta);
    EXPECT_DOUBLE_EQ(q()->rttvar, delta / 2);
    EXPECT_DOUBLE_EQ(q()->rto, 10 * delta + 4 * (delta / 2)) << "1.2 s + 0.216 s";
    EXPECT_EQ(q()->rtt_probe_seq, 0u);

    pull_queue_message history[100];
    ASSERT_EQ(linkqueue_extract_old(q(), 1, history, 100), 3);
    EXPECT_EQ(history[0].data[1], 0x11) << "oldest first";
    EXPECT_EQ(history[2].data[1], 0x13);
    EXPECT_EQ(linkqueue_extract_old(q(), 1, history, 100), 0) << "the history starts empty again";

    // A second sample smooths; the timeout stays within 1.25 .. 5 s.
    ASSERT_EQ(send_blocks(1, 59, 1.0).size(), 1u);
    peer_.reply_block(5);
    peer_.deliver(4.0);
    double second = 4.0 - (1.0 + 0.064);
    double rttvar = (3 * (delta / 2) + std::fabs(10 * delta - second)) / 4;
    EXPECT_DOUBLE_EQ(q()->srtt, (7 * 10 * delta + second) / 8);
    EXPECT_DOUBLE_EQ(q()->rttvar, rttvar);
    EXPECT_DOUBLE_EQ(q()->rto, (7 * 10 * delta + second) / 8 + 4 * rttvar);

    // A long round trip: the timeout stops at 5 s.
    ASSERT_EQ(send_blocks(1, 59, 5.0).size(), 1u);
    peer_.reply_block(6);
    peer_.deliver(20.0);
    EXPECT_DOUBLE_EQ(q()->rto, 5.0);
}

TEST_F(AckTest, TheFirstBlockIsAcceptedWhateverItsSequenceThenUnsentOnesAreInvalid)
{
    Bytes first = framed_block({0x47, 0x05}, 7);
    peer_.reply(first);
    peer_.deliver(1.0);
    EXPECT_EQ(q()->receive_seq, 7u);
    EXPECT_EQ(q()->send_seq, 7u) << "the MCU's count of host blocks is taken over";
    EXPECT_EQ(q()->bytes_read, first.size());
    pull_queue_message pulled;
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_EQ(Bytes(pulled.data, pulled.data + pulled.len), first);
    EXPECT_EQ(pulled.sent_time, 0.0);

    peer_.reply_block(9, {0x47, 0x06});
    peer_.deliver(1.1);
    EXPECT_EQ(q()->receive_seq, 7u);
    EXPECT_EQ(q()->bytes_invalid, 7u);
    EXPECT_TRUE(list_empty(&q()->received));
}

TEST_F(AckTest, NotificationsCompleteWhenTheirBlockIsConfirmed)
{
    peer_.send({0x0C}, 0, 0, 42);
    peer_.transmit(1.0);
    peer_.reply_block(2, {0x46, 0x01, 0x02});  // a response may answer the block before it
    peer_.deliver(1.1);
    pull_queue_message pulled;
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_GT(pulled.len, 0) << "the response comes first";
    EXPECT_TRUE(list_empty(&q()->received)) << "the notification waits";
    peer_.reply_block(2);
    peer_.deliver(1.2);
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_EQ(pulled.len, 0);
    EXPECT_EQ(pulled.notify_token, 42u);
    EXPECT_DOUBLE_EQ(pulled.receive_time, 1.2);
}

TEST_F(AckTest, ResponsesToRetransmittedBlocksCarryNoSentTime)
{
    linkqueue_set_byte_time(q(), 0.001);
    ASSERT_EQ(send_blocks(2, 59, 1.0).size(), 2u);
    peer_.reply_block(2, {0x47, 0x01});
    peer_.deliver(1.1);
    pull_queue_message pulled;
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_DOUBLE_EQ(pulled.sent_time, 1.064) << "the line-free time of the acknowledged block";
    peer_.turn(peer_.timer(LQ_TIMER_RETRANSMIT));  // time out: retransmit_seq = 3
    peer_.writes();
    peer_.reply_block(3, {0x47, 0x02});
    peer_.deliver(5.0);
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_EQ(pulled.sent_time, 0.0);
}

TEST_F(AckTest, AcknowledgementsKeepTheLineModelFromRunningAheadOfTime)
{
    // The ring pages take a write at once while the model lets 10 us per byte
    // pass: acknowledged in 0.1 ms, three 64-byte blocks were on the line
    // for 1.92 ms by the model.
    linkqueue_set_byte_time(q(), 0.00001);
    linkqueue_set_receive_window(q(), 192);
    ASSERT_EQ(send_blocks(3, 59, 1.0).size(), 3u);
    EXPECT_DOUBLE_EQ(q()->line_free_time, 1.0 + 192 * 0.00001);
    peer_.reply_block(3, {0x47, 0x01});  // blocks 1 and 2 arrived
    peer_.deliver(1.0001);
    pull_queue_message pulled;
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_DOUBLE_EQ(pulled.sent_time, 1.0001) << "sent no later than acknowledged";
    EXPECT_DOUBLE_EQ(q()->line_free_time, 1.0001 + 64 * 0.00001) << "only the block in flight is left on the line";

    // Sustained load: the model stays within the unacknowledged bytes of now,
    // and no round-trip sample is negative.
    double now = 1.0001;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 3; ++i)
            peer_.send(message_of(static_cast<uint8_t>(i), 59), 0, 0);
        peer_.transmit(now);
        peer_.writes();
        now += 0.0001;
        peer_.reply_block(q()->send_seq, {0x47, 0x02});
        peer_.deliver(now);
        ASSERT_TRUE(pull_ready(&pulled));
        EXPECT_LE(pulled.sent_time, now);
        EXPECT_LE(q()->line_free_time, now + q()->unacked_bytes * 0.00001 + 1e-12);
        EXPECT_GE(q()->srtt, 0.0);
    }

    // Nor does a reply arrive, by the model of its own line time, before the
    // block it answers was sent.
    double sent = monotonic_seconds();
    peer_.send(message_of(9, 59), 0, 0);
    peer_.transmit(sent);
    peer_.writes();
    peer_.reply_block(q()->send_seq, {0x47, 0x03, 0x04, 0x05, 0x06});
    peer_.deliver(sent);
    ASSERT_TRUE(pull_ready(&pulled));
    EXPECT_EQ(pulled.sent_time, sent);
    EXPECT_GE(pulled.receive_time, pulled.sent_time);
}

TEST_F(AckTest, GarbageBeforeABlockIsCountedAndSkipped)
{
    Bytes stream = {0x01, 0x02, 0x03, 0x7E};
    Bytes block = framed_block({0x47, 0x09}, 1);
    stream.insert(stream.end(), block.begin(), block.end());
    peer_.reply(stream);
    peer_.deliver(1.0);
    EXPECT_EQ(q()->bytes_invalid, 4u);
    EXPECT_EQ(q()->bytes_read, block.size());
    EXPECT_EQ(list_count(&q()->received), 1u);
}

struct RecordingReader {
    fastreader reader;
    std::vector<Bytes> seen;
};

void record_block(fastreader* reader, const uint8_t* block, int length)
{
    RecordingReader* owner = LIST_ENTRY(&reader->node, RecordingReader, reader.node);
    owner->seen.emplace_back(block, block + length);
}

TEST_F(AckTest, AFastReaderTakesBlocksStartingWithItsPrefix)
{
    RecordingReader trigger = {};
    trigger.reader.func = record_block;
    trigger.reader.prefix_len = 2;
    trigger.reader.prefix[0] = 0x4D;  // state report of object 3
    trigger.reader.prefix[1] = 0x03;
    linkqueue_add_fastreader(q(), &trigger.reader);

    Bytes mine = framed_block({0x4D, 0x03, 0x01, 0x00, 0x05}, 1);
    peer_.reply(mine);
    peer_.reply_block(1, {0x4D, 0x04, 0x01, 0x00, 0x05});  // another object
    peer_.reply_block(1, {0x4D});                          // shorter than the prefix
    Bytes bare = framed_block({0x4D, 0x03}, 1);            // the prefix alone is offered too
    peer_.reply(bare);
    peer_.deliver(1.0);
    ASSERT_EQ(trigger.seen.size(), 2u);
    EXPECT_EQ(trigger.seen[0], mine);
    EXPECT_EQ(trigger.seen[1], bare);
    EXPECT_EQ(list_count(&q()->received), 4u) << "the puller gets every block too";

    linkqueue_rm_fastreader(q(), &trigger.reader);
    peer_.reply(mine);
    peer_.deliver(1.1);
    EXPECT_EQ(trigger.seen.size(), 2u);
}

class ThreadedQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0);
        queue_ = linkqueue_alloc(fds_[0], 'u', 0);
        ASSERT_NE(queue_, nullptr);
    }
    void TearDown() override
    {
        linkqueue_free(queue_);
        for (int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    int fds_[2] = {-1, -1};
    linkqueue* queue_ = nullptr;
};

TEST_F(ThreadedQueueTest, AfterExitAWaitingPullerGetsMinusOne)
{
    Bytes block = framed_block({0x47, 0x01}, 1);
    ASSERT_EQ(::send(fds_[1], block.data(), block.size(), 0), static_cast<ssize_t>(block.size()));
    pull_queue_message first;
    linkqueue_pull(queue_, &first);
    EXPECT_EQ(Bytes(first.data, first.data + first.len), block);

    pull_queue_message last;
    last.len = 0;
    std::thread puller([&] { linkqueue_pull(queue_, &last); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    linkqueue_exit(queue_);
    puller.join();
    EXPECT_EQ(last.len, -1);
    EXPECT_STREQ(linkqueue_stop_reason(queue_), "");
}

TEST_F(ThreadedQueueTest, EndOfFileStopsTheQueue)
{
    ReportCapture reports;
    ::close(fds_[1]);
    fds_[1] = -1;
    pull_queue_message pulled;
    linkqueue_pull(queue_, &pulled);
    EXPECT_EQ(pulled.len, -1);
    EXPECT_TRUE(reports.contains("Got EOF when reading from device"));
    EXPECT_NE(std::string(linkqueue_stop_reason(queue_)), "");
}

TEST_F(ThreadedQueueTest, SendsFromAnyThreadReachThePeer)
{
    commandqueue* sender = commandqueue_alloc();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                uint8_t message[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
                linkqueue_send(queue_, sender, message, 2, 0, 0, 0);
            }
        });
    }
    for (std::thread& thread : senders)
        thread.join();
    // Acknowledge whatever arrives until all 100 messages came.
    size_t messages = 0;
    int resync = 0;
    uint64_t expected = 1;
    for (int rounds = 0; messages < 100 && rounds < 1000; ++rounds) {
        uint8_t buffer[2048];
        struct pollfd poll_fd = {fds_[1], POLLIN, 0};
        if (::poll(&poll_fd, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(fds_[1], buffer, sizeof(buffer), 0);
        for (ssize_t pos = 0; pos < n;) {
            int length = linkmsg_check_block(&resync, buffer + pos, static_cast<size_t>(n - pos));
            if (length <= 0)
                break;
            if ((buffer[pos + 1] & 0x0F) == (expected & 0x0F)) {
                messages += static_cast<size_t>(length - 5) / 2;
                ++expected;
            }
            pos += length;
        }
        Bytes ack = framed_block({}, expected);
        ::send(fds_[1], ack.data(), ack.size(), 0);
    }
    EXPECT_EQ(messages, 100u);
    linkqueue_exit(queue_);
    commandqueue_free(sender);
}

}  // namespace
