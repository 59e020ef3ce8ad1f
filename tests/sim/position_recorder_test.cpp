// The simulator's record of the carriage positions: a line a tick, and a
// tick that comes late fills in the tick periods it missed, so a short
// stroke made meanwhile is on the record.
#include "sim/position_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

struct Line {
    double seconds, x;
};

std::vector<Line> read_lines(FILE* file)
{
    std::rewind(file);
    std::vector<Line> lines;
    Line line{};
    double y = 0, z = 0;
    while (std::fscanf(file, "%lf x=%lf y=%lf z=%lf\n", &line.seconds, &line.x, &y, &z) == 4)
        lines.push_back(line);
    return lines;
}

struct PositionRecorderTest : ::testing::Test {
    PositionRecorderTest()
    {
        SimStepperSpec x;
        x.name = "stepper_x";
        x.step_pin = SimPin{"mcu", "PB6", false};
        x.step_distance = 0.01;
        description.steppers.push_back(x);
    }
    ~PositionRecorderTest() override
    {
        if (file != nullptr)
            std::fclose(file);
    }

    MachineDescription description;
    FILE* file = std::tmpfile();
};

TEST_F(PositionRecorderTest, ALateTickFillsInTheStrokeItMissed)
{
    ASSERT_NE(file, nullptr);
    MachineModel machine(description, 0.0);
    machine.bind_clock("mcu", SimClock(1000.0, 0.0));  // 1000 ticks a second
    StepperTrack* track = machine.stepper_track("mcu", "PB6");
    ASSERT_NE(track, nullptr);
    // Out 1 mm in 0.1 s from 0.2 s on, and straight back.
    track->reset(0, 200);
    track->set_direction(1);
    track->queue_steps(1, 100, 0);
    track->set_direction(-1);
    track->queue_steps(1, 100, 0);

    PositionRecorder recorder(machine, file, 0.0);
    recorder.on_tick(0.1);
    recorder.on_tick(0.11);  // on time
    recorder.on_tick(0.5);   // the whole stroke went by meanwhile
    std::vector<Line> lines = read_lines(file);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_DOUBLE_EQ(lines[0].seconds, 0.1);
    EXPECT_DOUBLE_EQ(lines[1].seconds, 0.11);
    EXPECT_DOUBLE_EQ(lines.back().seconds, 0.5);
    EXPECT_NEAR(lines.back().x, 0.0, 1e-9);
    double farthest = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GT(lines[i].seconds, lines[i - 1].seconds);
        EXPECT_LE(lines[i].seconds - lines[i - 1].seconds, PositionRecorder::PERIOD + 1e-9);
        farthest = std::max(farthest, lines[i].x);
    }
    EXPECT_NEAR(farthest, 1.0, 0.1) << "the stroke is on the record";

    // A tick later than the steps are kept only fills in the last of it.
    recorder.on_tick(5.0);
    size_t before = lines.size();
    lines = read_lines(file);
    ASSERT_GT(lines.size(), before);
    EXPECT_NEAR(lines[before].seconds, 5.0 - PositionRecorder::MOST_MISSED, PositionRecorder::PERIOD);
}

}  // namespace
