// Transmit scheduling of the link queue against a scripted peer, with the
// event time given by the test.
#include "tests/mcu/link_test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Drives the queue's transmit step by hand and checks which messages leave, in what blocks, and
// when the queue next wants to wake. A typical test queues messages with a release clock and a
// required clock, calls transmit() with an invented time, then takes the blocks written since the
// last look and compares the returned wake time. The clock estimate set beforehand turns those
// times into MCU clocks: at 1000 ticks a second from time 0, clock 2000 is reached at 2.0 s. A
// commandqueue can be freed only once it is empty, so tests that may leave messages waiting free
// the link queue first. The StoppedLinkQueue tests at the end cover sends around a failure or an
// exit.
class TransmitTest : public ::testing::Test {
protected:
    linkqueue* q() { return peer_.queue(); }
    ScriptedPeer peer_;
};

TEST_F(TransmitTest, BeforeTheFirstClockEstimateOnlyReleaseClockZeroGoesAndAtOnce)
{
    // The second message gets its own commandqueue so that the two are scheduled independently of
    // each other.
    commandqueue* other = commandqueue_alloc();
    peer_.send({0x28}, 0, 0);
    peer_.send({0x2A}, 1000, 1000, 0, other);
    EXPECT_EQ(peer_.transmit(10.0), NEVER);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block_payload(blocks[0]), Bytes({0x28}));
    EXPECT_EQ(blocks[0][1], 0x11) << "the first block carries sequence 1";
    EXPECT_EQ(peer_.transmit(1000.0), NEVER);
    EXPECT_TRUE(peer_.blocks().empty()) << "clock 1000 is never reached without an estimate";

    // The estimate starts at clock 0 at time 20, so time 21 is (21 - 20) * 1000 = clock 1000,
    // exactly the release clock of the message still held.
    linkqueue_set_clock_est(q(), 1000.0, 20.0, 0, 0);
    peer_.transmit(21.0);
    blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block_payload(blocks[0]), Bytes({0x2A}));
    EXPECT_EQ(blocks[0][1], 0x12);
    peer_.free_queue();  // frees the messages still on `other`
    commandqueue_free(other);
}

TEST_F(TransmitTest, BackgroundMessagesGoAfterEveryTimedMessage)
{
    commandqueue* timed = commandqueue_alloc();
    // The background message is queued first and is releasable from clock 0, so only its due clock
    // can put it behind the two timed ones in the block.
    peer_.send({0x50}, 0, BACKGROUND_DUE_CLOCK);
    peer_.send({0x51}, 0, 900, 0, timed);
    peer_.send({0x52}, 0, 950, 0, timed);
    peer_.transmit(1.0);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block_payload(blocks[0]), Bytes({0x51, 0x52, 0x50}));
    commandqueue_free(timed);
}

TEST_F(TransmitTest, ABackgroundMessageAloneWaitsForItsDueTime)
{
    linkqueue_set_clock_est(q(), 1e6, 0.0, 0, 0);
    peer_.send({0x50}, 0, BACKGROUND_DUE_CLOCK);
    // Due at line-free time + 0.255 s, sent 0.25 s ahead of that.
    EXPECT_NEAR(peer_.transmit(0.0), 0.005, 1e-9);
    EXPECT_TRUE(peer_.blocks().empty());
    peer_.transmit(0.005);
    EXPECT_EQ(peer_.blocks().size(), 1u);
}

// Only the heads of the commandqueues compete; within one, messages keep the order they were sent
// in. 0x02 (200) beats the two heads at 300, and 0x04 follows it although its 100 is the lowest of
// all, because it stands behind 0x02. The two left at 300 then tie.
TEST_F(TransmitTest, PacksTheMostUrgentMessagesFirst)
{
    commandqueue* second = commandqueue_alloc();
    commandqueue* third = commandqueue_alloc();
    peer_.send({0x01}, 0, 300);
    peer_.send({0x02}, 0, 200, 0, second);
    peer_.send({0x03}, 0, 300, 0, third);  // ties go to the queue that came first
    peer_.send({0x04}, 0, 100, 0, second);
    peer_.transmit(1.0);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block_payload(blocks[0]), Bytes({0x02, 0x04, 0x01, 0x03}));
    commandqueue_free(second);
    commandqueue_free(third);
}

TEST_F(TransmitTest, HoldsMessagesUntilTheirReleaseClock)
{
    linkqueue_set_clock_est(q(), 1000.0, 0.0, 0, 0);
    // The required clock of 2100 lies only 0.1 s after the release, inside the quarter-second
    // lead, so the release clock alone decides when this message goes.
    peer_.send({0x0A}, 2000, 2100);
    EXPECT_NEAR(peer_.transmit(0.0), 2.0, 1e-9);
    EXPECT_TRUE(peer_.blocks().empty());
    EXPECT_EQ(q()->wake_clock, 2000u);
    EXPECT_NEAR(peer_.transmit(1.5), 2.0, 1e-9);
    EXPECT_TRUE(peer_.blocks().empty());
    peer_.transmit(2.0);
    ASSERT_EQ(peer_.blocks().size(), 1u);
}

TEST_F(TransmitTest, AfterAStallAMessageWaitsForItsReleaseClockWhateverTheLineBacklog)
{
    // The ring pages pass bytes on as soon as they are written; ten
    // microseconds a byte is only the pace the link plans by. After a stall a
    // backlog of blocks puts that planned line time milliseconds ahead of the
    // clock, and a step command held for a free move slot must still not
    // reach the MCU before the slot is free.
    linkqueue_set_byte_time(q(), 0.00001);
    linkqueue_set_clock_est(q(), 1e6, 0.0, 0, 0);  // a tick a microsecond
    q()->receive_seq = ~0ULL;                      // no in-flight limit
    commandqueue* steps = commandqueue_alloc();
    // Each 59-byte message fills a block of 64 bytes with its framing, so ten of them plan 640
    // bytes * 10 us = 6.4 ms. Judged by that planned line time, clock 6400 would already be past
    // the release clock of 2000 and the step would go out at time 0.
    for (uint8_t i = 0; i < 10; ++i)
        peer_.send(message_of(i, 59), 0, 0);        // 6.4 ms of planned line time
    peer_.send({0x5A}, 2000, 3000, 0, steps);       // its slot frees at 2 ms

    double wake = peer_.transmit(0.0);
    std::vector<Bytes> blocks = peer_.blocks();
    EXPECT_EQ(blocks.size(), 10u);
    for (const Bytes& block : blocks)
        EXPECT_NE(block_payload(block), Bytes({0x5A})) << "written at clock 0, before its slot is free";
    EXPECT_NEAR(wake, 0.002, 1e-9);
    EXPECT_EQ(q()->wake_clock, 2000u);

    EXPECT_NEAR(peer_.transmit(0.0015), 0.002, 1e-9);
    EXPECT_TRUE(peer_.blocks().empty());
    peer_.transmit(0.002);
    blocks = peer_.blocks();
    EXPECT_EQ(blocks.size(), 1u);
    // The size check above is not fatal, so an empty result is guarded here and the cleanup below
    // still runs.
    if (!blocks.empty()) {
        EXPECT_EQ(block_payload(blocks[0]), Bytes({0x5A}));
    }
    peer_.free_queue();  // frees what a failure left on `steps`
    commandqueue_free(steps);
}

TEST_F(TransmitTest, AReadyMessageWaitsUntilAQuarterSecondBeforeItsRequiredClock)
{
    linkqueue_set_clock_est(q(), 1000.0, 0.0, 0, 0);
    // Clock 5000 is reached at 5.0 s, and 5.0 - 0.25 gives the wake time of 4.75 s.
    peer_.send({0x0B}, 0, 5000);
    EXPECT_NEAR(peer_.transmit(0.0), 4.75, 1e-9);
    EXPECT_TRUE(peer_.blocks().empty());
    EXPECT_GT(peer_.transmit(4.75), 1e15) << "nothing left: the next wake is out of reach";
    EXPECT_EQ(peer_.blocks().size(), 1u);
}

TEST_F(TransmitTest, AFullBlockOfReadyBytesGoesAtOnce)
{
    linkqueue_set_clock_est(q(), 1000.0, 0.0, 0, 0);
    // Twelve messages make 60 ready bytes, more than the 59 a block carries, so one block goes
    // although nothing is required before 100 s. Eleven messages give 55 payload bytes plus 5 of
    // framing; the one left over waits until 100 - 0.25 = 99.75 s.
    for (uint8_t i = 0; i < 12; ++i)
        peer_.send(message_of(i, 5), 0, 100000);
    double wake = peer_.transmit(0.0);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 60u) << "eleven 5-byte messages; a twelfth would pass 59 payload bytes";
    EXPECT_EQ(q()->ready_bytes, 5u);
    EXPECT_NEAR(wake, 99.75, 1e-9);
}

TEST_F(TransmitTest, RaisesAnEarliestClockToTheReleaseWindow)
{
    linkqueue_set_clock_est(q(), 1000.0, 0.0, 0, 0);
    // The window is 2^31 ticks: a message may not be released earlier than that before its
    // required clock. The release clock of 0 is therefore raised to (2^31 + 5000) - 2^31 = 5000,
    // which at this rate is time 5.0.
    uint64_t required = (1ULL << 31) + 5000;
    peer_.send({0x0C}, 0, required);
    peer_.transmit(1.0);
    EXPECT_TRUE(peer_.blocks().empty()) << "released only at clock 5000";
    EXPECT_EQ(q()->stalled_bytes, 1u);
    commandqueue* background = commandqueue_alloc();
    peer_.send({0x0D}, 0, BACKGROUND_DUE_CLOCK, 0, background);  // background messages are not raised
    peer_.transmit(1.0);
    commandqueue_free(background);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block_payload(blocks[0]), Bytes({0x0D}));
    EXPECT_EQ(q()->stalled_bytes, 1u);
    peer_.transmit(5.0);
    EXPECT_EQ(q()->stalled_bytes, 0u) << "released at clock 5000";
    EXPECT_EQ(q()->ready_bytes, 1u) << "and held until a quarter second before it is required";
}

TEST_F(TransmitTest, BlocksLeaveInWritesOfAtMost768Bytes)
{
    q()->receive_seq = ~0ULL;  // no in-flight limit, as on an output-only queue
    for (uint8_t i = 0; i < 30; ++i)
        peer_.send(message_of(i, 59), 0, 0);
    // Thirty blocks of 64 bytes split as 12 + 12 + 6, since 12 * 64 = 768 is the largest write.
    peer_.transmit(1.0);
    std::vector<size_t> sizes;
    for (const Bytes& write : peer_.writes())
        sizes.push_back(write.size());
    EXPECT_EQ(sizes, (std::vector<size_t>{768, 768, 384}));
    EXPECT_EQ(q()->bytes_write, 30u * 64);
}

TEST_F(TransmitTest, NoMoreThanTwelveBlocksInFlight)
{
    for (uint8_t i = 0; i < 20; ++i)
        peer_.send(message_of(i, 59), 0, 0);
    // With the flight full no point in time can release more, so the result is NEVER even though
    // eight messages stay ready.
    EXPECT_EQ(peer_.transmit(1.0), NEVER);
    std::vector<Bytes> blocks = peer_.blocks();
    ASSERT_EQ(blocks.size(), 12u);
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i][1], 0x10 | ((i + 1) & 0x0F)) << i;
    EXPECT_EQ(list_count(&q()->in_flight), 12u);
    EXPECT_EQ(q()->unacked_bytes, 12u * 64);
    EXPECT_EQ(q()->send_seq, 13u);
    EXPECT_EQ(q()->ready_bytes, 8u * 59);
}

TEST_F(TransmitTest, TheFirstBlockInFlightStartsTheRetransmitTimer)
{
    linkqueue_set_byte_time(q(), 0.001);
    // Three payload bytes and 5 of framing take 8 ms at 1 ms a byte. The retransmit timeout of
    // 1.25 s counts from the end of that line time, not from the moment of writing.
    peer_.send({0x01, 0x02, 0x03}, 0, 0);
    peer_.transmit(2.0);
    EXPECT_DOUBLE_EQ(q()->line_free_time, 2.0 + 8 * 0.001);
    EXPECT_DOUBLE_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 2.008 + 1.25);
    linkmsg* copy = linkmsg_of(list_first(&q()->in_flight));
    EXPECT_DOUBLE_EQ(copy->sent_time, 2.0);
    EXPECT_DOUBLE_EQ(copy->receive_time, 2.008);
    EXPECT_EQ(q()->rtt_probe_seq, 1u);
    peer_.send({0x04}, 0, 0);
    peer_.transmit(2.001);
    EXPECT_DOUBLE_EQ(peer_.timer(LQ_TIMER_RETRANSMIT), 2.008 + 1.25) << "kept while blocks are in flight";
    EXPECT_EQ(q()->rtt_probe_seq, 1u);
}

TEST_F(TransmitTest, AMessageWantingNotificationWaitsWithItsBlocksSequence)
{
    peer_.send({0x01}, 0, 0);
    peer_.transmit(1.0);
    // Token 99 asks for a notification; the first message went with token 0 and never joins the
    // awaiting list. Once sent, the waiting message's required_clock no longer holds a clock but
    // the sequence of the block that carried it, here 2.
    peer_.send({0x02}, 0, 0, 99);
    peer_.transmit(1.0);
    ASSERT_EQ(list_count(&q()->awaiting_ack), 1u);
    linkmsg* waiting = linkmsg_of(list_first(&q()->awaiting_ack));
    EXPECT_EQ(waiting->notify_token, 99u);
    EXPECT_EQ(waiting->required_clock, 2u);
}

TEST_F(TransmitTest, QueuingWakesTheThreadOnlyForAnEarlierReleaseClock)
{
    linkqueue_set_clock_est(q(), 1000.0, 0.0, 0, 0);
    peer_.send({0x01}, 5000, 6000);
    peer_.turn(0.0);  // the kick runs the transmit event
    // A kick only makes the transmit event due, and the next turn runs it, hence two turns. The
    // last check of this test stops after one turn and so still sees the timer at 0.0.
    peer_.turn(0.0);
    EXPECT_EQ(q()->wake_clock, 5000u);
    EXPECT_NEAR(peer_.timer(LQ_TIMER_TRANSMIT), 5.0, 1e-9);
    peer_.send({0x02}, 7000, 8000);
    peer_.turn(0.0);
    EXPECT_NEAR(peer_.timer(LQ_TIMER_TRANSMIT), 5.0, 1e-9) << "no kick: 7000 is not below 5000";
    peer_.send({0x03}, 100, 200);
    peer_.turn(0.0);
    EXPECT_EQ(peer_.timer(LQ_TIMER_TRANSMIT), 0.0) << "kicked";
}

TEST_F(TransmitTest, RefusesMessagesNoBlockCanCarry)
{
    ReportCapture reports;
    Bytes long_message(60, 1);
    EXPECT_EQ(linkqueue_send(q(), peer_.sender(), long_message.data(), 60, 0, 0, 0), -1);
    EXPECT_EQ(linkqueue_send(q(), peer_.sender(), long_message.data(), 0, 0, 0, 0), -1);
    EXPECT_TRUE(reports.contains("60 bytes refused"));

    list_head batch;
    list_init(&batch);
    linkmsg* empty = linkmsg_alloc();
    linkmsg* too_long = linkmsg_alloc();
    // A length of 64 is that of a whole block with framing, so it is too long as a payload. The
    // batch is emptied even though both messages are refused, and neither leaves its commandqueue
    // registered as active.
    too_long->len = 64;
    list_add_tail(&empty->node, &batch);
    list_add_tail(&too_long->node, &batch);
    linkqueue_send_batch(q(), peer_.sender(), &batch);
    EXPECT_TRUE(list_empty(&batch));
    EXPECT_EQ(q()->stalled_bytes, 0u);
    EXPECT_TRUE(list_empty(&q()->active_queues));
}

TEST_F(TransmitTest, ANonEmptyCommandqueueIsKept)
{
    ReportCapture reports;
    commandqueue* busy = commandqueue_alloc();
    peer_.send({0x01}, 5000, 5000, 0, busy);
    // This call must leave the commandqueue intact, because the message is still linked into it;
    // that is also why the second call at the end is no double free.
    commandqueue_free(busy);
    EXPECT_TRUE(reports.contains("Memory leak! Can't free non-empty commandqueue"));
    EXPECT_EQ(q()->stalled_bytes, 1u) << "still queued";
    peer_.free_queue();  // frees the queued message
    commandqueue_free(busy);
}

TEST_F(TransmitTest, StatisticsFitOneLine)
{
    peer_.send({0x01, 0x02}, 0, 0);
    peer_.transmit(1.0);
    char line[512];
    int length = linkqueue_get_stats(q(), line, sizeof(line));
    EXPECT_EQ(std::string(line, static_cast<size_t>(length)),
              "bytes_write=7 bytes_read=0 bytes_retransmit=0 bytes_invalid=0 send_seq=2 receive_seq=1 "
              "retransmit_seq=0 srtt=0.000 rttvar=0.000 rto=1.250 ready_bytes=0 stalled_bytes=0");
    // A short buffer yields the number of characters stored, 9 plus the terminator, and not the
    // full length that snprintf would report. The result can therefore be used as the string's
    // length, as above.
    EXPECT_EQ(linkqueue_get_stats(q(), line, 10), 9);
}

}  // namespace

namespace {

TEST(StoppedLinkQueue, SendsAfterAStopAreDroppedAndCounted)
{
    ScriptedPeer peer;
    ReportCapture reports;
    linkqueue_set_clock_est(peer.queue(), 1000.0, 0.0, 0, 0);
    peer.send({0x30}, 5000, 6000);  // waiting for its clock when the link fails
    // No thread runs here to clear the queue, so the message sent before the failure stays in
    // stalled_bytes and is not among the three counted as dropped.
    linkqueue_fail(peer.queue(), "read error on the MCU's serial port");
    for (int i = 0; i < 3; ++i)
        peer.send({0x31, static_cast<uint8_t>(i)}, 0, 0);
    EXPECT_EQ(linkqueue_sends_dropped(peer.queue()), 3u);
    EXPECT_EQ(peer.queue()->stalled_bytes, 1u) << "only the message from before the stop is held";
    EXPECT_TRUE(reports.contains("messages sent after the link stopped are dropped"));
}

TEST(StoppedLinkQueue, TheThreadFreesWhatWaitsWhenItStops)
{
    // An output-only queue on no descriptor: its thread runs, nothing is read.
    linkqueue* queue = linkqueue_create(-1, 'f', true);
    ASSERT_NE(queue, nullptr);
    commandqueue* sender = commandqueue_alloc();
    const uint8_t bytes[] = {0x40};
    ASSERT_EQ(linkqueue_send(queue, sender, bytes, 1, 1u << 30, 1u << 30, 0), 0);  // never due
    // Exiting counts the waiting message as dropped and leaves the commandqueue empty, which lets
    // it be freed at the end.
    linkqueue_exit(queue);
    EXPECT_EQ(linkqueue_sends_dropped(queue), 1u);
    // A send after the stop still returns 0; only the drop counter shows that the message went
    // nowhere.
    EXPECT_EQ(linkqueue_send(queue, sender, bytes, 1, 0, 0, 0), 0);
    EXPECT_EQ(linkqueue_sends_dropped(queue), 2u);
    EXPECT_EQ(queue->stalled_bytes + queue->ready_bytes, 0u);
    linkqueue_free(queue);
    commandqueue_free(sender);
}

} // namespace
