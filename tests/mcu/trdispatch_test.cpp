// Trigger dispatch across MCUs: deadlines pushed forward to what the other
// MCUs confirmed, one trigger message to every MCU on the first trigger, and
// reports that change nothing. Each MCU is a link queue with a scripted peer.
#include "mcu/link/trdispatch.h"

#include "mcu/link/linkmsg.h"
#include "tests/mcu/link_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr uint32_t TIMEOUT_ID = 10, TRIGGER_ID = 57, STATE_ID = 77;

struct McuEnd {
    std::unique_ptr<ScriptedPeer> peer = std::make_unique<ScriptedPeer>();
    trdispatch_entry* entry = nullptr;
};

class TrdispatchTest : public ::testing::Test {
protected:
    ~TrdispatchTest() override
    {
        trdispatch_free(dispatcher);
        mcus.clear();
    }

    // An MCU whose clock counts `freq` ticks a second from host time 0.
    McuEnd& add(uint32_t oid, double freq)
    {
        mcus.push_back(McuEnd());
        McuEnd& mcu = mcus.back();
        linkqueue_set_clock_est(mcu.peer->queue(), freq, 0.0, 0, 0);
        mcu.entry = trdispatch_add_mcu(dispatcher, mcu.peer->queue(), mcu.peer->sender(), oid, TIMEOUT_ID,
                                       TRIGGER_ID, STATE_ID);
        return mcu;
    }

    // A state report arriving from an MCU.
    void report(McuEnd& mcu, uint32_t oid, uint32_t armed, uint32_t clock, int count = 5)
    {
        uint32_t values[5] = {STATE_ID, oid, armed, 0, clock};
        linkmsg* encoded = linkmsg_encode(values, count);
        Bytes payload(encoded->data, encoded->data + encoded->len);
        linkmsg_free(encoded);
        Bytes block = framed_block(payload, 1);
        trdispatch_on_state(&mcu.entry->reader, block.data(), static_cast<int>(block.size()));
    }

    // The three-integer messages the MCU's link sent since the last call.
    std::vector<std::vector<uint32_t>> sent(McuEnd& mcu)
    {
        mcu.peer->transmit(100.0);  // late enough for every deadline queued
        std::vector<std::vector<uint32_t>> messages;
        for (const Bytes& block : mcu.peer->blocks()) {
            std::vector<uint32_t> values(3);
            EXPECT_EQ(linkmsg_decode_params(values.data(), 3, block.data(), block.size()), 0);
            messages.push_back(values);
        }
        return messages;
    }

    trdispatch* dispatcher = trdispatch_alloc();
    std::vector<McuEnd> mcus;
};

using Messages = std::vector<std::vector<uint32_t>>;

}  // namespace

TEST_F(TrdispatchTest, OneMcuMovesItsDeadlineToItsOwnReportPlusTheTimeoutWhenThatIsWorthAMessage)
{
    mcus.reserve(1);
    McuEnd& mcu = add(4, 1e6);
    trdispatch_set_mcu_times(mcu.entry, 0, 250000, 250000, 80000);
    trdispatch_begin(dispatcher, 3);
    struct Case {
        uint32_t clock;
        Messages expected;
    };
    const Case cases[] = {
        {100000, Messages{{TIMEOUT_ID, 4, 350000}}},  // 100000 past the last deadline
        {150000, Messages{}},                         // 50000: less than the minimum advance
        {200000, Messages{{TIMEOUT_ID, 4, 450000}}},
    };
    for (const Case& c : cases) {
        report(mcu, 4, 1, c.clock);
        EXPECT_EQ(sent(mcu), c.expected) << c.clock;
    }
    trdispatch_end(dispatcher);
}

TEST_F(TrdispatchTest, EachOfTwoMcusRunsOnUpToWhatTheOtherConfirmed)
{
    mcus.reserve(2);
    McuEnd& a = add(1, 1e6);
    McuEnd& b = add(2, 2e6);
    // A last confirmed host time 1.0 s, B 1.25 s.
    trdispatch_set_mcu_times(a.entry, 1000000, 0, 250000, 0);
    trdispatch_set_mcu_times(b.entry, 2500000, 0, 500000, 0);
    trdispatch_begin(dispatcher, 3);
    report(a, 1, 1, 1000000);
    // A's deadline from 1.25 s (B's confirmation), B's from 1.0 s (A's).
    EXPECT_EQ(sent(a), (Messages{{TIMEOUT_ID, 1, 1250000 + 250000}}));
    EXPECT_EQ(sent(b), (Messages{{TIMEOUT_ID, 2, 2000000 + 500000}}));
    trdispatch_end(dispatcher);
}

TEST_F(TrdispatchTest, ATriggerFromAnyMcuSendsOneTriggerToEveryMcuWithTheReasonOfTheFirstStart)
{
    mcus.reserve(2);
    McuEnd& a = add(1, 1e6);
    McuEnd& b = add(2, 1e6);
    trdispatch_set_mcu_times(a.entry, 0, 1u << 30, 250000, 80000);
    trdispatch_set_mcu_times(b.entry, 0, 1u << 30, 250000, 80000);
    trdispatch_begin(dispatcher, 7);
    trdispatch_begin(dispatcher, 9);  // ignored while dispatching
    report(b, 2, 0, 5000);
    EXPECT_EQ(sent(a), (Messages{{TRIGGER_ID, 1, 7}}));
    EXPECT_EQ(sent(b), (Messages{{TRIGGER_ID, 2, 7}}));
    // Later reports change nothing until the next start.
    report(a, 1, 0, 6000);
    report(a, 1, 1, 900000);
    EXPECT_EQ(sent(a), Messages{});
    EXPECT_EQ(sent(b), Messages{});
    trdispatch_end(dispatcher);
}

TEST_F(TrdispatchTest, ReportsOfAnotherObjectOrOfAnotherShapeAreIgnored)
{
    mcus.reserve(1);
    McuEnd& mcu = add(4, 1e6);
    trdispatch_set_mcu_times(mcu.entry, 0, 0, 250000, 0);
    trdispatch_begin(dispatcher, 3);
    report(mcu, 5, 0, 1000);     // another object id
    report(mcu, 4, 0, 1000, 4);  // four integers
    EXPECT_EQ(sent(mcu), Messages{});
    trdispatch_end(dispatcher);
    trdispatch_end(dispatcher);  // a stop while stopped does nothing
}
