// A tool head on a printer with a main MCU whose clock the test sets, the
// stand-in kinematics and its step source. The tool head is built from the
// "printer" section given to build().
#pragma once

#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/mcu.h"
#include "motion/toolhead.h"
#include "tests/motion/stand_in_kinematics.h"
#include "tests/support/case_name.h"
#include "tests/support/configured_printer.h"
#include "tests/support/stand_in_clock_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

struct ToolHeadFixture : ::testing::Test, ConfiguredPrinter {
    // No kinematics option: the stand-in kinematics take their place.
    static constexpr const char* DEFAULT_PRINTER = "[printer]\n"
                                                   "max_velocity: 200\n"
                                                   "max_accel: 3000\n";
    StandInClockSync clock;
    std::unique_ptr<MCU> mcu;
    StandInKinematics kinematics;
    std::unique_ptr<ToolHead> toolhead;
    std::unique_ptr<StandInStepSource> steps;

    void build(const std::string& config_text = DEFAULT_PRINTER)
    {
        load(config_text);
        printer.make_reactor();
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        mcu = std::make_unique<MCU>(printer, "mcu", clock);
        printer.register_module("mcu", mcu.get());
        toolhead = std::make_unique<ToolHead>(printer, "printer");
        printer.set_toolhead(toolhead.get());
        toolhead->create_kinematics("printer");
        toolhead->set_kinematics(&kinematics);
        steps = std::make_unique<StandInStepSource>(kinematics, toolhead->move_queue());
        toolhead->add_step_source([this](double flush_time) { (*steps)(flush_time); });
    }

    ~ToolHeadFixture() override
    {
        toolhead.reset();
        mcu.reset();
    }

    Reactor& reactor() { return *printer.reactor(); }
};
