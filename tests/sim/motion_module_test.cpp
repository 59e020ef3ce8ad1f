// The simulated firmware's motion in-process: step commands expanded by clock
// arithmetic into exact step clocks, the position query, the faults of a late
// step (and the step grace that keeps and counts one a little late) and a
// full move queue, trigger-sync objects with their reports,
// deadline and stop, and endstops sampled on the machine's switch.
#include "sim/motion_module.h"

#include "sim/machine/machine_model.h"
#include "sim/machine_commands.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

namespace {

constexpr double T0 = FirmwareDriver::START;

// One X stepper on PA0/PA1 (0.01 mm a step, from 10 mm) and its switch on PB0
// closing at 9.505 mm and below.
MachineDescription one_axis()
{
    MachineDescription description;
    SimStepperSpec stepper;
    stepper.name = "stepper_x";
    stepper.step_pin = parse_sim_pin("PA0");
    stepper.dir_pin = parse_sim_pin("PA1");
    stepper.step_distance = 0.01;
    stepper.start_position = 10.0;
    description.steppers.push_back(stepper);
    SimSwitchSpec endstop;
    endstop.name = "stepper_x";
    endstop.pin = parse_sim_pin("PB0");
    endstop.trigger_position = 9.505;
    description.switches.push_back(endstop);
    return description;
}

class MotionModuleTest : public ::testing::Test {
protected:
    explicit MotionModuleTest(int move_slots = 1024, double step_grace = 0.0) : machine(one_axis(), T0)
    {
        auto owned = std::make_unique<MotionModule>(move_slots, step_grace);
        motion = owned.get();
        driver.handler->add_module(std::move(owned));
        driver.handler->attach_machine(&machine, "mcu");
        driver.send({"18 1=4", "42 id=0 2=" + driver.pin("PA0") + " 3=" + driver.pin("PA1") + " 4=0",
                     "19 id=1 2=" + driver.pin("PB0") + " 3=1", "03 id=2", "25 id=0 2=0"},
                    T0);
    }

    static std::string clock_text(double time) { return std::to_string(FirmwareDriver::clock_at(time)); }

    MachineModel machine;
    FirmwareDriver driver;
    MotionModule* motion = nullptr;
};

}  // namespace

TEST_F(MotionModuleTest, StepCommandsGiveExactStepClocksInTheLastDirection)
{
    // After a reset to clock 0 the MCU counts in 32 bits: first step at the interval.
    const uint64_t base = 0;
    driver.send({"60 id=0 2=1", "17 id=0 2=100000000 3=3 4=0", "17 id=0 2=1000 3=4 4=-100", "60 id=0 2=0",
                 "17 id=0 2=500 3=2 4=10"},
                T0 + 0.1);
    StepperTrack* track = motion->track(0);
    ASSERT_NE(track, nullptr);
    std::vector<std::pair<uint64_t, int>> expected{
        {base + 100000000, 1}, {base + 200000000, 1}, {base + 300000000, 1},
        {base + 300001000, 1}, {base + 300001900, 1}, {base + 300002700, 1}, {base + 300003400, 1},
        {base + 300003900, -1}, {base + 300004410, -1}};
    EXPECT_EQ(track->steps_between(0, UINT64_MAX), expected);
    // The position query answers with the signed count at the clock now.
    EXPECT_EQ(driver.send({"22 id=0"}, T0 + 0.1), (std::vector<std::string>{"75 id=0 2=0"}));
    EXPECT_EQ(driver.send({"22 id=0"}, T0 + 1.6), (std::vector<std::string>{"75 id=0 2=5"}));
    EXPECT_NEAR(machine.axis_position(0, T0 + 1.6), 10.05, 1e-12);
}

TEST_F(MotionModuleTest, AStepWhoseClockHasPassedShutsTheFirmwareDown)
{
    std::vector<std::string> out = driver.send({"17 id=0 2=1000 3=1 4=0"}, T0 + 0.5);
    EXPECT_TRUE(driver.handler->is_shutdown());
    EXPECT_EQ(driver.handler->shutdown_reason(), SIM_SHUTDOWN_TIMER_TOO_CLOSE);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("68 ", 0), 0u);
}

TEST_F(MotionModuleTest, AStepLongAfterTheLastOneComesWithItsIntervalIn32Bits)
{
    driver.send({"60 id=0 2=1", "17 id=0 2=100000000 3=1 4=0"}, T0 + 0.1);
    // Idle for more than two rounds of the 32-bit clock; the next step is
    // sent a little before its time with the low 32 bits of its interval.
    const double later = T0 + 0.5 + 2.5 * 4294967296.0 / FirmwareDriver::FREQ;
    const uint64_t step = FirmwareDriver::clock_at(later + 0.1);
    const uint32_t interval = static_cast<uint32_t>(step - 100000000);
    driver.send({"17 id=0 2=" + std::to_string(interval) + " 3=1 4=0"}, later);
    EXPECT_FALSE(driver.handler->is_shutdown());
    std::vector<std::pair<uint64_t, int>> expected{{100000000, 1}, {step, 1}};
    EXPECT_EQ(motion->track(0)->steps_between(0, UINT64_MAX), expected);
    // A step whose time has passed (by less than half the 32-bit round,
    // which the MCU could not tell from a step to come) still shuts the
    // firmware down.
    driver.send({"17 id=0 2=1000 3=1 4=0"}, later + 2.0);
    EXPECT_TRUE(driver.handler->is_shutdown());
    EXPECT_EQ(driver.handler->shutdown_reason(), SIM_SHUTDOWN_TIMER_TOO_CLOSE);
}

class StepGraceTest : public MotionModuleTest {
protected:
    StepGraceTest() : MotionModuleTest(1024, 0.5) {}
};

TEST_F(StepGraceTest, AStepLateWithinTheGraceKeepsItsClockAndIsCountedOnePastItShutsDown)
{
    // Steps at 0.2 and 0.4 s sent at 0.5 s: 0.3 s late, within the grace.
    driver.send({"17 id=0 2=40000000 3=2 4=0"}, T0 + 0.5);
    EXPECT_FALSE(driver.handler->is_shutdown());
    StepperTrack* track = motion->track(0);
    ASSERT_NE(track, nullptr);
    std::vector<std::pair<uint64_t, int>> steps{{40000000, 1}, {80000000, 1}};
    EXPECT_EQ(track->steps_between(0, UINT64_MAX), steps) << "the steps keep their own clocks";
    EXPECT_EQ(run_machine_command(machine, "late-steps stepper_x", T0 + 0.5), "1");
    // A step at 0.9 s sent at 0.6 s is on time and not counted.
    driver.send({"17 id=0 2=100000000 3=1 4=0"}, T0 + 0.6);
    EXPECT_EQ(run_machine_command(machine, "late-steps stepper_x", T0 + 0.6), "1");
    EXPECT_EQ(run_machine_command(machine, "late-steps stepper_q", T0 + 0.6), "error no stepper named stepper_q");
    // A step at 1.4 s sent at 2.0 s is later than the grace.
    driver.send({"17 id=0 2=100000000 3=1 4=0"}, T0 + 2.0);
    EXPECT_TRUE(driver.handler->is_shutdown());
    EXPECT_EQ(driver.handler->shutdown_reason(), SIM_SHUTDOWN_TIMER_TOO_CLOSE);
}

class SmallMoveQueueTest : public MotionModuleTest {
protected:
    SmallMoveQueueTest() : MotionModuleTest(3) {}
};

TEST_F(SmallMoveQueueTest, MoreStepCommandsWaitingThanSlotsShutTheFirmwareDown)
{
    // The first command has begun at once (its first step counts from the
    // reset clock, now); the next three wait for their first step.
    driver.send({"17 id=0 2=100000000 3=1 4=0", "17 id=0 2=1000 3=1 4=0", "17 id=0 2=1000 3=1 4=0",
                 "17 id=0 2=1000 3=1 4=0"},
                T0);
    EXPECT_FALSE(driver.handler->is_shutdown());
    driver.send({"17 id=0 2=1000 3=1 4=0"}, T0);
    EXPECT_TRUE(driver.handler->is_shutdown());
    EXPECT_EQ(driver.handler->shutdown_reason(), SIM_SHUTDOWN_MOVE_QUEUE_FULL);
}

TEST_F(MotionModuleTest, AnArmedSyncReportsAtItsIntervalAndExpiresAtItsDeadline)
{
    const uint64_t start = FirmwareDriver::clock_at(T0 + 0.1);
    const uint64_t deadline = start + 50000000;
    driver.send({"30 id=2 2=" + std::to_string(start) + " 3=20000000 4=2", "10 id=2 2=" + std::to_string(deadline)},
                T0 + 0.05);
    std::vector<std::string> out = driver.run(T0 + 0.06, T0 + 0.5);
    EXPECT_EQ(out, (std::vector<std::string>{"77 id=2 2=1 3=0 4=" + std::to_string(start),
                                             "77 id=2 2=1 3=0 4=" + std::to_string(start + 20000000),
                                             "77 id=2 2=1 3=0 4=" + std::to_string(start + 40000000),
                                             "77 id=2 2=0 3=2 4=" + std::to_string(deadline)}));
    // A stop request of a sync that has triggered is answered with its state.
    out = driver.send({"57 id=2 2=3"}, T0 + 0.6);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].rfind("77 id=2 2=0 3=2 4=", 0), 0u);
}

TEST_F(MotionModuleTest, TheSwitchTriggersTheSyncWhichStopsItsStepperAtThatStep)
{
    // 100 steps down, one every 1 ms from T0 + 0.1: the switch closes at step 50.
    const uint64_t start = FirmwareDriver::clock_at(T0 + 0.1);
    const uint64_t sampling = start + 10000;  // every 20000 ticks, half a rest off the steps
    driver.send({"30 id=2 2=" + std::to_string(start) + " 3=20000000 4=2", "14 id=0 2=2",
                 "10 id=2 2=" + clock_text(T0 + 5.0), "60 id=0 2=0", "17 id=0 2=" + std::to_string(start) + " 3=1 4=0",
                 "17 id=0 2=200000 3=99 4=0",
                 "13 id=1 2=" + std::to_string(sampling) + " 3=2000 4=4 5=20000 6=1 7=2 8=1"},
                T0 + 0.05);
    EXPECT_EQ(driver.send({"08 id=1"}, T0 + 0.06)[0], "76 id=1 2=1 3=" + std::to_string(sampling) + " 4=0");
    std::vector<std::string> out = driver.run(T0 + 0.07, T0 + 0.4);
    // Step 50 comes at start + 49 ms; the first sample after it and three
    // more 2000 ticks apart trigger the sync with the endstop's reason.
    const uint64_t trigger = sampling + 490 * 20000 + 3 * 2000;
    EXPECT_EQ(out, (std::vector<std::string>{"77 id=2 2=1 3=0 4=" + std::to_string(start),
                                             "77 id=2 2=0 3=1 4=" + std::to_string(trigger)}));
    EXPECT_EQ(machine.stepper_count("stepper_x", T0 + 0.4), -50);
    EXPECT_NEAR(machine.axis_position(0, T0 + 0.4), 9.5, 1e-9);
    // Step commands after the stop are dropped until the step clock is reset.
    driver.send({"17 id=0 2=" + clock_text(T0 + 0.5) + " 3=1 4=0"}, T0 + 0.41);
    EXPECT_EQ(motion->dropped_step_commands(), 1u);
    EXPECT_EQ(driver.send({"22 id=0"}, T0 + 0.6), (std::vector<std::string>{"75 id=0 2=-50"}));
    EXPECT_EQ(driver.send({"08 id=1"}, T0 + 0.6)[0], "76 id=1 2=0 3=" + std::to_string(trigger) + " 4=1");
    driver.send({"25 id=0 2=0", "17 id=0 2=" + clock_text(T0 + 0.7) + " 3=1 4=0"}, T0 + 0.61);
    EXPECT_EQ(driver.send({"22 id=0"}, T0 + 0.8), (std::vector<std::string>{"75 id=0 2=-51"}));
    EXPECT_FALSE(driver.handler->is_shutdown());
}
