// The stepper track: step counts at any clock from step runs, by arithmetic.
#include "sim/machine/stepper_track.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(StepperTrack, CountsTheStepsOfRunsAtAnyClock)
{
    StepperTrack track;
    track.reset(100, 1000);
    track.queue_steps(10, 5, 0);    // steps at 1010, 1020, 1030, 1040, 1050
    track.set_direction(-1);
    track.queue_steps(100, 3, 50);  // steps at 1150, 1300, 1500
    const struct {
        uint64_t clock;
        int64_t position;
    } cases[] = {
        {1000, 100}, {1009, 100}, {1010, 101}, {1035, 103}, {1050, 105}, {1149, 105},
        {1150, 104}, {1299, 104}, {1300, 103}, {1499, 103}, {1500, 102}, {99999, 102},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track.position_at(c.clock), c.position) << c.clock;
    EXPECT_EQ(track.last_step_clock(), 1500u);
    EXPECT_EQ(track.queued_runs(), 0u) << "runs in the past fold into the count";
}

TEST(StepperTrack, ALongRunIsCountedWithoutWalkingItsSteps)
{
    StepperTrack track;
    track.reset(0, 0);
    track.queue_steps(1000, 60000, 0);
    track.queue_steps(1000, 60000, 0);
    EXPECT_EQ(track.position_at(1000ull * 90000 + 999), 90000);
    EXPECT_EQ(track.queued_runs(), 1u);
    EXPECT_EQ(track.position_at(1000ull * 120000), 120000);
}

TEST(StepperTrack, ManyQueuedRunsCountAsTheirStepsAtEveryClockAndAfterAStop)
{
    // 2000 runs of three steps 10 ticks apart, each run turning back, as a
    // sweep's tiny swings queue them; the count at a clock is found without
    // walking the runs, and must equal the steps taken by then.
    StepperTrack track;
    track.reset(5, 0);
    std::vector<std::pair<uint64_t, int>> steps;  // (clock, +1 or -1)
    uint64_t clock = 0;
    for (int run = 0; run < 2000; ++run) {
        const int direction = run % 3 == 2 ? -1 : 1;
        track.set_direction(direction);
        track.queue_steps(10, 3, 0);
        for (int k = 0; k < 3; ++k)
            steps.emplace_back(clock += 10, direction);
    }
    auto expected = [&steps](uint64_t at) {
        int64_t count = 5;
        for (const auto& step : steps)
            count += step.first <= at ? step.second : 0;
        return count;
    };
    for (uint64_t at : {0ull, 9ull, 10ull, 25ull, 30ull, 31ull, 12345ull, 30000ull, 59999ull, 60000ull, 99999ull})
        EXPECT_EQ(track.position_at(at), expected(at)) << at;
    // Stopped within a run: the steps after it never come, and runs queued
    // next count on from where it stopped.
    StepperTrack stopped;
    stopped.reset(0, 0);
    stopped.queue_steps(10, 100, 0);
    stopped.queue_steps(10, 100, 0);
    stopped.stop_at(1505);
    stopped.set_last_step_clock(5000);
    stopped.set_direction(-1);
    stopped.queue_steps(10, 20, 0);
    EXPECT_EQ(stopped.position_at(1505), 150);
    EXPECT_EQ(stopped.position_at(4999), 150);
    EXPECT_EQ(stopped.position_at(5100), 140);
    EXPECT_EQ(stopped.position_at(9999), 130);
}

TEST(StepperTrack, AccelerationShortensEachIntervalByItsAdd)
{
    StepperTrack track;
    track.reset(0, 0);
    track.queue_steps(1000, 4, -100);  // steps at 1000, 1900, 2700, 3400
    const uint64_t clocks[] = {999, 1000, 1899, 1900, 2700, 3399, 3400};
    const int64_t positions[] = {0, 1, 1, 2, 3, 3, 4};
    for (size_t i = 0; i < sizeof clocks / sizeof clocks[0]; ++i)
        EXPECT_EQ(track.position_at(clocks[i]), positions[i]) << clocks[i];
}

}  // namespace

TEST(StepperTrack, StepsBetweenTwoClocksAreCountedFromTheHistory)
{
    StepperTrack track;
    track.reset(0, 1000);
    track.queue_steps(10, 5, 0);    // steps at 1010 .. 1050
    track.set_direction(-1);
    track.queue_steps(100, 3, 50);  // steps at 1150, 1300, 1500
    track.position_at(99999);       // folding the runs into the count keeps their history
    const struct {
        uint64_t from;
        uint64_t to;
        uint64_t steps;
    } cases[] = {
        {0, 1010, 0},   {0, 1011, 1},    {1010, 1050, 4}, {1010, 1051, 5}, {1051, 1150, 0},
        {1040, 1301, 4}, {1301, 1500, 0}, {0, 99999, 8},   {1500, 1500, 0}, {1600, 1000, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track.count_steps_between(c.from, c.to), c.steps) << c.from << ".." << c.to;
    // A stop drops the later steps from the history too.
    StepperTrack stopped;
    stopped.reset(0, 0);
    stopped.queue_steps(10, 100, 0);
    stopped.stop_at(255);
    EXPECT_EQ(stopped.count_steps_between(0, 100000), 25u);
}
