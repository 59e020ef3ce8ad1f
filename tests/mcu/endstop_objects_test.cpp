// The stepper and endstop objects without a firmware behind them: the
// stepper's rounding of its MCU position, which steppers an endstop takes,
// and state reports that lack what the host needs.
#include "app/module_table.h"
#include "host/printer.h"
#include "host/reactor.h"
#include "mcu/main_clock_sync.h"
#include "mcu/mcu.h"
#include "mcu/objects/dsp_limit.h"
#include "mcu/objects/dsp_motor.h"
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "tests/support/configured_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace {

// Two MCUs are built from configuration alone, with no connection opened, so a test can put
// steppers and endstops on either one. The MCUs are declared after the reactor and clock syncs and
// are therefore destroyed before them.
struct EndstopObjectsTest : ::testing::Test, ConfiguredPrinter {
    Reactor reactor;
    ClockSyncMain main_sync;
    ClockSyncMain extra_sync;
    std::unique_ptr<MCU> mcu;
    std::unique_ptr<MCU> extra;

    EndstopObjectsTest()
    {
        load("[mcu]\nserial: /dev/ttyUSB7\n\n[mcu extra]\nserial: /dev/ttyUSB8\n");
        printer.set_reactor(&reactor);
        use_printer_modules(printer);
        mcu = std::make_unique<MCU>(printer, "mcu", main_sync);
        extra = std::make_unique<MCU>(printer, "mcu extra", extra_sync);
    }

    std::unique_ptr<DSP_motor> motor(const std::string& chip = "")
    {
        // The chip prefix selects the MCU: an empty one gives PA0 on the main MCU, "extra:" gives
        // extra:PA0 on the second. The step distance of 1.0 makes positions and step counts the
        // same number.
        return std::make_unique<DSP_motor>("stepper_x", pins.resolve(chip + "PA0", false, false, "", "stepper_x", "step_pin"),
                                           pins.resolve(chip + "PA1", true, false, "", "stepper_x", "dir_pin"), 1.0,
                                           false);
    }
};

}  // namespace

TEST_F(EndstopObjectsTest, TheStepCountRoundsHalvesAwayFromZero)
{
    std::unique_ptr<DSP_motor> stepper = motor();
    step_solver* solver = cartesian_solver_alloc('x');
    stepper->swap_solver(solver);
    stepper->set_mcu_position(5);  // offset 5 at commanded position 0
    struct Case {
        double commanded;
        int64_t steps;
    };
    // The offset is added before rounding: -2.5 + 5 = 2.5 gives 3, whereas rounding -2.5 first
    // would give 2. The case -7.5 + 5 = -2.5 gives -3, which tells this rounding apart from adding
    // a half and rounding down. The other values lie just beside the halves.
    for (const Case& c : {Case{-2.5, 3}, Case{-7.5, -3}, Case{-2.6, 2}, Case{-7.4, -2}, Case{0.0, 5}}) {
        step_solver_set_position(solver, c.commanded, 0.0, 0.0);
        EXPECT_EQ(stepper->step_count(), c.steps) << c.commanded;
    }
    // Attaching another solver keeps the MCU position.
    stepper->attach_axis_solver('y');
    EXPECT_EQ(stepper->step_count(), 5);
    // The test allocated this solver, and by now the stepper has moved on to another, so it can be
    // freed.
    step_solver_free(solver);
}

TEST_F(EndstopObjectsTest, AnEndstopStopsOnlySteppersOfItsOwnMcu)
{
    std::unique_ptr<DSP_motor> local = motor();
    std::unique_ptr<DSP_motor> remote = motor("extra:");
    std::unique_ptr<DSP_limit> endstop(static_cast<DSP_limit*>(pins.create_pin("endstop", "^!PB0", "stepper_x", "endstop_pin")));
    // The stepper of the other MCU is passed over without an error, and attaching it first shows
    // that it does not keep the local one out.
    endstop->attach_stepper(remote.get());
    endstop->attach_stepper(local.get());
    EXPECT_EQ(endstop->steppers(), (std::vector<DSP_motor*>{local.get()}));
    // The endstop's id comes before its trigger-sync object's; the pin's flags are kept.
    EXPECT_EQ(endstop->event().get_oid(), endstop->get_oid() + 1);
    EXPECT_EQ(endstop->invert(), 1);
}

TEST_F(EndstopObjectsTest, AStateReportLackingItsParametersIsAProtocolErrorNotAnException)
{
    std::unique_ptr<DSP_limit> endstop(static_cast<DSP_limit*>(pins.create_pin("endstop", "PB0", "stepper_x", "endstop_pin")));
    LogCapture log;
    struct Case {
        std::map<std::string, int32_t> params;
        const char* missing;
    };
    // The second report lacks "3" as well, yet the error has to name "4".
    const Case cases[] = {{{{"id", 1}}, "\"2\""}, {{{"id", 1}, {"2", 1}}, "\"4\""}};
    for (const Case& c : cases) {
        ParseResult state;
        state.name = "77";
        state.int_params = c.params;
        // A nonzero end clock marks a homing move as pending, so the handler has to look at the
        // report's parameters.
        endstop->event().set_home_end_clock(100);
        EXPECT_NO_THROW(endstop->event().on_state(state));
        EXPECT_NE(printer.shutdown_reason().find("protocol error"), std::string::npos);
        // Neither the log nor the printer is reset between the cases, so only the parameter named
        // in the log shows that the second report was rejected for its own reason.
        std::string logged;
        for (const std::string& line : log.lines())
            logged += line;
        EXPECT_NE(logged.find(std::string("lacks parameter ") + c.missing), std::string::npos) << logged;
    }
    // A still-armed report with no homing end pending does nothing.
    ParseResult armed;
    armed.name = "77";
    armed.int_params = {{"id", 1}, {"2", 1}, {"3", 0}, {"4", 5}};
    // Zero means that no homing end is pending. This report is complete, so it must pass quietly
    // and leave the clock at zero.
    endstop->event().set_home_end_clock(0);
    EXPECT_NO_THROW(endstop->event().on_state(armed));
    EXPECT_EQ(endstop->event().home_end_clock(), 0u);
}
