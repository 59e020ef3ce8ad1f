#include "steps/stepcompress.h"
#include "tests/steps/step_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

constexpr double FREQ = 1e6;

struct Group {
    std::vector<stepcompress*> compressors;
    stepcompress_sync* sync;

    Group(int count, int slots)
    {
        for (int i = 0; i < count; ++i) {
            compressors.push_back(stepcompress_alloc(static_cast<uint32_t>(i)));
            stepcompress_configure(compressors.back(), 10, 0, STEP_MSGID, DIR_MSGID);
        }
        sync = stepcompress_sync_alloc(nullptr, compressors.data(), count, slots);
        stepcompress_sync_set_time(sync, 0.0, FREQ);
    }
    ~Group()
    {
        stepcompress_sync_free(sync);
        for (stepcompress* sc : compressors)
            stepcompress_free(sc);
    }
    std::vector<DecodedMessage> collect(uint64_t move_clock)
    {
        list_head batch;
        list_init(&batch);
        EXPECT_EQ(stepcompress_sync_collect(sync, move_clock, &batch), 0);
        return take_messages(&batch);
    }
};

TEST(StepCompressSync, StopsAtTheFirstSlotMessageBeyondTheFlushClock)
{
    Group g(2, 100);
    // Stepper 0: steps from 1000 on; stepper 1: one far-off step at 50000.
    for (int i = 1; i <= 3; ++i)
        ASSERT_EQ(stepcompress_append(g.compressors[0], 1, 0.0, 1000.0 * i / FREQ), 0);
    ASSERT_EQ(stepcompress_append(g.compressors[1], 0, 0.0, 50000.0 / FREQ), 0);
    std::vector<DecodedMessage> m = g.collect(10000);
    // Stepper 0 goes; stepper 1's step stays pending beyond the flush clock.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].values, (std::vector<int32_t>{DIR_MSGID, 0, 1}));
    EXPECT_EQ(m[1].values, (std::vector<int32_t>{STEP_MSGID, 0, 1000, 3, 0}));
    m = g.collect(60000);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].values, (std::vector<int32_t>{DIR_MSGID, 1, 0}));
    EXPECT_EQ(m[1].values, (std::vector<int32_t>{STEP_MSGID, 1, 50000, 1, 0}));

    // A reversal after the step at 50000: its direction command (required
    // clock 50000, no slot) heads the order and goes even with a flush clock
    // before it; the step command behind it waits.
    ASSERT_EQ(stepcompress_append(g.compressors[1], 1, 0.0, 70000.0 / FREQ), 0);
    ASSERT_EQ(stepcompress_append(g.compressors[1], 1, 0.0, 80000.0 / FREQ), 0);
    ASSERT_EQ(stepcompress_commit(g.compressors[1]), 0);
    ASSERT_EQ(stepcompress_flush(g.compressors[1], UINT64_MAX), 0);
    m = g.collect(40000);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].values, (std::vector<int32_t>{DIR_MSGID, 1, 1}));
    EXPECT_EQ(m[0].required_clock, 50000u);
    m = g.collect(90000);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].values[0], STEP_MSGID);
    EXPECT_EQ(m[0].required_clock, 50000u);
}

// Random steps on several steppers, flushed in slices: every batch comes in
// required-clock order, each stepper's messages keep their order, and no step
// command is released before one of the MCU's move slots is free.
TEST(StepCompressSync, EmitsInRequiredClockOrderWithinTheMoveSlots)
{
    std::mt19937 rng(11);
    for (int slots : {1, 3, 16}) {
        Group g(4, slots);
        std::vector<double> tick(4, 1000);
        std::vector<DecodedMessage> all;
        std::vector<uint64_t> original_min;  // a step command's own minimum clock
        for (uint64_t flush = 20000; flush <= 400000; flush += 20000) {
            for (int s = 0; s < 4; ++s) {
                while (tick[s] < static_cast<double>(flush) + 30000) {
                    tick[s] += std::uniform_real_distribution<double>(50, s == 3 ? 5000 : 800)(rng);
                    int dir = std::uniform_int_distribution<int>(0, 40)(rng) == 0 ? 0 : 1;
                    ASSERT_EQ(stepcompress_append(g.compressors[static_cast<size_t>(s)], dir, 0.0, tick[s] / FREQ),
                              0);
                }
            }
            // What each message will carry as its minimum clock is its
            // required clock (no far steps here); remember before collect rewrites it.
            std::vector<DecodedMessage> batch = g.collect(flush);
            for (size_t i = 1; i < batch.size(); ++i)
                ASSERT_LE(batch[i - 1].required_clock, batch[i].required_clock) << "batch at " << flush;
            for (const DecodedMessage& d : batch) {
                ASSERT_LE(d.values[0] == STEP_MSGID ? d.required_clock : 0, flush);
                all.push_back(d);
                original_min.push_back(d.values[0] == STEP_MSGID ? d.required_clock : 0);
            }
        }
        // At the clock a step command may go out, fewer than `slots` earlier
        // step commands may still be waiting to start.
        size_t checked = 0;
        for (size_t j = 0; j < all.size(); ++j) {
            if (all[j].values[0] != STEP_MSGID)
                continue;
            int waiting = 0;
            for (size_t i = 0; i < j; ++i)
                if (all[i].values[0] == STEP_MSGID && original_min[i] > all[j].earliest_clock)
                    ++waiting;
            ASSERT_LT(waiting, slots) << "message " << j;
            ++checked;
        }
        EXPECT_GT(checked, 100u);
    }
}

TEST(StepCompressSync, SetTimeReachesEveryCompressorAndAFailureNamesItsCause)
{
    Group g(2, 10);
    stepcompress_sync_set_time(g.sync, 2.0, FREQ);
    double offset = 0, freq = 0;
    stepcompress_sync_get_time(g.sync, &offset, &freq);
    EXPECT_EQ(offset, 2.0);
    EXPECT_EQ(freq, FREQ);
    EXPECT_EQ(stepcompress_sync_queue_count(g.sync), 2);
    EXPECT_EQ(stepcompress_sync_move_count(g.sync), 10);
    // A step at print time 2.001 is 1000 ticks after clock 0.
    ASSERT_EQ(stepcompress_append(g.compressors[1], 1, 2.0, 0.001), 0);
    // Out of order: the second step before the first cannot be compressed.
    ASSERT_EQ(stepcompress_append(g.compressors[1], 1, 2.0, 0.0009), 0);
    list_head batch;
    list_init(&batch);
    EXPECT_NE(stepcompress_sync_collect(g.sync, 5000, &batch), 0);
    EXPECT_EQ(std::string(stepcompress_sync_last_error(g.sync)).rfind("stepcompress", 0), 0u)
        << stepcompress_sync_last_error(g.sync);
    linkmsg_free_list(&batch);
}

}  // namespace
