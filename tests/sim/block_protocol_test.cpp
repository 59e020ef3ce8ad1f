// The simulator's side of the block protocol, with a recording link end.
#include "mcu/link/block_frame.h"
#include "mcu/link/wire_codec.h"
#include "sim/block_protocol.h"
#include "sim/sequence_handler.h"
#include "sim/sim_options.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

class RecordingLink : public LinkEnd {
public:
    const char* name() const override { return "test"; }
    void collect_poll(std::vector<struct pollfd>*) override {}
    void on_poll(const std::vector<struct pollfd>&, double) override {}
    void on_tick(double) override {}
    void send(const uint8_t* bytes, size_t length) override { sent.emplace_back(bytes, bytes + length); }
    size_t send_room() const override { return 1 << 20; }
    bool whole_chunks() const override { return true; }

    std::vector<Bytes> sent;
};

// Echoes every payload back as one reply message.
class EchoHandler : public MessageHandler {
public:
    void on_payload(const uint8_t* payload, size_t length, double, std::vector<SimMessage>* replies) override
    {
        payloads.emplace_back(payload, payload + length);
        if (length > 0 && payload[0] == 0x70)
            replies->emplace_back(payload, payload + length);
    }
    std::vector<Bytes> payloads;
};

Bytes block(const Bytes& payload, uint64_t sequence)
{
    Bytes bytes(payload.size() + 5);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 2);
    frame_block(bytes.data(), payload.size(), sequence);
    return bytes;
}

class BlockProtocolTest : public ::testing::Test {
protected:
    void feed(const Bytes& bytes, double now = 1.0) { protocol_->consume(link_, bytes.data(), bytes.size(), now); }
    void make(const FaultPlan& faults = FaultPlan(), bool acknowledge_after_running = false)
    {
        protocol_ = std::make_unique<BlockProtocol>(handler_, faults, acknowledge_after_running);
    }
    // Sequence nibbles of what was sent, with the payload length of each.
    std::vector<std::pair<int, size_t>> answers()
    {
        std::vector<std::pair<int, size_t>> result;
        for (const Bytes& sent : link_.sent)
            result.emplace_back(sent[1] & 0x0F, sent.size() - 5);
        link_.sent.clear();
        return result;
    }

    // Sends a block again until the firmware takes it, as the host's
    // retransmission does; returns the number of arrivals (0: ten were not enough).
    int send_until_taken(uint64_t sequence)
    {
        const size_t taken = handler_.payloads.size();
        for (int arrival = 1; arrival <= 10; ++arrival) {
            feed(block({static_cast<uint8_t>(sequence)}, sequence));
            if (handler_.payloads.size() > taken)
                return arrival;
        }
        return 0;
    }

    RecordingLink link_;
    EchoHandler handler_;
    std::unique_ptr<BlockProtocol> protocol_;
};

using Answers = std::vector<std::pair<int, size_t>>;

TEST_F(BlockProtocolTest, AcknowledgesInSequenceAndRepeatsTheSequenceOtherwise)
{
    make();
    feed(block({0x01}, 9));  // the first block is accepted whatever its sequence
    EXPECT_EQ(answers(), (Answers{{10, 0}}));
    feed(block({0x02}, 10));
    EXPECT_EQ(answers(), (Answers{{11, 0}}));
    feed(block({0x03}, 13));  // a block skipped: dropped and the expectation repeated
    EXPECT_EQ(answers(), (Answers{{11, 0}}));
    feed(block({0x02}, 10));  // an old block again: the same
    EXPECT_EQ(answers(), (Answers{{11, 0}}));
    EXPECT_EQ(handler_.payloads, (std::vector<Bytes>{{0x01}, {0x02}}));
    EXPECT_EQ(protocol_->counts().out_of_sequence, 2u);
}

TEST_F(BlockProtocolTest, EachReplyTravelsInABlockOfItsOwnCarryingTheNewSequence)
{
    make();
    Bytes stream = block({0x70, 0x05}, 1);
    Bytes second = block({0x70, 0x06}, 2);
    stream.insert(stream.end(), second.begin(), second.end());
    feed(stream);
    EXPECT_EQ(answers(), (Answers{{2, 2}, {3, 2}}));
}

TEST_F(BlockProtocolTest, AFirmwareThatAcknowledgesAfterRunningRepliesWithTheSequenceBeforeTheBlock)
{
    // Its replies are built while it still expects the block; the pure
    // acknowledgement follows each block, with or without replies. A block
    // out of sequence is answered as ever.
    make(FaultPlan(), true);
    Bytes stream = block({0x70, 0x05}, 1);
    Bytes second = block({0x01}, 2);
    stream.insert(stream.end(), second.begin(), second.end());
    feed(stream);
    EXPECT_EQ(answers(), (Answers{{1, 2}, {2, 0}, {3, 0}}));
    feed(block({0x70, 0x06}, 5));
    EXPECT_EQ(answers(), (Answers{{3, 0}}));
    feed(block({0x70, 0x06}, 3));
    EXPECT_EQ(answers(), (Answers{{3, 2}, {4, 0}}));
}

TEST_F(BlockProtocolTest, SplitBlocksAndGarbageAreHandled)
{
    make();
    Bytes bytes = {0x11, 0x7E};
    Bytes b = block({0x01, 0x02}, 1);
    bytes.insert(bytes.end(), b.begin(), b.end());
    feed(Bytes(bytes.begin(), bytes.begin() + 5));
    EXPECT_TRUE(answers().empty());
    feed(Bytes(bytes.begin() + 5, bytes.end()));
    EXPECT_EQ(answers(), (Answers{{2, 0}}));
    EXPECT_EQ(protocol_->counts().invalid_bytes, 2u);
}

TEST_F(BlockProtocolTest, InjectsDropsCorruptionAndDuplicates)
{
    FaultPlan faults;
    parse_fault_every("3", &faults.drop);
    parse_fault_every("3:2", &faults.corrupt);
    parse_fault_every("4:1", &faults.duplicate);
    make(faults);
    // The host sends each block again until the firmware takes it. Arrivals
    // in sequence: 1 taken twice (the copy is out of sequence); 2, 5 and 8
    // corrupted (which wins over taking 5 twice); 3, 6 and 9 dropped (which
    // wins over taking 9 twice); 4, 7 and 10 taken.
    std::vector<int> arrivals;
    for (uint64_t sequence = 1; sequence <= 4; ++sequence)
        arrivals.push_back(send_until_taken(sequence));
    EXPECT_EQ(arrivals, (std::vector<int>{1, 3, 3, 3}));
    const BlockProtocol::Counts& counts = protocol_->counts();
    EXPECT_EQ(counts.received, 10u);
    EXPECT_EQ(counts.in_sequence, 10u);
    EXPECT_EQ(counts.dropped, 3u);
    EXPECT_EQ(counts.corrupted, 3u);
    EXPECT_EQ(counts.duplicated, 1u);
    EXPECT_EQ(counts.out_of_sequence, 1u);  // the copy of 1
    EXPECT_EQ(handler_.payloads, (std::vector<Bytes>{{0x01}, {0x02}, {0x03}, {0x04}}));
}

// Blocks behind a lost one are refused for their sequence and do not count
// towards the faults: the host's retransmission of everything in flight
// meets the fault at another block each time, as on a real line.
TEST_F(BlockProtocolTest, ARetransmittedBurstMeetsTheFaultElsewhereAndGetsThrough)
{
    for (const char* fault : {"drop", "corrupt"}) {
        SCOPED_TRACE(fault);
        FaultPlan faults;
        parse_fault_every("5", std::string(fault) == "drop" ? &faults.drop : &faults.corrupt);
        make(faults);
        handler_.payloads.clear();
        for (uint64_t sequence = 1; sequence <= 4; ++sequence)
            ASSERT_EQ(send_until_taken(sequence), 1);
        // Five blocks in flight, the first of them the fifth arrival: sent
        // whole again from the first one missing, as often as it takes.
        int bursts = 0;
        while (handler_.payloads.size() < 9 && bursts < 10) {
            ++bursts;
            Bytes burst;
            for (uint64_t sequence = handler_.payloads.size() + 1; sequence <= 9; ++sequence) {
                Bytes one = block({static_cast<uint8_t>(sequence)}, sequence);
                burst.insert(burst.end(), one.begin(), one.end());
            }
            feed(burst);
        }
        EXPECT_EQ(handler_.payloads.size(), 9u);
        EXPECT_EQ(bursts, 3) << "lost at 5, then at 9, then through";
    }
}

// After a restart the host's first block is lost and answered with the
// acknowledgement of a stale sequence; the firmware still expects its own, and
// later blocks are answered as ever. A firmware without a session, or opened
// without the fault, names no stale sequence.
TEST_F(BlockProtocolTest, AfterARestartTheFirstBlockMeetsAStaleAcknowledgement)
{
    const struct {
        const char* what;
        int stale_blocks;
        bool session_before;
        Answers first_answer;  // to the restarted host's block 1
    } cases[] = {
        {"three blocks stale", 3, true, {{6, 0}}},  // expects 9, names 6
        {"one block stale", 1, true, {{8, 0}}},
        {"no fault", 0, true, {{9, 0}}},  // out of sequence: the expected one
        {"no session yet", 3, false, {{2, 0}}},  // the first block of a session is taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FaultPlan faults;
        faults.stale_ack_blocks = c.stale_blocks;
        make(faults);
        handler_.payloads.clear();
        if (c.session_before) {
            for (uint64_t sequence = 5; sequence <= 8; ++sequence)
                feed(block({0x01}, sequence));
            answers();
        }
        protocol_->host_opened(link_, 1.0);
        feed(block({0x02}, 1));
        EXPECT_EQ(answers(), c.first_answer);
        if (!c.session_before)
            continue;
        EXPECT_EQ(handler_.payloads.size(), 4u) << "the restarted host's first block is never run";
        EXPECT_EQ(protocol_->counts().stale_acks, c.stale_blocks > 0 ? 1u : 0u);
        feed(block({0x02}, 1));  // the same again: refused with the sequence really expected
        EXPECT_EQ(answers(), (Answers{{9, 0}}));
        feed(block({0x03}, 9));
        EXPECT_EQ(answers(), (Answers{{10, 0}}));
        EXPECT_EQ(handler_.payloads.back(), (Bytes{0x03}));
    }
}

TEST_F(BlockProtocolTest, DelaysItsAnswers)
{
    FaultPlan faults;
    faults.reply_delay = 0.05;
    make(faults);
    feed(block({0x01}, 1), 1.0);
    EXPECT_TRUE(answers().empty());
    protocol_->tick(link_, 1.04);
    EXPECT_TRUE(answers().empty());
    protocol_->tick(link_, 1.05);
    EXPECT_EQ(answers(), (Answers{{2, 0}}));
}

TEST(SequenceHandler, ChecksTheCountersAndAnswersWhenAsked)
{
    SequenceHandler handler;
    auto payload = [](std::vector<int32_t> values) {
        Bytes bytes(59);
        size_t pos = 0;
        for (int32_t value : values)
            wire_put_int(bytes.data(), bytes.size(), &pos, value);
        bytes.resize(pos);
        return bytes;
    };
    std::vector<SimMessage> replies;
    Bytes first = payload({0x50, 0, 0, 0x50, 1, 1});
    handler.on_payload(first.data(), first.size(), 0.0, &replies);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], payload({0x50, 1, 1}));
    Bytes skipped = payload({0x50, 3, 1});
    handler.on_payload(skipped.data(), skipped.size(), 0.0, &replies);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], payload({0x50, 3, 0})) << "counter 2 never came";
    EXPECT_EQ(handler.messages(), 3u);
    EXPECT_EQ(handler.out_of_order(), 1u);
}

TEST(SimOptions, ParsesFaultInjection)
{
    std::vector<std::string> words = {"mcu-sim", "--handler", "sequence", "--drop-in", "20", "--corrupt-in",
                                      "20:10", "--dup-in", "7", "--reply-delay-ms", "30", "--stale-ack", "3"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    SimOptions options;
    std::string error;
    ASSERT_TRUE(parse_sim_options(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
    EXPECT_EQ(options.handler, "sequence");
    EXPECT_EQ(options.faults.drop.every, 20u);
    EXPECT_EQ(options.faults.drop.first, 20u);
    EXPECT_EQ(options.faults.corrupt.first, 10u);
    EXPECT_EQ(options.faults.duplicate.every, 7u);
    EXPECT_DOUBLE_EQ(options.faults.reply_delay, 0.03);
    EXPECT_EQ(options.faults.stale_ack_blocks, 3);
    EXPECT_EQ(SimOptions().faults.stale_ack_blocks, 0) << "no stale acknowledgement unless asked";
    for (const char* bad : {"0", "x", "5:0", "5:", ":5", "-3"}) {
        FaultEvery fault;
        EXPECT_FALSE(parse_fault_every(bad, &fault)) << bad;
    }
}

}  // namespace
