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
    for (uint64_t sequence = 1; sequence <= 6; ++sequence)
        feed(block({static_cast<uint8_t>(sequence)}, sequence));
    // 1 taken twice (the copy is out of sequence), 2 and 5 corrupted (which
    // wins over taking 5 twice), 3 and 6 dropped, 4 out of sequence behind the lost 2.
    const BlockProtocol::Counts& counts = protocol_->counts();
    EXPECT_EQ(counts.received, 6u);
    EXPECT_EQ(counts.dropped, 2u);     // blocks 3 and 6
    EXPECT_EQ(counts.corrupted, 2u);   // blocks 2 and 5
    EXPECT_EQ(counts.duplicated, 1u);  // block 1
    EXPECT_EQ(handler_.payloads, (std::vector<Bytes>{{0x01}}));
    EXPECT_EQ(answers(), (Answers{{2, 0}, {2, 0}, {2, 0}}));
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
                                      "20:10", "--dup-in", "7", "--reply-delay-ms", "30"};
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
    for (const char* bad : {"0", "x", "5:0", "5:", ":5", "-3"}) {
        FaultEvery fault;
        EXPECT_FALSE(parse_fault_every(bad, &fault)) << bad;
    }
}

}  // namespace
