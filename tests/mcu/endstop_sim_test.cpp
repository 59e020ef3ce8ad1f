// Steppers and endstops of a whole printer host against the firmware
// simulator: their configuration on the wire, a scripted homing move driven
// with a stand-in for the tool head's drip loop, an endstop query, and a few
// hundred random moves whose steps must land exactly where the host put them.
#include "app/module_table.h"
#include "host/config_file.h"
#include "host/printer.h"
#include "host/toolhead_interface.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "mcu/objects/pin_registry.h"
#include "steps/trapq.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/steps_answer.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace {

// The tool head as the endstop sees it: only its drip-stop flag matters here.
struct ToolHeadStandIn : ToolHeadInterface {
    void create_kinematics(const std::string&) override {}
    void dwell(double) override {}
    std::vector<double> get_position() const override { return {0, 0, 0, 0}; }
    bool move(const std::vector<double>&, double) override { return false; }
    double queued_end_time() override { return 0; }
    std::string stats(double) override { return ""; }
    void wait_until_idle() override {}
};

// The printer's configuration with the X endstop on `endstop_pin`.
std::string printer_config(const std::string& endstop_pin)
{
    return std::string(R"([mcu]
serial: /dev/ttyUSB6
baud: 250000

[stepper_x]
step_pin: PA0
dir_pin: !PA1
endstop_pin: )") + endstop_pin + R"(
rotation_distance: 40
microsteps: 16
full_steps_per_rotation: 200
position_endstop: 0
position_min: 0
position_max: 200

[stepper_y]
step_pin: PA2
dir_pin: PA3
rotation_distance: 40
microsteps: 16
full_steps_per_rotation: 200
position_endstop: 0
position_min: 0
position_max: 200
)";
}

// Where the simulator's machine starts and where its X switch sits.
const char* const MACHINE_FILE = R"([stepper_x]
start_position: 10
switch_offset: 0.3

[stepper_y]
start_position: 50
)";

constexpr double STEP_DISTANCE = 40.0 / (200 * 16);

class EndstopSimTest : public ::testing::Test {
protected:
    ~EndstopSimTest() override
    {
        printer.reset();  // the link closes before the objects and the simulator go
        if (queue != nullptr)
            trapezoid_queue_free(queue);
    }

    void start(const std::vector<std::string>& sim_args = {}, const std::string& endstop_pin = "^PB0")
    {
        root.write_file(ConfigFile::USER_CONFIG, printer_config(endstop_pin));
        root.write_file(ConfigFile::PROTECTED_CONFIG, "");
        root.write_file("/user/mcu_sim.cfg", MACHINE_FILE);
        std::vector<std::string> args{"--trace", trace_path};
        args.insert(args.end(), sim_args.begin(), sim_args.end());
        sim = start_usb_mcu_sim(MCU_SIM_PATH, "ttyUSB6", args);
        ASSERT_TRUE(sim->ready()) << sim->output();

        queue = trapezoid_queue_alloc();
        printer = std::make_unique<Printer>();
        printer->on_event("found:99", [this, endstop_pin] {
            PrinterPins& pins = *find_pins(*printer);
            x = std::make_unique<DSP_motor>("stepper_x", pins.resolve("PA0", false, false, "", "stepper_x", "step_pin"),
                                            pins.resolve("!PA1", true, false, "", "stepper_x", "dir_pin"),
                                            STEP_DISTANCE, false);
            y = std::make_unique<DSP_motor>("stepper_y", pins.resolve("PA2", false, false, "", "stepper_y", "step_pin"),
                                            pins.resolve("PA3", true, false, "", "stepper_y", "dir_pin"),
                                            STEP_DISTANCE, false);
            endstop.reset(static_cast<DSP_limit*>(pins.create_pin("endstop", endstop_pin, "stepper_x", "endstop_pin")));
            endstop->attach_stepper(x.get());
            x->attach_axis_solver('x');
            y->attach_axis_solver('y');
            x->set_motion_queue(queue);
            y->set_motion_queue(queue);
        });
        use_printer_modules(*printer);
        printer->set_toolhead(&toolhead);
        printer->setup();
        mcu = find_mcu(*printer);
        ASSERT_EQ(mcu->state_text(), "ready");
        // The host starts where the machine stands.
        x->set_coordinate(10.0, 50.0, 0.0);
        y->set_coordinate(10.0, 50.0, 0.0);
    }

    double print_time_now() const { return mcu->print_time_at_host_time(monotonic_seconds()); }

    // The tool head's flushing in small steps, never more than `lead` seconds
    // ahead of the MCU: steps up to each time are generated and flushed. With
    // `stop_on_trigger` it ends as soon as the drip-stop flag is set (true then).
    bool drip(double from, double to, bool stop_on_trigger, double lead = 0.3)
    {
        for (double t = from; t < to + 0.05; t += 0.025) {
            while (t - print_time_now() > lead)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (stop_on_trigger && toolhead.drip_stop())
                return true;
            EXPECT_EQ(x->make_steps(t), 0);
            EXPECT_EQ(y->make_steps(t), 0);
            mcu->flush_steps(t);
        }
        if (!stop_on_trigger)
            return false;
        return wait_until([this] { return toolhead.drip_stop(); }, 2.0);
    }

    // Appends a straight move of the tool head from `from` to `to` (x, y) at
    // `speed` with `accel` starting at print time `start`; returns its end time.
    double add_move(double start, const double from[2], const double to[2], double speed, double accel)
    {
        double dx = to[0] - from[0], dy = to[1] - from[1];
        double distance = std::sqrt(dx * dx + dy * dy);
        double accel_distance = speed * speed / (2 * accel);
        double cruise_speed = speed;
        if (2 * accel_distance > distance) {
            cruise_speed = std::sqrt(distance * accel);
            accel_distance = distance / 2;
        }
        double accel_time = cruise_speed / accel;
        double cruise_time = (distance - 2 * accel_distance) / cruise_speed;
        trapezoid_queue_append(queue, start, accel_time, cruise_time, accel_time, from[0], from[1], 0.0,
                               dx / distance, dy / distance, 0.0, 0.0, cruise_speed, accel);
        return start + 2 * accel_time + cruise_time;
    }

    // The simulator's count and carriage position of a stepper.
    std::pair<long long, double> sim_steps(const std::string& stepper)
    {
        return parse_steps_answer(sim_control_request("steps " + stepper));
    }

    std::vector<std::string> received(const std::string& prefix)
    {
        std::vector<std::string> lines;
        std::ifstream trace(trace_path);
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("tty host: " + prefix, 0) == 0)
                lines.push_back(line.substr(10));
        }
        return lines;
    }
    std::vector<std::string> sent_by_mcu(const std::string& prefix)
    {
        std::vector<std::string> lines;
        std::ifstream trace(trace_path);
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("tty mcu: " + prefix, 0) == 0)
                lines.push_back(line.substr(9));
        }
        return lines;
    }

    TempDeviceRoot root;
    std::string trace_path = root.path("/trace.txt");
    std::unique_ptr<SimProcess> sim;
    ToolHeadStandIn toolhead;
    trapezoid_queue* queue = nullptr;
    std::unique_ptr<DSP_motor> x, y;
    std::unique_ptr<DSP_limit> endstop;
    std::unique_ptr<Printer> printer;
    MCU* mcu = nullptr;
};

}  // namespace

TEST_F(EndstopSimTest, StepperAndEndstopAreConfiguredWithTheirPinsAndIds)
{
    start();
    // Object ids in creation order: x 0, y 1, the endstop 2 and its trigger-sync object 3.
    EXPECT_EQ(received("42 "), (std::vector<std::string>{"42 id=0 2=0 3=1 4=0", "42 id=1 2=2 3=3 4=0"}));
    EXPECT_EQ(received("19 "), (std::vector<std::string>{"19 id=2 2=32 3=1"}));
    EXPECT_EQ(received("03 "), (std::vector<std::string>{"03 id=3"}));
    EXPECT_EQ(received("25 "), (std::vector<std::string>{"25 id=0 2=0", "25 id=1 2=0"}));
    EXPECT_EQ(received("13 "), (std::vector<std::string>{"13 id=2 2=0 3=0 4=0 5=0 6=0 7=0 8=0"}));
    EXPECT_EQ(received("30 "), (std::vector<std::string>{"30 id=3 2=0 3=0 4=0"}));
    EXPECT_EQ(endstop->steppers(), (std::vector<DSP_motor*>{x.get()}));
    // A stepper of this MCU only; the endstop's own MCU is the stepper's.
    EXPECT_EQ(&endstop->get_mcu(), &x->get_mcu());
}

struct HomingCase {
    const char* endstop_pin;
    const char* pin_value;  // parameter 6 of the homing "13" for a triggered value of 1
};

class EndstopHomingTest : public EndstopSimTest, public ::testing::WithParamInterface<HomingCase> {};

INSTANTIATE_TEST_SUITE_P(Wirings, EndstopHomingTest,
                         ::testing::Values(HomingCase{"^PB0", "1"}, HomingCase{"^!PB0", "0"}),
                         [](const ::testing::TestParamInfo<HomingCase>& info) {
                             return info.index == 0 ? std::string("Plain") : std::string("Inverted");
                         });

TEST_P(EndstopHomingTest, AHomingMoveStopsAtTheSwitchAndTheStepCountReadBackMatchesTheMachine)
{
    start({}, GetParam().endstop_pin);
    EXPECT_EQ(endstop->read_state(0.0), 0);  // the switch at 0.3 mm, the carriage at 10

    double start_time = print_time_now() + 0.3;
    const double from[2] = {10.0, 50.0}, to[2] = {-5.0, 50.0};
    double end_time = add_move(start_time, from, to, 50.0, 1000.0);
    endstop->start_homing(4, 1, start_time, 0.000015, 0.0005);
    ASSERT_TRUE(drip(start_time, end_time, true)) << "the switch never triggered";
    EXPECT_TRUE(toolhead.drip_stop());
    EXPECT_TRUE(endstop->finish_homing(end_time));
    EXPECT_FALSE(toolhead.drip_stop());

    // The arm messages went out on the wire, the stepper attached to the sync object.
    uint64_t start_clock = mcu->clock_at_print_time(start_time);
    const std::string start_text = std::to_string(static_cast<uint32_t>(start_clock));
    std::vector<std::string> arm = received("30 id=3 2=" + start_text + " ");
    ASSERT_EQ(arm.size(), 1u);
    EXPECT_EQ(arm[0], "30 id=3 2=" + start_text + " 3=" + std::to_string(mcu->duration_to_ticks(0.25 * 0.4)) + " 4=2");
    EXPECT_EQ(received("14 "), (std::vector<std::string>{"14 id=0 2=3"}));
    EXPECT_GE(received("10 id=3 ").size(), 1u);
    std::vector<std::string> homing = received("13 id=2 2=" + start_text);
    ASSERT_EQ(homing.size(), 1u);
    EXPECT_EQ(homing[0], "13 id=2 2=" + start_text + " 3=" + std::to_string(mcu->duration_to_ticks(0.000015)) + " 4=4 5=" +
                             std::to_string(mcu->clock_at_print_time(start_time + 0.0005) - start_clock) +
                             " 6=" + GetParam().pin_value + " 7=3 8=1");
    // The trigger came alone in its block with the endstop's reason.
    std::vector<std::string> states = sent_by_mcu("77 id=3 2=0 3=1 ");
    EXPECT_GE(states.size(), 1u);

    // The machine stopped at the switch's physical place (within the
    // distance of a few samples), and the host's read-back is its step count.
    std::pair<long long, double> machine = sim_steps("stepper_x");
    EXPECT_NEAR(machine.second, 0.3, 0.05);
    EXPECT_EQ(x->step_count(), machine.first);
    EXPECT_NEAR(10.0 + static_cast<double>(x->step_count()) * STEP_DISTANCE, machine.second, 1e-9);

    // The first sample that found the switch closed came three sample
    // periods before the trigger, after the step that closed it and before
    // the next: the carriage stood at the switch then, within a step. The
    // steps sent put the stepper at the trigger where it stopped.
    const uint64_t trigger = endstop->event().trigger_clock();
    const uint64_t contact = endstop->contact_clock();
    ASSERT_NE(trigger, 0u);
    EXPECT_EQ(contact, trigger - 3 * mcu->duration_to_ticks(0.000015));
    const double at_contact = 10.0 + static_cast<double>(x->mcu_position_at_clock(contact)) * STEP_DISTANCE;
    EXPECT_LE(at_contact, 0.3 + 1e-9);
    EXPECT_GT(at_contact, 0.3 - STEP_DISTANCE);
    EXPECT_EQ(x->mcu_position_at_clock(trigger), machine.first);
    EXPECT_EQ(sim->output().find("shutdown"), std::string::npos) << sim->output();
}

TEST_F(EndstopSimTest, AMoveThatNeverReachesTheSwitchEndsWithoutATrigger)
{
    start({"--release-switch", "stepper_x"});
    double start_time = print_time_now() + 0.3;
    const double from[2] = {10.0, 50.0}, to[2] = {8.0, 50.0};
    double end_time = add_move(start_time, from, to, 50.0, 1000.0);
    endstop->start_homing(4, 1, start_time, 0.000015, 0.0005);
    drip(start_time, end_time, false);
    while (print_time_now() < end_time + 0.05)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(endstop->finish_homing(end_time));
    EXPECT_TRUE(sent_by_mcu("77 id=3 2=0 3=1 ").empty());  // never the endstop's reason
    EXPECT_EQ(endstop->contact_clock(), 0u);                // so no contact to count steps from
    // The machine's count is the host's read-back, wherever it stopped (a
    // busy host may let the trigger-sync object time out before the end).
    std::pair<long long, double> machine = sim_steps("stepper_x");
    EXPECT_EQ(x->step_count(), machine.first);
    EXPECT_NEAR(10.0 + static_cast<double>(machine.first) * STEP_DISTANCE, machine.second, 1e-9);
}

// The drip loop hands over once the last steps are sent, while the MCU
// still has them to run: a switch in the last part of the move is still
// found, since finishing waits for the move's end at the MCU.
TEST_F(EndstopSimTest, ASwitchReachedAfterTheLastStepsWereSentStillStopsTheMove)
{
    start();
    double start_time = print_time_now() + 0.3;
    const double from[2] = {10.0, 50.0}, to[2] = {0.2, 50.0};
    double end_time = add_move(start_time, from, to, 50.0, 1000.0);
    endstop->start_homing(4, 1, start_time, 0.000015, 0.0005);
    // Every step is sent before the MCU even starts the move.
    drip(start_time, end_time, false, 1.0);
    EXPECT_TRUE(endstop->finish_homing(end_time));
    EXPECT_FALSE(toolhead.drip_stop());
    std::pair<long long, double> machine = sim_steps("stepper_x");
    EXPECT_NEAR(machine.second, 0.3, 0.05);
    EXPECT_EQ(x->step_count(), machine.first);
}

TEST_F(EndstopSimTest, TheEndstopQueryReadsTheSwitchLevel)
{
    start({"--press-switch", "stepper_x"});
    EXPECT_EQ(endstop->read_state(0.0), 1);
    ASSERT_EQ(sim_control_request("press-switch stepper_x off"), "ok");
    EXPECT_EQ(endstop->read_state(0.0), 0);
}

TEST_F(EndstopSimTest, RandomMovesReachTheMachineToTheStep)
{
    const std::string positions_path = root.host_path() + "/positions.txt";
    start({"--positions", positions_path});
    std::mt19937 random(18);
    std::uniform_real_distribution<double> offset(-3.0, 3.0);
    std::uniform_real_distribution<double> speed(50.0, 300.0);
    double position[2] = {10.0, 50.0};
    double time = print_time_now() + 0.3;
    const double begin = time;
    for (int i = 0; i < 300; ++i) {
        double target[2] = {std::clamp(position[0] + offset(random), 1.0, 190.0),
                            std::clamp(position[1] + offset(random), 1.0, 190.0)};
        if (std::hypot(target[0] - position[0], target[1] - position[1]) < 0.01)
            continue;
        time = add_move(time, position, target, speed(random), 5000.0);
        position[0] = target[0];
        position[1] = target[1];
    }
    drip(begin, time + 0.1, false, 0.5);
    while (print_time_now() < time + 0.2)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ASSERT_EQ(sim->output().find("shutdown"), std::string::npos) << sim->output();
    // The host's commanded positions, in steps, are where the machine is.
    std::pair<long long, double> machine_x = sim_steps("stepper_x");
    std::pair<long long, double> machine_y = sim_steps("stepper_y");
    EXPECT_EQ(x->step_count(), machine_x.first);
    EXPECT_EQ(y->step_count(), machine_y.first);
    EXPECT_EQ(std::llround((position[0] - 10.0) / STEP_DISTANCE), machine_x.first);
    EXPECT_EQ(std::llround((position[1] - 50.0) / STEP_DISTANCE), machine_y.first);
    EXPECT_NEAR(machine_x.second, position[0], STEP_DISTANCE);
    EXPECT_NEAR(machine_y.second, position[1], STEP_DISTANCE);

    // The positions file followed the carriages there.
    std::ifstream positions(positions_path);
    std::string line, last;
    size_t lines = 0;
    while (std::getline(positions, line)) {
        last = line;
        ++lines;
    }
    EXPECT_GT(lines, 100u);
    double seconds = 0, file_x = 0, file_y = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "%lf x=%lf y=%lf", &seconds, &file_x, &file_y), 3) << last;
    EXPECT_NEAR(file_x, machine_x.second, 1e-5);
    EXPECT_NEAR(file_y, machine_y.second, 1e-5);
}
