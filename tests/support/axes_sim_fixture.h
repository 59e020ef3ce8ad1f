// A whole printer host in this process against the firmware simulator,
// driven through the operator channel as the screen does: the factory
// configuration (or a variant of it) on the simulator's serial port, lines
// run until their motion is done at the MCU, and the simulator's step counts
// and carriage positions read back.
#pragma once

#include "host/command_queues.h"
#include "host/printer.h"
#include "mcu/mcu.h"
#include "mcu/modules.h"
#include "mcu/objects/dsp_motor.h"
#include "motion/kinematics.h"
#include "motion/modules.h"
#include "motion/printer_rail.h"
#include "motion/toolhead.h"
#include "platform/clock.h"
#include "sim/operator/operator_channel.h"
#include "tests/support/factory_config.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/steps_answer.h"
#include "ui/ui_printer_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The steppers of the three axes, in axis order.
inline const char* const AXIS_STEPPERS[3] = {"stepper_x", "stepper_y", "stepper_z"};

struct AxesSimFixture : ::testing::Test {
    SimulatedPrinter sim;
    Printer* printer = nullptr;
    ToolHead* toolhead = nullptr;

    ~AxesSimFixture() override
    {
        operator_channel_stop();
        ui_command_queue.clear();
        ui_command_queue.clear_flag();
    }

    // `machine`: the simulator's file (start positions, switch offsets);
    // `sim_args`: further options of the simulator.
    void start(const std::string& config, const std::string& machine, const std::vector<std::string>& sim_args = {})
    {
        sim.root.write_file("/user/mcu_sim.cfg", machine);
        sim.configure(config, "", sim_args);
        sim.setup();
        printer = sim.printer.get();
        toolhead = find_toolhead(*printer);
        ASSERT_NE(toolhead->kinematics(), nullptr);
        ASSERT_EQ(find_mcu(*printer)->state_text(), "ready");
        register_ui_callbacks();  // the operator channel queues lines as the screen does
        ASSERT_TRUE(operator_channel_start());
    }
    // Host passes at the real clock until done() or the timeout; false on timeout.
    bool run_until(const std::function<bool()>& done, double timeout)
    {
        double end = monotonic_seconds() + timeout;
        while (monotonic_seconds() < end) {
            printer->run_host_pass(monotonic_seconds());
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Runs the lines and waits until their motion is done at the MCU.
    void gcode(const std::vector<std::string>& lines, double timeout = 30.0)
    {
        for (const std::string& line : lines)
            ASSERT_EQ(operator_request("gcode " + line), "ok") << line;
        ASSERT_TRUE(run_until([] { return ui_command_queue.size() == 0 && !ui_command_queue.flagged(); }, timeout));
        double end = toolhead->queued_end_time();
        MCU* mcu = find_mcu(*printer);
        // The simulator checks the steps a little behind its clock.
        ASSERT_TRUE(run_until([&] { return mcu->print_time_at_host_time(monotonic_seconds()) > end + 0.3; }, timeout));
    }
    DSP_motor& motor(int rail)
    {
        return *toolhead->kinematics()->rails[static_cast<size_t>(rail)]->get_steppers().front();
    }
    // The simulator's step count of a motor and the position of its axis.
    std::pair<long long, double> machine(const std::string& name)
    {
        return parse_steps_answer(operator_request("poke steps " + name));
    }
};
