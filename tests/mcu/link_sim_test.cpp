// The link queue against the firmware simulator process over both transports:
// with blocks dropped and corrupted on the way, every message arrives complete
// and in order and every reply comes back.
#include "mcu/link/linkqueue.h"
#include "mcu/serial/mcu_tty.h"
#include "mcu/ring/transport.h"
#include "tests/mcu/link_test_support.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <unistd.h>

namespace {

// Runs a real simulator process as the firmware end and drives the host queue through it, once per
// transport. A test calls start(), which launches the process, opens the transport and sizes the
// queue for it; then send_messages() fills the queue and pull_replies() drains it. The sequence
// number in each message and the wanted-reply flag let a few replies vouch for the whole stream.
// Counters are compared last, after the queue has been told to exit and the simulator stopped. The
// char parameter picks the transport and is also the type letter given to the queue.
constexpr uint32_t test_message_id = 0x50;

class LinkSimTest : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override { release_dsp_kbuf(); }

    void TearDown() override
    {
        // The queue goes before its descriptor: its thread may still be using the descriptor, so
        // closing first would pull it from under a running queue. Either can be unset when start()
        // gave up early.
        if (queue_ != nullptr)
            linkqueue_free(queue_);
        if (tty_fd_ >= 0)
            ::close(tty_fd_);
        release_dsp_kbuf();
    }

    // Starts the simulator on the transport under test and opens the link.
    void start(const std::vector<std::string>& sim_args)
    {
        std::vector<std::string> args{"--root", root_.host_path(), "--handler", "sequence"};
        // The ring is what the simulator offers without further options; the serial run switches
        // it off and asks for a tty instead.
        if (GetParam() == 'u')
            args.insert(args.end(), {"--no-ring", "--tty", "ttyACM0"});
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        sim_ = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        // The transport is opened after the simulator reports ready, since both branches below
        // need its end to exist.
        ASSERT_TRUE(sim_->ready()) << sim_->output();
        TransportDescriptor* transport = nullptr;
        if (GetParam() == 'm') {
            transport = select_dsp_transport();
            ASSERT_EQ(transport->init(transport), 0);
            // The ring transport has no descriptor, so -1 is passed and tty_fd_ stays -1, which
            // makes TearDown() skip the close.
            queue_ = linkqueue_alloc(-1, 'm', 0);
        } else {
            transport = get_usb_serial_transport();
            init_usb_serial_transport(transport);
            tty_fd_ = open_mcu_tty();
            ASSERT_GE(tty_fd_, 0);
            queue_ = linkqueue_alloc(tty_fd_, 'u', 0);
        }
        ASSERT_NE(queue_, nullptr);
        // Line speed and window come from the transport's own descriptor, so the queue paces
        // itself differently for ring and serial.
        linkqueue_set_byte_time(queue_, transport->byte_time);
        linkqueue_set_receive_window(queue_, transport->rx_window);
    }

    // Sends `count` messages (id, counter, reply wanted) in batches; every
    // `reply_every`th one, and the last, asks for a reply.
    void send_messages(commandqueue* sender, uint32_t count, uint32_t reply_every)
    {
        list_head batch;
        list_init(&batch);
        for (uint32_t i = 0; i < count; ++i) {
            // With count 100000 and reply_every 10000 the flag is set at i = 9999, 19999 and so on
            // to 99999, which gives ten replies. The last message asks anyway, so a count that is
            // no multiple yields one reply more.
            uint32_t values[] = {test_message_id, i, (i + 1) % reply_every == 0 || i + 1 == count ? 1u : 0u};
            linkmsg* message = linkmsg_encode(values, 3);
            list_add_tail(&message->node, &batch);
            // The list is reused for the next batch without another list_init(), so
            // linkqueue_send_batch() has to leave it empty. The second condition sends a final
            // batch shorter than 1000.
            if (i % 1000 == 999 || i + 1 == count)
                linkqueue_send_batch(queue_, sender, &batch);
        }
    }

    // Pulls until `wanted` replies came (or the queue stopped, or a generous guard ran out).
    std::vector<std::vector<uint32_t>> pull_replies(size_t wanted)
    {
        std::vector<std::vector<uint32_t>> replies;
        std::atomic<bool> done{false};
        // linkqueue_pull() blocks, so a lost reply would hang the test. The guard wakes each 100
        // ms, up to 1200 times (about two minutes), and then stops the queue.
        std::thread guard([&] {
            for (int i = 0; i < 1200 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done)
                linkqueue_exit(queue_);  // the puller then sees -1
        });
        while (replies.size() < wanted) {
            pull_queue_message pulled;
            linkqueue_pull(queue_, &pulled);
            if (pulled.len < 0)
                break;
            // A length of zero is a notification without a block, not the end of the stream.
            if (pulled.len == 0)
                continue;
            std::vector<uint32_t> values(3);
            // Blocks that do not hold exactly three integers, such as bare acknowledgements, fail
            // to decode and do not count towards `wanted`.
            if (linkmsg_decode_params(values.data(), 3, pulled.data, static_cast<size_t>(pulled.len)) == 0)
                replies.push_back(values);
        }
        // Set before the join, so the guard leaves at its next wake-up instead of running out its
        // two minutes.
        done = true;
        guard.join();
        return replies;
    }

    // Reads the first `name=number` in the simulator's output; a name that does not occur gives 0.
    static uint64_t count_in(const std::string& output, const std::string& name)
    {
        std::smatch match;
        std::regex pattern(name + "=([0-9]+)");
        return std::regex_search(output, match, pattern) ? std::stoull(match[1]) : 0;
    }

    // Members are destroyed in reverse order, so the simulator goes before the directory it was
    // started on.
    TempDeviceRoot root_;
    std::unique_ptr<SimProcess> sim_;
    linkqueue* queue_ = nullptr;
    int tty_fd_ = -1;
};

TEST_P(LinkSimTest, AHundredThousandMessagesSurviveDroppedAndCorruptedBlocks)
{
    start({"--drop-in", "20", "--corrupt-in", "20:10"});
    commandqueue* sender = commandqueue_alloc();
    constexpr uint32_t count = 100000;
    constexpr uint32_t reply_every = 10000;
    send_messages(sender, count, reply_every);
    std::vector<std::vector<uint32_t>> replies = pull_replies(count / reply_every);

    ASSERT_EQ(replies.size(), count / reply_every) << linkqueue_stop_reason(queue_);
    for (size_t i = 0; i < replies.size(); ++i) {
        ASSERT_EQ(replies[i][0], test_message_id);
        // Reply 0 must carry 9999 and reply 9 must carry 99999: a lost, repeated or swapped reply
        // breaks the sequence.
        ASSERT_EQ(replies[i][1], (i + 1) * reply_every - 1) << "replies come back in order";
        ASSERT_EQ(replies[i][2], 1u) << "every message up to " << replies[i][1] << " arrived in order";
    }
    linkqueue_exit(queue_);
    char stats[512];
    linkqueue_get_stats(queue_, stats, sizeof(stats));
    // Proof that the losses reached this queue and were repaired by sending again.
    EXPECT_GT(queue_->bytes_retransmit, 0u) << stats;
    commandqueue_free(sender);

    // Stopped before its output is read, so that the counters are compared when no more blocks are
    // being handled.
    sim_->stop();
    std::string output = sim_->output();
    EXPECT_EQ(count_in(output, "messages"), count) << output;
    EXPECT_EQ(count_in(output, "out_of_order"), 0u) << output;
    EXPECT_EQ(count_in(output, "malformed"), 0u) << output;
    // Without these two lower bounds the test would also pass on a link where nothing was dropped
    // or corrupted.
    EXPECT_GT(count_in(output, "dropped"), 100u) << output;
    EXPECT_GT(count_in(output, "corrupted"), 100u) << output;
}

TEST_P(LinkSimTest, DuplicatedBlocksAndSlowRepliesLeaveTheStreamIntact)
{
    start({"--dup-in", "7", "--reply-delay-ms", "50"});
    commandqueue* sender = commandqueue_alloc();
    send_messages(sender, 300, 50);
    // 300 messages with a reply at each 50th make six, the last at counter 299.
    std::vector<std::vector<uint32_t>> replies = pull_replies(6);
    ASSERT_EQ(replies.size(), 6u) << linkqueue_stop_reason(queue_);
    for (const std::vector<uint32_t>& reply : replies)
        EXPECT_EQ(reply[2], 1u);
    linkqueue_exit(queue_);
    // srtt is in seconds; the bound of 0.02 lies well below the delay, so the smoothed value need
    // not reach 0.05.
    EXPECT_GT(queue_->srtt, 0.02) << "the round trip includes the 50 ms delay";
    commandqueue_free(sender);
    sim_->stop();
    EXPECT_EQ(count_in(sim_->output(), "messages"), 300u) << sim_->output();
    EXPECT_GT(count_in(sim_->output(), "duplicated"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, LinkSimTest, ::testing::Values('m', 'u'),
                         [](const ::testing::TestParamInfo<char>& info) {
                             // gtest allows just letters, digits and underscores in these names,
                             // and they must differ between parameters.
                             return info.param == 'm' ? std::string("RingPages") : std::string("SerialPort");
                         });

}  // namespace
