// A homing move that drives a mover (an extra stepper) in place of the tool
// head: the mover gets the tool head's part of the move, the printer's
// machine keeps the endstops, while a plain single-stepper homing still
// drives the tool head.
#include "probing/homing_mover.h"
#include "probing/printer_homing.h"

#include "tests/probing/recording_homing_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RecordingMover : HomingMover {
    std::vector<std::string> calls;
    std::vector<double> position{40.0, 0.0, 0.0, 0.0};
    double last_time = 5.0;
    StandInKinematics kins;

    void mover_flush() override { calls.push_back("flush"); }
    std::vector<double> mover_position() override { return position; }
    void mover_set_position(const std::vector<double>& p) override
    {
        calls.push_back("set_position " + RecordingHomingMachine::text(p));
        position = p;
    }
    double mover_last_time() override
    {
        calls.push_back("last_time");
        return last_time;
    }
    void mover_dwell(double delay) override
    {
        calls.push_back("dwell");
        last_time += delay;
    }
    void mover_drip_move(const std::vector<double>& target, double speed) override
    {
        calls.push_back("drip_move " + RecordingHomingMachine::text(target) + " at " +
                        std::to_string(static_cast<int>(speed)));
        position = target;
    }
    Kinematics& mover_kinematics() override { return kins; }
    std::vector<DSP_motor*> mover_steppers() override { return {}; }
};

TEST(HomingMover, TheMoverTakesTheToolHeadsPartAndTheMachineKeepsTheEndstops)
{
    RecordingHomingMachine machine;
    PrinterHoming homing(machine);
    RecordingMover mover;
    machine.position = {7.0, 8.0, 9.0, 0.0};
    homing.home_single_stepper(mover, {machine.endstop(0)}, {-100.0, 0.0, 0.0, 0.0}, 10.0, true);

    // The mover was moved to the target and set there; the tool head was not touched.
    EXPECT_EQ(mover.calls, (std::vector<std::string>{"flush", "last_time", "dwell", "drip_move -100,0,0,0 at 10",
                                                     "last_time", "flush", "set_position -100,0,0,0"}));
    EXPECT_TRUE(machine.log.empty()) << machine.log.front();
    EXPECT_EQ(machine.position, (std::vector<double>{7.0, 8.0, 9.0, 0.0}));
    // The printer's machine armed the endstop and ended it once.
    EXPECT_EQ(machine.finished, 1);
    ASSERT_EQ(machine.rest_times.size(), 1u);
}

TEST(HomingMover, WithoutAMoverTheToolHeadMovesAsBefore)
{
    RecordingHomingMachine machine;
    PrinterHoming homing(machine);
    machine.position = {7.0, 8.0, 9.0, 0.0};
    homing.home_single_stepper({machine.endstop(0)}, {-100.0, 8.0, 9.0, 0.0}, 10.0, true);
    EXPECT_EQ(machine.log, (std::vector<std::string>{"homing move -100,8,9,0 at 10", "set_position -100,8,9,0"}));
    EXPECT_EQ(machine.finished, 1);
}

} // namespace
