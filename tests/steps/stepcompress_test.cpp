/*
 * Feeds step times into a single stepcompress and checks the messages it queues, the positions it
 * records and the errors it returns. Tests that queue steps go through Compressor: steps are
 * appended, flush_all() yields decoded messages, and then either the raw values are compared or
 * StepReplay rebuilds step clocks and directions from them. The window and command checks are also
 * called directly on small arrays of clocks. The last test compares the replay with a simple model
 * over random input.
 */
#include "steps/step_command_search.h"
#include "steps/stepcompress.h"
#include "tests/steps/step_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

constexpr double TICK_FREQ = 1e6;  // 1 tick = 1 us, so times read as ticks

// One compressor with its clock set through a sync group (no link).
struct Compressor {
    // The 3 comes back as the second value of each decoded message.
    stepcompress* sc = stepcompress_alloc(3);
    stepcompress_sync* group;

    // The clock must be set before the first step, because appended print times become ticks
    // through this offset and frequency: tick 1000 goes in as 0.001 s and comes out as clock 1000.
    explicit Compressor(uint32_t max_error = 25, int invert = 0)
    {
        stepcompress_configure(sc, max_error, invert, STEP_MSGID, DIR_MSGID);
        group = stepcompress_sync_alloc(nullptr, &sc, 1, 1000);
        stepcompress_sync_set_time(group, 0.0, TICK_FREQ);
    }
    // The group was built on a pointer to the compressor, so it is released first.
    ~Compressor()
    {
        stepcompress_sync_free(group);
        stepcompress_free(sc);
    }
    // A step at `tick` (print time tick / TICK_FREQ).
    int step(int dir, double tick) { return stepcompress_append(sc, dir, 0.0, tick / TICK_FREQ); }
    // The newest step is held back in case a reversal cancels it, so it has to be committed before
    // the flush, or it would be absent from the messages. Taking the messages empties the queue,
    // so a second call returns only what was queued since.
    std::vector<DecodedMessage> flush_all()
    {
        EXPECT_EQ(stepcompress_commit(sc), 0);
        EXPECT_EQ(stepcompress_flush(sc, UINT64_MAX), 0);
        return take_messages(stepcompress_messages(sc));
    }
};

TEST(StepCompress, EvenlySpacedStepsBecomeOneCommand)
{
    Compressor c;
    for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(c.step(1, 1000.0 * i), 0);
    std::vector<DecodedMessage> m = c.flush_all();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].values, (std::vector<int32_t>{DIR_MSGID, 3, 1}));
    // Interval 1000, count 100 and add 0 describe clocks 1000, 2000 up to 100000.
    EXPECT_EQ(m[1].values, (std::vector<int32_t>{STEP_MSGID, 3, 1000, 100, 0}));
    // No step precedes this command, so it may start from clock 0.
    EXPECT_EQ(m[1].earliest_clock, 0u);
    EXPECT_EQ(stepcompress_position_at_clock(c.sc, UINT64_MAX), 100);
}

TEST(StepCompress, AReversalWithinTheWindowCancelsBothSteps)
{
    struct Case {
        double gap_ticks;
        size_t steps;
        size_t direction_commands;
    };
    // The window is 0.75 ms, or 750 ticks here. A gap of 500 drops both steps and leaves no
    // direction command behind; a gap of 1000 keeps both, each with its own direction.
    for (Case k : {Case{500, 0, 0}, Case{1000, 2, 2}}) {
        Compressor c;
        ASSERT_EQ(c.step(1, 10000), 0);
        ASSERT_EQ(c.step(0, 10000 + k.gap_ticks), 0);
        std::vector<DecodedMessage> m = c.flush_all();
        StepReplay replay;
        replay.run(m);
        size_t dirs = static_cast<size_t>(std::count_if(
            m.begin(), m.end(), [](const DecodedMessage& d) { return d.values[0] == DIR_MSGID; }));
        EXPECT_EQ(replay.steps.size(), k.steps) << k.gap_ticks;
        EXPECT_EQ(dirs, k.direction_commands) << k.gap_ticks;
        if (k.steps == 2) {
            EXPECT_EQ(m[0].values[0], DIR_MSGID);
            EXPECT_EQ(m[1].values[0], STEP_MSGID);
            EXPECT_EQ(m[2].values[0], DIR_MSGID);
            EXPECT_EQ(replay.steps[0].dir, 1);
            EXPECT_EQ(replay.steps[1].dir, 0);
            EXPECT_EQ(stepcompress_position_at_clock(c.sc, UINT64_MAX), 0);
        }
    }
}

TEST(StepCompress, TheFirstStepAfterAllocationOrResetSendsItsDirection)
{
    for (int invert : {0, 1}) {
        Compressor c(25, invert);
        ASSERT_EQ(c.step(0, 1000), 0);
        std::vector<DecodedMessage> m = c.flush_all();
        ASSERT_EQ(m.size(), 2u);
        // Logical direction 0 goes out as 0 plain and as 1 inverted, which is the value of invert
        // itself.
        EXPECT_EQ(m[0].values, (std::vector<int32_t>{DIR_MSGID, 3, invert}));
        ASSERT_EQ(stepcompress_reset(c.sc, 0), 0);
        // The direction is the same as before the reset, so a second direction command shows that
        // the reset forgot what was last sent.
        ASSERT_EQ(c.step(0, 1000), 0);
        m = c.flush_all();
        ASSERT_EQ(m.size(), 2u) << "direction again after the reset";
        EXPECT_EQ(m[0].values[0], DIR_MSGID);
        EXPECT_EQ(m[0].earliest_clock, 0u) << "a direction takes no move slot";
    }
}

TEST(StepCompress, AFarStepGoesAloneWithItsOwnClockRequired)
{
    Compressor c;
    ASSERT_EQ(c.step(1, 1000), 0);
    // The interval from the step at 1000 is 0x30000005 ticks, far enough for the step to be sent
    // by itself with its own clock as the required one.
    const double far = 1000.0 + 0x30000000 + 5;
    ASSERT_EQ(c.step(1, far), 0);
    std::vector<DecodedMessage> m = c.flush_all();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1].values, (std::vector<int32_t>{STEP_MSGID, 3, 1000, 1, 0}));
    EXPECT_EQ(m[2].values, (std::vector<int32_t>{STEP_MSGID, 3, 0x30000000 + 5, 1, 0}));
    EXPECT_EQ(m[2].earliest_clock, 1000u);
    EXPECT_EQ(m[2].required_clock, static_cast<uint64_t>(far));
}

TEST(StepCompress, StepsMayBeEarlyByHalfTheirIntervalOrTheMaximumError)
{
    struct Case {
        uint32_t spacing;
        int64_t early;
    };
    for (Case k : {Case{10, 5}, Case{1000, 25}, Case{51, 25}, Case{49, 24}}) {
        // The second entry is the one tested, so its interval runs from the entry before it and
        // not from clock 0. With spacing 10 the window is 15 to 20, early by 10 / 2; measured from
        // 0 it would be early by 10. Odd spacings round down, so 49 gives 24, while 1000 is capped
        // at 25.
        uint32_t waiting[2] = {k.spacing, 2 * k.spacing};
        step_window w = step_window_at(waiting, 2, 0, 25);
        EXPECT_EQ(w.hi, 2 * k.spacing);
        EXPECT_EQ(w.hi - w.lo, k.early) << k.spacing;
    }
}

TEST(StepCompress, AStepBeforeTheLastStepIsAnErrorNotAWrappedClock)
{
    Compressor c;
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(c.step(1, 1000.0 * i), 0);
    // Leaves 10000 as the last step clock, which the following appends are measured against.
    c.flush_all();
    EXPECT_EQ(c.step(1, 5000), STEPCOMPRESS_STEP_BEFORE_LAST);
    EXPECT_NE(std::string(stepcompress_last_error(c.sc)).find("not after the last step clock 10000"),
              std::string::npos)
        << stepcompress_last_error(c.sc);
    // This append succeeds right after a refused one, so the earlier error does not block later
    // steps.
    EXPECT_EQ(c.step(1, 10000.2), 0) << "within half a tick it rounds to the last step clock";
    EXPECT_EQ(stepcompress_append(c.sc, 1, 0.0, std::nan("")), STEPCOMPRESS_STEP_BEFORE_LAST);
    EXPECT_EQ(stepcompress_append(c.sc, 1, std::nan(""), 0.0), 0) << "a piece start that is no number is ignored";
}

TEST(StepCompress, ChecksRefuseInvalidCommandsWithTheirTexts)
{
    uint32_t waiting[3] = {100, 200, 300};
    char text[192];
    struct Case {
        step_command command;
        int status;
        const char* prefix;
    };
    // Commands are interval, count, add. The last one puts its first step at 100 and its second at
    // 100 + 105 = 205, past the waiting clock 200, and a step may be early but not late.
    const Case cases[] = {
        {{100, 3, 0}, 0, ""},
        {{100, 0, 0}, STEPCOMPRESS_INVALID_SEQUENCE, "stepcompress1 o=3 i=64 c=0 a=0: Invalid sequence"},
        {{0x80000000u, 1, 0}, STEPCOMPRESS_INVALID_SEQUENCE, "stepcompress1"},
        {{100, 3, 5}, STEPCOMPRESS_POINT_OUT_OF_RANGE, "stepcompress2 o=3 i=64 c=3 a=5: Point 2: 205 not in 175:200"},
    };
    for (const Case& k : cases) {
        // The cases share this buffer, so it is cleared to keep one case from matching text left
        // by the case before.
        text[0] = 0;
        EXPECT_EQ(step_command_check(k.command, waiting, 0, 25, 3, text, sizeof(text)), k.status);
        EXPECT_EQ(std::string(text).rfind(k.prefix, 0), 0u) << text;
    }
    // Both steps in place, but the second interval no longer fits 31 bits.
    uint32_t wide[2] = {0x7FFFC000u, 0xFFFFFFFFu};
    // The second interval is 0x7FFFC000 + 0x7FFF = 0x80003FFF, and the steps land exactly on both
    // waiting clocks. With a maximum error of 0 the positions still pass, so only the interval can
    // be refused.
    EXPECT_EQ(step_command_check({0x7FFFC000u, 2, 0x7FFF}, wide, 0, 0, 3, text, sizeof(text)),
              STEPCOMPRESS_INTERVAL_OVERFLOW)
        << text;
}

TEST(StepCompress, PositionAtClockReadsTheHistory)
{
    Compressor c;
    EXPECT_EQ(stepcompress_position_at_clock(c.sc, 5), 0);
    ASSERT_EQ(stepcompress_set_position(c.sc, 50), 0);
    for (int i = 1; i <= 10; ++i)
        ASSERT_EQ(c.step(1, 100000.0 + 1000.0 * i), 0);
    c.flush_all();
    for (int i = 1; i <= 5; ++i)
        ASSERT_EQ(c.step(0, 200000.0 + 1000.0 * i), 0);
    c.flush_all();
    struct Case {
        uint64_t clock;
        int64_t position;
    };
    // A step counts from its own clock on: 101000 already reads 51. The ten forward steps end at
    // 60, and the step back at 202000 is the second one, hence 58.
    for (Case k : {Case{0, 50}, Case{101000, 51}, Case{101999, 51}, Case{105000, 55}, Case{150000, 60},
                   Case{202000, 58}, Case{10000000, 55}}) {
        EXPECT_EQ(stepcompress_position_at_clock(c.sc, k.clock), k.position) << k.clock;
    }
    // Each run is a first step alone and a command for the evenly spaced rest.
    step_history_entry out[8];
    // The first interval of each run is 101000 or 91000 ticks and the next is 1000, a drop that
    // the signed 16-bit add cannot express. That splits ten forward steps into 1 and 9, and five
    // back into 1 and 4.
    ASSERT_EQ(stepcompress_copy_history(c.sc, out, 8, 0, UINT64_MAX), 4);
    EXPECT_EQ(out[0].signed_count, -4) << "newest first";
    EXPECT_EQ(out[0].position_before, 59);
    EXPECT_EQ(out[3].signed_count, 1);
    EXPECT_EQ(out[3].position_before, 50);
    EXPECT_EQ(out[3].begin_clock, 101000u);
    // Only the two backward entries lie after clock 150000. The next two calls show that the
    // capacity argument limits how many entries are returned.
    EXPECT_EQ(stepcompress_copy_history(c.sc, out, 8, 150000, UINT64_MAX), 2);
    EXPECT_EQ(stepcompress_copy_history(c.sc, out, 1, 0, UINT64_MAX), 1);
    EXPECT_EQ(stepcompress_copy_history(c.sc, out, 0, 0, UINT64_MAX), 0);
}

TEST(StepCompress, AcceleratingStepsUseAdd)
{
    Compressor c;
    double t = 0;
    double v = 1000;  // steps per second, accelerating
    // Intervals shrink from 1000 ticks to about 980 and on towards 333, so commands with add 0
    // would each cover few steps. The bound of 20 commands for 200 steps needs a changing
    // interval.
    for (int i = 0; i < 200; ++i) {
        double dt = 1.0 / v;
        t += dt;
        v += 20000 * dt;
        ASSERT_EQ(stepcompress_append(c.sc, 1, 0.1, t), 0);
    }
    std::vector<DecodedMessage> m = c.flush_all();
    StepReplay replay;
    replay.clock = 0;
    replay.run(m);
    EXPECT_EQ(replay.steps.size(), 200u);
    EXPECT_LT(replay.commands, 20u);
    EXPECT_TRUE(std::any_of(m.begin(), m.end(),
                            [](const DecodedMessage& d) { return d.values[0] == STEP_MSGID && d.values[4] != 0; }));
}

// For random monotone step times with reversals, what the MCU makes of the
// commands puts every step no later than its clock, no earlier than its
// allowed error, in its direction, and drops exactly the reversals that the
// 0.75 ms window cancels.
TEST(StepCompress, DecodedCommandsPutEveryStepInItsWindow)
{
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        const uint32_t max_error = std::uniform_int_distribution<uint32_t>(0, 100)(rng);
        // Inversion stays off, so the directions replayed from the wire can be compared directly
        // with the logical ones.
        Compressor c(max_error);
        std::vector<DecodedStep> expected;  // clock and logical direction
        std::uniform_real_distribution<double> gap_pick(0, 1);
        double tick = 1000;
        int dir = 1;
        std::vector<DecodedStep> held;  // the model's pending step
        // Mirrors the compressor's one-step delay: a step becomes expected only when the next one
        // arrives without cancelling it. Held forward at 1000 and back at 1400 both vanish, and
        // the next step starts with nothing held; back at 1750 is exactly 750 later and keeps
        // both.
        auto model = [&](uint64_t clock, int d) {
            if (held.empty()) {
                held.push_back({clock, d});
                return;
            }
            if (d != held[0].dir && static_cast<int64_t>(clock - held[0].clock) < 750) {
                held.clear();
                return;
            }
            expected.push_back(held[0]);
            held[0] = {clock, d};
        };
        for (int i = 0; i < 3000; ++i) {
            double p = gap_pick(rng);
            // Gives gaps of 20 to 140, 2100 to 3150 or 28500 to 30000 ticks, so reversals fall on
            // both sides of the 750 tick window.
            double gap = p < 0.6 ? 20 + p * 200 : (p < 0.95 ? 300 + p * 3000 : 30000 * p);
            tick += gap;
            if (gap_pick(rng) < 0.03)
                dir ^= 1;
            ASSERT_EQ(c.step(dir, tick), 0);
            // Adding 0.5 before truncating rounds to the nearest tick, as the compressor does.
            model(static_cast<uint64_t>(tick + 0.5), dir);
            if (i % 500 == 499) {
                // Flushes without a commit, so the held step can still be cancelled by the next
                // one. At least 500 gaps of 20 ticks have passed, so the subtraction cannot go
                // below zero.
                ASSERT_EQ(stepcompress_flush(c.sc, static_cast<uint64_t>(tick) - 5000), 0);
            }
        }
        if (!held.empty())
            expected.push_back(held[0]);
        std::vector<DecodedMessage> m = c.flush_all();
        StepReplay replay;
        replay.run(m);
        ASSERT_EQ(replay.steps.size(), expected.size()) << "round " << round;
        uint64_t previous = 0;  // where the MCU put the step before
        for (size_t i = 0; i < expected.size(); ++i) {
            // Measured from where the replay put the previous step, not from its ideal clock. If a
            // step due at 1000 was placed at 990, one due at 1040 has an interval of 50 and may be
            // 25 early, or less if max_error is smaller.
            uint64_t interval = expected[i].clock - previous;
            uint64_t allowed = std::min<uint64_t>(interval / 2, max_error);
            ASSERT_LE(replay.steps[i].clock, expected[i].clock) << "step " << i << " late, round " << round;
            ASSERT_GE(replay.steps[i].clock + allowed, expected[i].clock) << "step " << i << " early, round " << round;
            ASSERT_EQ(replay.steps[i].dir, expected[i].dir) << "step " << i;
            previous = replay.steps[i].clock;
        }
        // Cancelled pairs add one and take one away, so summing the surviving steps must still
        // give the compressor's final position.
        int64_t position = 0;
        for (const DecodedStep& s : expected)
            position += s.dir ? 1 : -1;
        EXPECT_EQ(stepcompress_position_at_clock(c.sc, UINT64_MAX), position);
    }
}

}  // namespace
