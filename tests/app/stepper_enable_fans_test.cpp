// The fans that follow stepper enables read the motion side's stepper
// enable module: steppers built from their sections switch a controller fan
// and a generic fan on and off.
#include "app/stepper_enable_fans.h"

#include "heaters/controller_fan.h"
#include "heaters/printer_fan_generic.h"
#include "motion/modules.h"
#include "motion/stepper_enable.h"
#include "motion/stepper_from_section.h"
#include "tests/motion/offline_stepper_bench.h"
#include "tests/support/fake_fan_pins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char* const SECTIONS = R"([stepper_x]
step_pin: PA1
dir_pin: PB1
rotation_distance: 40
microsteps: 16
[stepper_y]
step_pin: PA2
dir_pin: PB2
rotation_distance: 40
microsteps: 16
[controller_fan board]
pin: PC1
idle_timeout: 1
idle_speed: 0.5
kick_start_time: 0
heater:
[fan_generic exhaust]
pin: PC2
kick_start_time: 0
)";

}  // namespace

TEST(StepperEnableFans, FollowTheSteppersOfTheirSections)
{
    OfflineStepperBench bench;
    bench.start_with(SECTIONS);
    for (const char* name : {"stepper_x", "stepper_y"})
        bench.keep(create_stepper(bench.printer, name, false));
    bench.configure();
    bench.time_step_queues();
    FakeFanPins pins;
    ControllerFan board(bench.printer, "controller_fan board", stepper_enable_reader(bench.printer), &pins);
    PrinterFanGeneric exhaust(bench.printer, "fan_generic exhaust", stepper_enable_reader(bench.printer), &pins);
    bench.printer.emit_event("open");
    bench.make_ready();
    EXPECT_EQ(board.stepper_names(), (std::vector<std::string>{"stepper_x", "stepper_y"}));

    PrinterStepperEnable& steppers = *find_stepper_enable(bench.printer);
    const struct {
        const char* what;
        const char* enable;  // a stepper to enable, or "" to keep
        const char* line;    // a command to run, or ""
        double board_value;
        double exhaust_request;
    } steps[] = {
        {"all off", "", "", 0.0, 0.0},
        {"stepper_y on", "stepper_y", "", 1.0, 1.0},
        {"M18", "", "M18", 0.5, 0.0},
        {"idle time over", "", "", 0.0, 0.0},
        {"stepper_x on", "stepper_x", "", 1.0, 1.0},
    };
    double now = 10.0;
    for (const auto& step : steps) {
        if (*step.enable)
            steppers.tracking_for(step.enable)->enable(now);
        if (*step.line)
            bench.run(step.line);
        board.callback(now);
        exhaust.genericfan_check_event(now);
        EXPECT_EQ(board.get_status().speed, step.board_value) << step.what;
        EXPECT_EQ(exhaust.fan().requested_speed(), step.exhaust_request) << step.what;
        now += 1.0;
    }
}
