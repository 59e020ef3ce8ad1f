// The link queue over a line that loses blocks: a scripted MCU end, written
// from the wire rules alone, that loses one block in seven in each direction
// (at random, the same in every run), on virtual time (the queue runs
// without its thread; the test turns it as its poll loop would). Besides
// the messages arriving in order, it counts the retransmission bursts and
// the blocks each resends.
#include "tests/mcu/link_test_support.h"
#include "mcu/ring/transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>

namespace {

constexpr uint8_t GET_CONFIG = 59;
constexpr uint8_t CONFIG_REPLY = 72;
constexpr uint8_t CONFIG_COMMAND = 81;  // stands for any configuration command
constexpr uint8_t FINALIZE = 82;
constexpr uint8_t DATA = 80;  // followed by a 24-bit count
constexpr int LOSS_ODDS = 7;

// The MCU's end of the line: takes the host's blocks in sequence only,
// answers one that is out of sequence with the sequence it expects (a
// negative acknowledgement), acknowledges every block it took after its
// replies, and checks that the data messages come in order.
class LossyMcuEnd {
public:
    // Takes what the host wrote; returns the blocks for the host that survive the line.
    std::vector<Bytes> take(const Bytes& write)
    {
        std::vector<Bytes> out;
        input_.insert(input_.end(), write.begin(), write.end());
        for (;;) {
            int length = linkmsg_check_block(&resync_, input_.data(), input_.size());
            if (length == 0)
                break;
            Bytes block(input_.begin(), input_.begin() + std::abs(length));
            input_.erase(input_.begin(), input_.begin() + std::abs(length));
            if (length < 0)
                continue;
            if (lost()) {
                ++lost_from_host_;
                continue;  // lost on the line
            }
            if ((block[1] & BLOCK_SEQ_MASK) != (expected_ & BLOCK_SEQ_MASK)) {
                send({}, &out);
                continue;
            }
            ++expected_;
            run(block_payload(block), &out);
            send({}, &out);
        }
        return out;
    }

    uint32_t data_received() const { return data_received_; }
    uint32_t lost_from_host() const { return lost_from_host_; }
    uint32_t lost_to_host() const { return lost_to_host_; }
    uint32_t config_commands() const { return config_commands_; }
    uint32_t config_requests() const { return config_requests_; }
    const std::string& fault() const { return fault_; }

private:
    void run(const Bytes& payload, std::vector<Bytes>* out)
    {
        size_t pos = 0;
        while (pos < payload.size() && fault_.empty()) {
            switch (payload[pos]) {
            case GET_CONFIG:
                ++config_requests_;
                send({CONFIG_REPLY, static_cast<uint8_t>(finalized_ ? 1 : 0),
                      static_cast<uint8_t>(config_commands_)},
                     out);
                pos += 1;
                break;
            case CONFIG_COMMAND:
                if (finalized_)
                    fault_ = "a configuration command after the configuration was finalized";
                ++config_commands_;
                pos += 2;
                break;
            case FINALIZE:
                finalized_ = true;
                pos += 1;
                break;
            case DATA: {
                if (pos + 4 > payload.size()) {
                    fault_ = "a data message cut short";
                    break;
                }
                uint32_t count = payload[pos + 1] | (payload[pos + 2] << 8) | (payload[pos + 3] << 16);
                if (count != (data_received_ & 0xFFFFFF))
                    fault_ = "data message " + std::to_string(count) + " arrived where "
                             + std::to_string(data_received_) + " was due";
                ++data_received_;
                pos += 4;
                break;
            }
            default:
                fault_ = "unknown message " + std::to_string(payload[pos]);
            }
        }
    }

    void send(const Bytes& payload, std::vector<Bytes>* out)
    {
        if (lost()) {
            ++lost_to_host_;
            return;  // lost on the line
        }
        out->push_back(framed_block(payload, expected_));
    }

    // One block in seven, at random but the same in every run.
    bool lost() { return loss_(random_); }

    std::mt19937 random_{42};
    std::bernoulli_distribution loss_{1.0 / LOSS_ODDS};
    Bytes input_;
    int resync_ = 0;
    uint64_t expected_ = 1;
    bool finalized_ = false;
    uint32_t config_commands_ = 0;
    uint32_t config_requests_ = 0;
    uint32_t data_received_ = 0;
    uint32_t lost_from_host_ = 0;
    uint32_t lost_to_host_ = 0;
    std::string fault_;
};

class LossyLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const TransportDescriptor* usb = get_usb_serial_transport();
        linkqueue_set_byte_time(peer_.queue(), usb->byte_time);
        linkqueue_set_receive_window(peer_.queue(), usb->rx_window);
    }

    // One millisecond of the line: the MCU's answers that have arrived wait
    // in the host's input, which the queue's thread reads as its poll loop
    // does (its due timers, then one read, while anything waits, and its
    // timers once more); then the MCU takes what reached it, and the puller
    // takes what the queue received.
    void step()
    {
        now_ += 0.001;
        while (!to_host_.empty() && to_host_.front().first <= now_) {
            newest_ack_in_input_ = to_host_.front().second[1] & BLOCK_SEQ_MASK;
            peer_.reply(to_host_.front().second);
            to_host_.pop_front();
        }
        do {
            peer_.turn(now_);
            take_writes();
        } while (peer_.input_waiting());
        peer_.turn(now_);
        take_writes();
        while (!to_mcu_.empty() && to_mcu_.front().first <= now_) {
            for (Bytes& block : mcu_.take(to_mcu_.front().second))
                to_host_.emplace_back(now_ + LATENCY, std::move(block));
            to_mcu_.pop_front();
        }
        linkqueue* q = peer_.queue();
        while (!list_empty(&q->received)) {
            pull_queue_message record;
            linkqueue_pull(q, &record);
            if (record.len == 0) {
                acknowledged_token_ = std::max(acknowledged_token_, record.notify_token);
            } else if (record.len > static_cast<int>(BLOCK_MIN) && record.data[BLOCK_HEADER] == CONFIG_REPLY) {
                replies_.push_back(Bytes(record.data + BLOCK_HEADER, record.data + record.len - BLOCK_TRAILER));
            }
        }
    }

    // What the queue wrote goes onto the line. A write that starts with a
    // sync byte is a retransmission burst: it is counted with the blocks it
    // resends, those among them that the newest acknowledgement in the
    // host's input had acknowledged already (waste: the acknowledgement was
    // there to be read), and whether it came sooner after the previous burst
    // than an answer to that one could have (waste as well).
    void take_writes()
    {
        for (Bytes& write : peer_.writes()) {
            if (!write.empty() && write[0] == BLOCK_SYNC) {
                ++bursts_;
                if (bursts_ > 1 && now_ - last_burst_ < 2 * LATENCY)
                    ++bursts_too_soon_;
                last_burst_ = now_;
                size_t pos = 1;
                int resync = 0;
                while (pos < write.size()) {
                    int length = linkmsg_check_block(&resync, write.data() + pos, write.size() - pos);
                    if (length <= 0)
                        break;
                    ++blocks_resent_;
                    int behind = (newest_ack_in_input_ - write[pos + 1]) & BLOCK_SEQ_MASK;
                    if (newest_ack_in_input_ >= 0 && behind >= 1 && behind <= LQ_MAX_IN_FLIGHT)
                        ++acknowledged_resent_;
                    pos += static_cast<size_t>(length);
                }
            }
            to_mcu_.emplace_back(now_ + LATENCY, std::move(write));
        }
    }

    // Sends `message` and waits for a reply, as a command sent and waited for
    // does: a copy goes again only once the previous one was acknowledged and
    // still no reply came. False after `limit` seconds.
    bool send_and_wait(const Bytes& message, Bytes* reply, double limit)
    {
        const double start = now_;
        size_t seen = replies_.size();
        uint64_t token = ++tokens_;
        peer_.send(message, 0, 0, token);
        ++copies_;
        while (now_ - start < limit) {
            step();
            if (replies_.size() > seen) {
                *reply = replies_.back();
                return true;
            }
            if (acknowledged_token_ >= token) {
                token = ++tokens_;
                peer_.send(message, 0, 0, token);
                ++copies_;
            }
        }
        return false;
    }

    static constexpr double LATENCY = 0.003;  // each way
    ReportCapture reports_;  // a socket pair knows no tcflush
    ScriptedPeer peer_;
    LossyMcuEnd mcu_;
    std::deque<std::pair<double, Bytes>> to_mcu_;
    std::deque<std::pair<double, Bytes>> to_host_;
    double now_ = 0.0;
    uint64_t tokens_ = 0;
    uint64_t acknowledged_token_ = 0;
    std::vector<Bytes> replies_;
    int copies_ = 0;
    int newest_ack_in_input_ = -1;  // the sequence (low bits) of the MCU's newest block delivered
    uint32_t bursts_ = 0;
    uint32_t bursts_too_soon_ = 0;
    double last_burst_ = 0.0;
    uint32_t blocks_resent_ = 0;
    uint32_t acknowledged_resent_ = 0;
};

TEST_F(LossyLinkTest, ConfiguresAndCarriesAHundredThousandMessagesInOrder)
{
    Bytes reply;
    ASSERT_TRUE(send_and_wait({GET_CONFIG}, &reply, 10.0)) << "no configuration reply";
    EXPECT_EQ(reply[1], 0);
    for (int i = 0; i < 40; ++i)
        peer_.send({CONFIG_COMMAND, static_cast<uint8_t>(i)}, 0, 0);
    peer_.send({FINALIZE}, 0, 0);
    ASSERT_TRUE(send_and_wait({GET_CONFIG}, &reply, 10.0)) << "no configuration reply after finalizing";
    EXPECT_EQ(reply, (Bytes{CONFIG_REPLY, 1, 40})) << "configured, with every command taken once";
    EXPECT_LE(copies_, 20) << "each copy waits for the one before to be acknowledged";

    constexpr uint32_t TOTAL = 100000;
    uint32_t queued = 0;
    uint32_t last_count = 0;
    double last_progress = now_;
    double longest_stall = 0.0;
    while (mcu_.data_received() < TOTAL && mcu_.fault().empty() && now_ < 3600.0) {
        linkqueue* q = peer_.queue();
        while (queued < TOTAL && q->ready_bytes + q->stalled_bytes < 1024) {
            peer_.send({DATA, static_cast<uint8_t>(queued), static_cast<uint8_t>(queued >> 8),
                        static_cast<uint8_t>(queued >> 16)},
                       0, 0);
            ++queued;
        }
        step();
        if (mcu_.data_received() != last_count) {
            last_count = mcu_.data_received();
            longest_stall = std::max(longest_stall, now_ - last_progress);
            last_progress = now_;
        }
    }
    EXPECT_EQ(mcu_.fault(), "");
    EXPECT_EQ(mcu_.data_received(), TOTAL);
    EXPECT_EQ(mcu_.config_commands(), 40u);
    // A loss costs at most a negative acknowledgement, or one timeout when
    // that is lost too: never the backed-off timeouts of a stalled link.
    // A loss costs a negative acknowledgement, or a timeout when that is
    // lost as well; even three timeouts in a row (1.25 + 2.5 + 5 s) pass.
    // Before the mends: 1000 s in all, and stalls of 12.5 s.
    EXPECT_LT(longest_stall, LQ_MIN_RTO + 2 * LQ_MIN_RTO + LQ_MAX_RTO + 0.5) << "the link stalled";
    EXPECT_LT(now_, 400.0) << "the link crawled";
    // A lost block costs one burst, which resends only blocks the MCU has
    // not acknowledged.
    const std::string counts = std::to_string(bursts_) + " bursts resending " + std::to_string(blocks_resent_) +
                               " blocks (" + std::to_string(acknowledged_resent_) + " acknowledged already) for " +
                               std::to_string(mcu_.lost_from_host()) + " blocks and " +
                               std::to_string(mcu_.lost_to_host()) + " answers lost";
    EXPECT_EQ(acknowledged_resent_, 0u) << counts;
    EXPECT_EQ(bursts_too_soon_, 0u) << counts;
    EXPECT_LE(bursts_, mcu_.lost_from_host()) << counts;
}

}  // namespace
