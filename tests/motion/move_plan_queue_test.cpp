/*
 * Pushes moves into a look-ahead queue and checks the speed profiles that come out when a planning
 * pass releases them to a recorder. Corner limits are already set while moves are queued, so a
 * test that needs a particular deviation sets it on the recorder before the first push. A full
 * pass empties the queue, while a lazy pass keeps back the newest moves, whose speeds may still
 * depend on what follows. A table compares exact profiles, single tests cover clearing, the
 * release countdown and calls made during the hand-over, and random streams check rules that hold
 * for every profile.
 */
#include "motion/move_plan_queue.h"
#include "tests/motion/planned_move_recorder.h"
#include "tests/support/case_name.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double SQRT2_MINUS_1 = 0.41421356237309515;
// Velocity in mm/s, then the acceleration and the lower acceleration for smoothed peaks, both in
// mm/s^2. The third value is why a lone 10 mm move peaks at sqrt(500 * 10), about 70.7, and not at
// sqrt(1000 * 10) = 100.
const MoveLimits PLAN_LIMITS{100.0, 1000.0, 500.0};
// Junction deviation that allows 5 mm/s through a right-angle corner: 25 * 0.41421 / 1000, about
// 0.01036 mm. The divisor has to match the acceleration in PLAN_LIMITS, so the two change
// together.
const double DEVIATION = 5.0 * 5.0 * SQRT2_MINUS_1 / 1000.0;

struct Step {
    Move::Coord target;
    double speed;
};

// What a released move must look like (speeds mm/s, distances mm).
struct Profile {
    double start, cruise, end;
    double accel_distance, cruise_distance, decel_distance;
};

// The start of each step is the end of the one before, so only targets are listed. A row whose
// corners are fewer than its moves would leave the last ones unchecked; released may be shorter,
// and the difference must still be queued after the pass.
struct PlanCase {
    const char* name;
    std::vector<Step> moves;          // from (0, 0, 0, 0)
    std::vector<double> corners;      // max_start_speed_sq of each move once queued
    bool lazy;                        // the pass after queuing
    std::vector<Profile> released;    // by that pass, oldest first
    const char* describe_end;         // of the newest move, "" for no check
};

// GoogleTest finds this overload through the namespace of PlanCase and prints the row's name where
// it would otherwise dump the object's bytes.
void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

// A lone move of length L peaks at half of what accel_to_decel reaches over
// it (500 L mm^2/s^2) and spends L/4 accelerating, L/2 cruising, L/4 braking.
const double LONE_PEAK = std::sqrt(5000.0);
// About 3.905 mm, which gives a peak of sqrt(500 * 3.905), about 44.2 mm/s. Like LONE_PEAK it has
// to be defined before PLAN_CASES, because the table reads both while it is being initialised.
const double TILTED = std::sqrt(1.5 * 1.5 + 2 * 2 + 3 * 3);  // length of the move to (1.5, 2, 3)

// Corners are squared speeds. In the accelerating row each 1 mm move adds 2 * 1000 * 1 = 2000,
// hence 0, 2000, 4000. In the collinear row reaching 100 mm/s takes 10000 / (2 * 1000) = 5 mm, so
// the first move accelerates over half its length and the second brakes over its last half.
const PlanCase PLAN_CASES[] = {
    {"two collinear moves",
     {{{10, 0, 0, 0}, 100}, {{20, 0, 0, 0}, 100}},
     {0, 10000},
     false,
     {{0, 100, 100, 5, 5, 0}, {100, 100, 0, 0, 5, 5}},
     ""},
    {"a reversal stops in between",
     {{{10, 0, 0, 0}, 100}, {{0, 0, 0, 0}, 100}},
     {0, 0},
     false,
     {{0, LONE_PEAK, 0, 2.5, 5, 2.5}, {0, LONE_PEAK, 0, 2.5, 5, 2.5}},
     ""},
    {"an extrude-only move breaks the corners on both sides",
     {{{10, 0, 0, 0}, 100}, {{10, 0, 0, 5}, 150}, {{20, 0, 0, 5}, 100}},
     {0, 0, 0},
     false,
     {{0, LONE_PEAK, 0, 2.5, 5, 2.5},
      {0, 50, 0, 1.25e-5, 5 - 2.5e-5, 1.25e-5},
      {0, LONE_PEAK, 0, 2.5, 5, 2.5}},
     ""},
    {"a single move starts and ends at standstill",
     {{{10, 0, 0, 0}, 100}},
     {0},
     false,
     {{0, LONE_PEAK, 0, 2.5, 5, 2.5}},
     ""},
    {"a lazy pass over moves that only accelerate releases nothing",
     {{{1, 0, 0, 0}, 100}, {{2, 0, 0, 0}, 100}, {{3, 0, 0, 0}, 100}},
     {0, 2000, 4000},
     true,
     {},
     ""},
    {"a lazy pass releases what lies before the newest peak",
     {{{10, 0, 0, 0}, 100}, {{0, 0, 0, 0}, 100}, {{10, 0, 0, 0}, 100}},
     {0, 0, 0},
     true,
     {{0, LONE_PEAK, 0, 2.5, 5, 2.5}},
     ""},
    {"describe_end names the end position",
     {{{1.5, 2, 3, 0}, 100}},
     {0},
     false,
     {{0, std::sqrt(500 * TILTED), 0, TILTED / 4, TILTED / 2, TILTED / 4}},
     "Move out of range: 1.5 2 3 0"},
};

class PlanCases : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanCases, ProfilesOfTheReleasedMoves)
{
    const PlanCase& c = GetParam();
    PlannedMoveRecorder recorder;
    recorder.deviation = DEVIATION;
    MovePlanQueue queue(recorder);
    Move::Coord position{0, 0, 0, 0};
    for (const Step& step : c.moves) {
        queue.push_move(Move(PLAN_LIMITS, position, step.target, step.speed));
        // Read back from the queue because a Move may adjust its end position, and the next move
        // has to start exactly there.
        position = queue.last_move()->end_position;
    }
    // The rows must stay short enough in time not to run out the release countdown, or push_move
    // would start a lazy pass of its own before the corners are read.
    ASSERT_EQ(recorder.passes, 0u) << "queuing alone released moves";
    ASSERT_EQ(queue.size(), c.moves.size());
    for (size_t i = 0; i < c.corners.size(); ++i)
        EXPECT_NEAR(queue.at(i).max_start_speed_sq, c.corners[i], 1e-6) << "corner of move " << i;
    // An empty text means the row makes no claim about the description.
    if (c.describe_end[0] != '\0') {
        EXPECT_EQ(queue.last_move()->describe_end("Move out of range"), c.describe_end);
    }

    queue.plan_and_release(c.lazy);

    // Fatal on a mismatch, since the loop below indexes both lists by the expected count.
    ASSERT_EQ(recorder.released.size(), c.released.size());
    EXPECT_EQ(queue.size(), c.moves.size() - c.released.size());
    for (size_t i = 0; i < c.released.size(); ++i) {
        const Move& move = recorder.released[i];
        const Profile& want = c.released[i];
        EXPECT_NEAR(move.start_speed, want.start, 1e-9) << "move " << i;
        EXPECT_NEAR(move.cruise_speed, want.cruise, 1e-9) << "move " << i;
        EXPECT_NEAR(move.end_speed, want.end, 1e-9) << "move " << i;
        EXPECT_NEAR(move.accel_distance, want.accel_distance, 1e-9) << "move " << i;
        EXPECT_NEAR(move.cruise_distance, want.cruise_distance, 1e-9) << "move " << i;
        EXPECT_NEAR(move.decel_distance, want.decel_distance, 1e-9) << "move " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(LookAhead, PlanCases, ::testing::ValuesIn(PLAN_CASES), case_name<PlanCase>);

TEST(MovePlanQueue, TheStraightCornerOfTheExampleIsLimitedByTheCruiseSpeed)
{
    PlannedMoveRecorder recorder;
    recorder.deviation = DEVIATION;
    MovePlanQueue queue(recorder);
    queue.push_move(Move(PLAN_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 0}, 100));
    queue.push_move(Move(PLAN_LIMITS, {10, 0, 0, 0}, {20, 0, 0, 0}, 100));
    // Two limits compete here: accelerating over the first 10 mm would allow 2 * 1000 * 10 =
    // 20000, but the cruise speed allows only 100 * 100 = 10000. The smoothed limit on the next
    // line reaches the same number by itself, 2 * 500 * 10.
    EXPECT_DOUBLE_EQ(queue.last_move()->max_start_speed_sq, 10000.0);
    EXPECT_DOUBLE_EQ(queue.last_move()->max_smooth_start_sq, 10000.0);
}

TEST(MovePlanQueue, ClearDropsEverythingAndRestartsTheCountdown)
{
    PlannedMoveRecorder recorder;
    MovePlanQueue queue(recorder);
    queue.set_release_time(2.0);
    bool ran = false;
    queue.push_move(Move(PLAN_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 0}, 100));
    // The callback would set the flag if the dropped move were still completed, by clear() or by
    // the pass that follows it.
    queue.last_move()->end_callbacks.push_back([&](double, double) { ran = true; });
    queue.clear();
    EXPECT_EQ(queue.last_move(), nullptr);
    EXPECT_DOUBLE_EQ(queue.release_countdown(), MovePlanQueue::DEFAULT_RELEASE_TIME);
    queue.plan_and_release(false);
    EXPECT_TRUE(recorder.released.empty());
    EXPECT_FALSE(ran);
}

TEST(MovePlanQueue, TheCountdownRunsALazyPassWhenTheQueuedTimeExceedsIt)
{
    PlannedMoveRecorder recorder;
    MovePlanQueue queue(recorder);
    queue.set_release_time(0.25);
    // Reversing 10 mm moves at 100 mm/s: 0.1 s of minimum time each.
    Move::Coord position{0, 0, 0, 0};
    // The countdown goes 0.25, 0.15, 0.05 and then below zero at the fourth push, which triggers
    // the pass.
    for (int i = 0; i < 4; ++i) {
        Move::Coord target{i % 2 == 0 ? 10.0 : 0.0, 0, 0, 0};
        queue.push_move(Move(PLAN_LIMITS, position, target, 100));
        position = target;
        // The first move subtracts nothing; the countdown runs out at the fourth.
        EXPECT_EQ(recorder.passes, i < 3 ? 0u : 1u) << "after move " << i;
    }
    // The newest two of the four reversing moves stay queued, as in the table row where three
    // moves release one. The countdown then restarts from the default, not from the 0.25 set
    // above.
    EXPECT_EQ(recorder.released.size(), 2u);
    EXPECT_DOUBLE_EQ(queue.release_countdown(), MovePlanQueue::DEFAULT_RELEASE_TIME);
}

// A stop seen while the moves are handed over clears the queue and runs
// further passes from inside the pass; the outer pass must not touch the
// moves it already gave away.
TEST(MovePlanQueue, AConsumerThatClearsAndReplansInsideThePassIsHarmless)
{
    PlannedMoveRecorder recorder;
    MovePlanQueue queue(recorder);
    // Both kinds of pass run nested on the queue that was just cleared, while the outer pass is
    // still handing over its moves.
    recorder.on_emit = [&] {
        queue.clear();
        queue.plan_and_release(false);
        queue.plan_and_release(true);
    };
    Move::Coord position{0, 0, 0, 0};
    for (int i = 1; i <= 40; ++i) {
        Move::Coord target{i % 2 == 0 ? 0.0 : 5.0, static_cast<double>(i), 0, 0};
        queue.push_move(Move(PLAN_LIMITS, position, target, 100));
        position = target;
    }
    queue.plan_and_release(false);
    EXPECT_TRUE(queue.empty());
    // Without this the test could pass with no move ever handed over.
    EXPECT_FALSE(recorder.released.empty());
}

TEST(MovePlanQueue, AMoveQueuedWhileMovesAreHandedOverWaitsForTheNextPass)
{
    PlannedMoveRecorder recorder;
    MovePlanQueue queue(recorder);
    bool queued = false;
    recorder.on_emit = [&] {
        // The hook runs again in the second pass; without the flag it would queue yet another move
        // there.
        if (queued)
            return;
        queued = true;
        queue.push_move(Move(PLAN_LIMITS, {10, 0, 0, 0}, {10, 10, 0, 0}, 100));
        queue.plan_and_release(false);  // nested: releases nothing
    };
    queue.push_move(Move(PLAN_LIMITS, {0, 0, 0, 0}, {10, 0, 0, 0}, 100));
    queue.plan_and_release(false);
    ASSERT_EQ(recorder.released.size(), 1u);
    ASSERT_EQ(queue.size(), 1u);
    queue.plan_and_release(false);
    ASSERT_EQ(recorder.released.size(), 2u);
    // Index 1 is y, and only the move queued from the hook ends at y = 10.
    EXPECT_DOUBLE_EQ(recorder.released[1].end_position[1], 10.0);
}

// Random streams: lengths, directions, speeds, extrude-only moves mixed in,
// released lazily while queuing and fully at the end.
TEST(MovePlanQueue, RandomStreamsGiveConsistentProfiles)
{
    const MoveLimits limits{200.0, 3000.0, 1500.0};
    for (unsigned seed = 1; seed <= 60; ++seed) {
        // A fixed seed per stream makes a failure repeatable. Each draw depends on the ones
        // before, so adding or reordering a draw changes all later moves.
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        PlannedMoveRecorder recorder;
        recorder.deviation = 5.0 * 5.0 * SQRT2_MINUS_1 / limits.max_accel;
        MovePlanQueue queue(recorder);
        queue.set_release_time(2.0);
        Move::Coord position{0, 0, 0, 0};
        std::vector<Move::Coord> ends;
        for (int i = 0; i < 400; ++i) {
            Move::Coord target = position;
            if (unit(random) < 0.15) {
                target[3] += (unit(random) < 0.5 ? -1.0 : 1.0) * (0.05 + 5.0 * unit(random));
            } else {
                // Multiplying two draws favours short moves: lengths run from 0.02 to about 40 mm
                // with a mean near 10. The offset rules out a zero length.
                double length = 0.02 + 40.0 * unit(random) * unit(random);
                double angle = 2.0 * M_PI * unit(random);
                target[0] += length * std::cos(angle);
                target[1] += length * std::sin(angle);
                if (unit(random) < 0.1)
                    target[2] += 0.2 * unit(random);
                if (unit(random) < 0.6)
                    target[3] += 0.05 * length;
            }
            // Speeds reach 300 while the limit is 200, so part of the travel moves get capped.
            double speed = 1.0 + 299.0 * unit(random);
            Move move(limits, position, target, speed);
            if (!move.xyz_motion && unit(random) < 0.5)
                move.cap_speed(50.0, 800.0);  // as an extruder would
            queue.push_move(std::move(move));
            position = target;
            // The move was given away above, so its end is read from the queue. This relies on a
            // lazy pass inside push_move keeping the newest move.
            ends.push_back(queue.last_move()->end_position);
        }
        queue.plan_and_release(false);
        ASSERT_TRUE(queue.empty());
        const std::vector<Move>& moves = recorder.released;
        ASSERT_EQ(moves.size(), ends.size()) << "seed " << seed;
        for (size_t i = 0; i < moves.size(); ++i) {
            const Move& m = moves[i];
            SCOPED_TRACE("seed " + std::to_string(seed) + " move " + std::to_string(i));
            ASSERT_EQ(m.end_position, ends[i]);
            // Tolerances grow with the value but never fall below a fixed floor, so very short or
            // slow moves are not judged by rounding noise.
            double tol = 1e-9 * std::max(1.0, m.length);
            double speed_tol = 1e-7 * std::max(1.0, m.cruise_speed);
            EXPECT_NEAR(m.accel_distance + m.cruise_distance + m.decel_distance, m.length, tol);
            EXPECT_GE(m.accel_distance, -tol);
            EXPECT_GE(m.cruise_distance, -tol);
            EXPECT_GE(m.decel_distance, -tol);
            // Distance is time multiplied by mean speed: from 0 to 100 mm/s in 0.1 s covers 0.1 *
            // 50 = 5 mm.
            EXPECT_NEAR(m.accel_time * (m.start_speed + m.cruise_speed) / 2, m.accel_distance, tol);
            EXPECT_NEAR(m.cruise_time * m.cruise_speed, m.cruise_distance, tol);
            EXPECT_NEAR(m.decel_time * (m.cruise_speed + m.end_speed) / 2, m.decel_distance, tol);
            EXPECT_LE(m.start_speed, m.cruise_speed + speed_tol);
            EXPECT_LE(m.end_speed, m.cruise_speed + speed_tol);
            EXPECT_LE(m.cruise_speed, std::sqrt(m.max_cruise_speed_sq) + speed_tol);
            EXPECT_LE(m.start_speed, std::sqrt(m.max_start_speed_sq) + speed_tol);
            EXPECT_GT(m.cruise_speed, 0.0);
            if (i + 1 < moves.size()) {
                // Neighbours may come from different passes, so a lazy pass must not release a
                // move whose end speed a later pass could still change.
                EXPECT_NEAR(m.end_speed, moves[i + 1].start_speed, speed_tol);
                EXPECT_LE(m.end_speed, std::sqrt(moves[i + 1].max_start_speed_sq) + speed_tol);
            } else {
                // Compared exactly: the full pass has no following move to hand speed to, so the
                // stream ends at standstill.
                EXPECT_EQ(m.end_speed, 0.0);
            }
        }
    }
}

} // namespace
