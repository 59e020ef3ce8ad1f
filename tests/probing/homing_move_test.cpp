// The homing and probing move: rest times between endstop samples, the
// judging of endstops that did not trigger, the part fan around a probing
// move and the trigger position computed from the step counts.
#include "probing/homing_move.h"

#include "probing/printer_homing.h"
#include "tests/probing/recording_homing_machine.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Each test places a recording machine, builds a HomingMove or PrinterHoming on it and compares
// the returned position, the step counts and the log with worked values. GoogleTest makes a new
// machine for each test, but the cases inside one test share it, so a case must set or clear
// whatever it depends on before the move. Here endstops 0 and 1 are used for the X and Y homing
// moves and endstop 2 for probing along Z.
struct HomingMoveTest : ::testing::Test {
    RecordingHomingMachine machine;
};

// The rest time is the travel time divided by the steps, but only if the step count falls during
// the move; otherwise it is a fixed 0.001 s.
TEST_F(HomingMoveTest, RestTimeSpreadsTheSamplesOnlyOverStepsTowardTheSwitch)
{
    struct Case {
        const char* name;
        std::vector<double> target;
        // With -1 the count falls while x rises, so the move from 10 to 20 is then the one that
        // gets the computed time.
        double sign;
        double expected;
    };
    // From x = 10 at 5 mm/s: 2 s; 1000 steps of 0.01 mm.
    const Case cases[] = {
        {"counting down", {0, 0, 0, 0}, 1.0, 2.0 / 1000.0},
        {"counting up", {20, 0, 0, 0}, 1.0, 0.001},
        {"inverted stepper counting down", {20, 0, 0, 0}, -1.0, 2.0 / 1000.0},
        {"no travel", {10, 0, 0, 0}, 1.0, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.steppers[0].sign = c.sign;
        machine.place({10, 0, 0, 0});
        HomingMove move(machine, {machine.endstop(0)});
        EXPECT_DOUBLE_EQ(move.sample_rate(machine.endstop(0), c.target, 5.0), c.expected);
    }
    // Without steppers there is no step count to divide by, and the fixed time applies.
    machine.endstops[0].steppers.clear();
    HomingMove move(machine, {machine.endstop(0)});
    EXPECT_DOUBLE_EQ(move.sample_rate(machine.endstop(0), {0, 0, 0, 0}, 5.0), 0.001);
}

// The same missed trigger is judged twice: as a failure with one log line when checked, and as a
// success with no log when not.
TEST_F(HomingMoveTest, AnEndstopWithoutTriggerFailsTheMoveOnlyWhenChecked)
{
    struct Case {
        bool check_triggered;
        bool is_succ;
        size_t log_lines;
    };
    for (const Case& c : {Case{true, false, 1}, Case{false, true, 0}}) {
        SCOPED_TRACE(c.check_triggered);
        LogCapture capture;
        machine.place({10, 10, 0, 0});
        // The counter lives in the shared machine and has to start at zero for each case. It must
        // reach 2 even after a failure, one for each endstop that was armed.
        machine.finished = 0;
        machine.endstops[0].triggers = false;
        HomingMove move(machine, {machine.endstop(0), machine.endstop(1)});
        std::vector<double> result = move.homing_move({0, 0, 0, 0}, c.check_triggered, 5.0);
        EXPECT_EQ(move.is_succ, c.is_succ);
        EXPECT_EQ(machine.finished, 2);
        // Even a failed move returns its target, and the machine is set to that position.
        EXPECT_EQ(result, (std::vector<double>{0, 0, 0, 0}));
        EXPECT_EQ(machine.position, result);
        std::vector<std::string> lines = capture.messages("homing");
        EXPECT_EQ(lines.size(), c.log_lines);
        if (!lines.empty()) {
            EXPECT_EQ(lines[0], "Error:Failed to home did_trigger:0  check_triggered:1 is_succ:0\n");
        }
        // 10 mm at 0.01 mm a step gives 1000 steps at the start and 0 at the target.
        EXPECT_EQ(move.start_positions.at("stepper_x"), 1000);
        EXPECT_EQ(move.trigger_positions.at("stepper_x"), 0);
        // Neither of the two endstops passed in brings a Z stepper with it, so none is recorded.
        EXPECT_EQ(move.trigger_positions.count("stepper_z"), 0u);
    }
}

// The fan value is scaled to 255: 0.4 gives 102, while 1.2 would give 306 and is held at 255. With
// no fan, no fan command is sent.
TEST_F(HomingMoveTest, ProbingSwitchesThePartFanOffAndRestoresIt)
{
    struct Case {
        const char* name;
        std::optional<double> fan;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"at 40 %", 0.4, {"M106 S0", "M106 S102"}},
        {"at full speed", 1.0, {"M106 S0", "M106 S255"}},
        {"above full speed", 1.2, {"M106 S0", "M106 S255"}},
        {"without a part fan", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.fan = c.fan;
        machine.place({5, 5, 10, 0});
        machine.log.clear();
        HomingMove move(machine, {machine.endstop(2)});
        move.probing_homing_move({5, 5, -2, 0}, true, 5.0, true);
        // The machine's log can hold other entries too. Keeping just the M106 lines, in order,
        // shows that the fan goes off first and is restored afterwards.
        std::vector<std::string> fan_lines;
        for (const std::string& line : machine.log)
            if (line.rfind("M106", 0) == 0)
                fan_lines.push_back(line);
        EXPECT_EQ(fan_lines, c.lines);
    }
}

// Steps counted after the contact are converted to millimetres and added to the target, each axis
// by its own: -2 steps of 0.01 mm give -0.02. The fourth coordinate is passed through from the
// target.
TEST_F(HomingMoveTest, StepsMadeWhileTheSwitchWasConfirmedLieBeyondTheTarget)
{
    struct Case {
        const char* name;
        std::map<std::string, int64_t> after_contact;
        bool triggers;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"stopped at the contact", {}, true, {0, 0, 0, 7}},
        {"two steps on toward the switch", {{"stepper_x", -2}}, true, {-0.02, 0, 0, 7}},
        {"each axis by its own steps", {{"stepper_x", -1}, {"stepper_y", 3}}, true, {-0.01, 0.03, 0, 7}},
        {"no trigger: no contact to count from", {{"stepper_x", -2}}, false, {0, 0, 0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        machine.place({10, 10, 5, 0});
        machine.after_contact = c.after_contact;
        machine.endstops[0].triggers = c.triggers;
        machine.endstops[1].triggers = c.triggers;
        HomingMove move(machine, {machine.endstop(0), machine.endstop(1)});
        // The trigger check is off, so that the case without a trigger also runs to its end and
        // returns a position.
        std::vector<double> result = move.homing_move({0, 0, 0, 7}, false, 5.0);
        ASSERT_EQ(result.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(result[i], c.expected[i], 1e-12) << i;
        EXPECT_EQ(machine.position, result);
    }
    // A probing move stops where its step counts say: nothing is added.
    machine.place({5, 5, 10, 0});
    // If these four steps were added as in homing, Z would come out as 1.46 and not 1.5.
    machine.after_contact = {{"stepper_z", -4}};
    machine.endstops[2].triggers = true;
    machine.stop_at = std::vector<double>{5, 5, 1.5, 0};
    HomingMove probe(machine, {machine.endstop(2)});
    EXPECT_EQ(probe.probing_homing_move({5, 5, -2, 0}, true, 5.0, true), (std::vector<double>{5, 5, 1.5, 0}));
}

// X, Y and Z come from where the steppers stopped, but the fourth coordinate from the target: 7,
// not the 3 the machine stood at.
TEST_F(HomingMoveTest, ProbeTakesThePositionFromTheStepCounts)
{
    PrinterHoming homing(machine);
    machine.place({5, 5, 10, 3});
    machine.stop_at = std::vector<double>{5, 5, 1.5, 3};
    std::vector<double> result = homing.probe_to(machine.endstop(2), {5, 5, -2, 7}, 5.0);
    EXPECT_EQ(result, (std::vector<double>{5, 5, 1.5, 7}));
    EXPECT_EQ(machine.position, result);
    EXPECT_TRUE(homing.probe_succeeded);

    // Probes again with the same object, so the success of the first probe must be overwritten.
    machine.endstops[2].triggers = false;
    homing.probe_to(machine.endstop(2), {5, 5, -2, 7}, 5.0);
    EXPECT_FALSE(homing.probe_succeeded);
}

TEST_F(HomingMoveTest, AProbeThatDidNotMoveIsReportedAndStillReturnsItsPosition)
{
    PrinterHoming homing(machine);
    machine.place({5, 5, 1, 0});
    // Stopping exactly at the start stands for a probe that was already triggered, which leaves no
    // movement to measure.
    machine.stop_at = std::vector<double>{5, 5, 1, 0};
    testing::internal::CaptureStdout();
    std::vector<double> result = homing.probe_to(machine.endstop(2), {5, 5, -2, 0}, 5.0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Probe triggered prior to movement"), std::string::npos);
    EXPECT_EQ(result, (std::vector<double>{5, 5, 1, 0}));
    EXPECT_TRUE(homing.probe_succeeded);
}

} // namespace
