// Stepper enabling: the enabled flag and the users' counter of each enable
// pin, switching on at a stepper's first move, M18/M84 and
// SET_STEPPER_ENABLE, and two steppers that share one enable pin.
#include "motion/modules.h"
#include "motion/stepper_enable.h"

#include "host/printer.h"
#include "motion/stepper_from_section.h"
#include "steps/itersolve.h"
#include "steps/step_solver_kinds.h"
#include "tests/motion/offline_stepper_bench.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The dir pin takes its number from the step pin: PA3 gives PB3. That works only for a step pin
// with a two-character prefix and no leading modifier. An empty enable pin leaves the option out,
// which makes a stepper without an enable output.
std::string stepper_section(const std::string& name, const std::string& step_pin, const std::string& enable_pin)
{
    std::string text = "[" + name + "]\nstep_pin: " + step_pin + "\ndir_pin: PB" + step_pin.substr(2) +
                       "\nrotation_distance: 40\nmicrosteps: 16\n";
    if (!enable_pin.empty())
        text += "enable_pin: " + enable_pin + "\n";
    return text + "\n";
}

struct StepperEnableTest : ::testing::Test, OfflineStepperBench {
    // Builds the steppers (name, step pin, enable pin) from their sections
    // and configures the MCU, so that enable outputs can be set.
    void build(const std::vector<std::vector<std::string>>& steppers_to_make)
    {
        std::string text;
        for (const auto& s : steppers_to_make)
            text += stepper_section(s[0], s[1], s[2]);
        // All sections are loaded as one text before the first stepper is created, as each
        // create_stepper call looks up its section by name in the same printer.
        start_with(text);
        for (const auto& s : steppers_to_make)
            keep(create_stepper(printer, s[0], false));
        configure();
        time_step_queues();
        make_ready();
    }
    // Dereferences the lookup, so a stepper or the module itself must have been created before;
    // until then find_stepper_enable returns null.
    PrinterStepperEnable& module() { return *find_stepper_enable(printer); }
    // The name must belong to a stepper that was built, because tracking_for returns null for an
    // unknown one.
    EnableTracking& tracker(const std::string& name) { return *module().tracking_for(name); }

    // Records every state change of the named steppers as "name:on@time" / "name:off@time".
    std::vector<std::string> changes;
    // Call this after build, since the trackers come into being with the steppers.
    void watch(const std::vector<std::string>& names)
    {
        // The callback copies the name. The list may be a temporary, as when get_steppers() is
        // passed directly, and a reference into it would dangle by the time a state changes.
        for (const std::string& name : names)
            tracker(name).on_change([this, name](double print_time, bool enabled) {
                changes.push_back(name + (enabled ? ":on@" : ":off@") + std::to_string(print_time));
            });
    }
};

}  // namespace

TEST_F(StepperEnableTest, StateChangesCallBackOnceAndCountTheUsersOfThePin)
{
    build({{"stepper_x", "PA1", "PC1"}, {"stepper_y", "PA2", ""}});
    watch({"stepper_x", "stepper_y"});
    struct Case {
        const char* stepper;
        bool owns_pin;
        int idle_count;
    };
    // Without a pin there is no output object and the count starts at NO_PIN_COUNT instead of 0.
    // It still goes up by one on enabling and back on disabling, so the same checks serve both
    // steppers.
    for (const Case& c : {Case{"stepper_x", true, 0}, Case{"stepper_y", false, EnablePinCounter::NO_PIN_COUNT}}) {
        SCOPED_TRACE(c.stepper);
        changes.clear();
        EnableTracking& t = tracker(c.stepper);
        EXPECT_EQ(t.owns_enable_pin(), c.owns_pin);
        EXPECT_EQ(t.pin_counter().output != nullptr, c.owns_pin);
        EXPECT_FALSE(t.is_enabled());
        EXPECT_EQ(t.pin_counter().count, c.idle_count);
        t.disable(0.5);  // already off: nothing
        t.enable(1.0);
        t.enable(1.5);  // already on: nothing
        EXPECT_TRUE(t.is_enabled());
        EXPECT_EQ(t.pin_counter().count, c.idle_count + 1);
        t.disable(2.0);
        EXPECT_FALSE(t.is_enabled());
        EXPECT_EQ(t.pin_counter().count, c.idle_count);
        const std::string name = c.stepper;
        // Four calls leave two entries. The times 1.0 and 2.0 show that the repeated calls at 0.5
        // and 1.5 neither reported nor moved a change.
        EXPECT_EQ(changes, (std::vector<std::string>{name + ":on@1.000000", name + ":off@2.000000"}));
    }
}

TEST_F(StepperEnableTest, AMoveSwitchesOnAtItsStartAStepperWithoutPinOnlyAfterAnEnableAndASwitchOff)
{
    build({{"stepper_x", "PA1", "PC1"}, {"stepper_y", "PA2", ""}});
    watch({"stepper_x", "stepper_y"});
    // The arguments are start time, start position, distance and speed. Later moves start where
    // the previous one ended: 0 + 5 = 5, then 5 + 0.5 = 5.5, then 5.5 + 5 = 10.5.
    queue_x_move(1.25, 0.0, 5.0, 50.0);
    // Steps are made up to 1.5, past the move's start at 1.25. The switch-on happens during this
    // step generation and not when the move is queued, and it carries the time of the move.
    ASSERT_EQ(make_steps(1.5), 0);
    // The stepper with its own pin is on from the move's start; the other
    // one was never switched on or off and stays as it is.
    EXPECT_EQ(changes, std::vector<std::string>{"stepper_x:on@1.250000"});
    EXPECT_TRUE(module().is_stepper_enabled("stepper_x"));
    EXPECT_FALSE(module().is_stepper_enabled("stepper_y"));

    // Switching off a stepper that was never on hooks nothing either; once
    // switched on and off, its next move switches it on.
    run("M84");
    changes.clear();
    queue_x_move(2.5, 5.0, 0.5, 50.0);
    ASSERT_EQ(make_steps(2.6), 0);
    EXPECT_EQ(changes, std::vector<std::string>{"stepper_x:on@2.500000"});
    // ENABLE is left out, which switches the stepper on. Together with the M84 that follows, this
    // gives stepper_y the on and off it needs before a move can switch it on.
    run("SET_STEPPER_ENABLE STEPPER=stepper_y");
    run("M84");
    // Drops the changes made by the two commands, so that the list holds only what the next move
    // causes.
    changes.clear();
    queue_x_move(3.0, 5.5, 5.0, 50.0);
    ASSERT_EQ(make_steps(3.2), 0);
    EXPECT_EQ(changes, (std::vector<std::string>{"stepper_x:on@3.000000", "stepper_y:on@3.000000"}));
    // Once on, further moves change nothing.
    changes.clear();
    queue_x_move(4.0, 10.5, 5.0, 50.0);
    ASSERT_EQ(make_steps(4.2), 0);
    EXPECT_TRUE(changes.empty());
}

TEST_F(StepperEnableTest, ASmoothingSolverSwitchesOnBeforeItsFirstStep)
{
    // Pressure advance smooths over a window: the first steps come half a
    // window before the move, and the driver must be on by then.
    build({{"extruder", "PA1", "PC1"}});
    watch({"extruder"});
    step_solver* solver = extruder_solver_alloc();
    // Half of the 0.04 window is 0.02, so the switch-on is expected at 1.25 - 0.02 = 1.23, ahead
    // of the move itself.
    extruder_set_smooth_time(solver, 0.04);
    steppers[0]->swap_solver(solver);
    steppers[0]->set_motion_queue(queue);
    queue_x_move(1.25, 0.0, 5.0, 50.0);
    ASSERT_EQ(make_steps(1.5), 0);
    EXPECT_EQ(changes, std::vector<std::string>{"extruder:on@1.230000"});
    // The test allocated this solver and frees it itself, after the last step generation that uses
    // it.
    step_solver_free(solver);
}

TEST_F(StepperEnableTest, M18AndM84SwitchAllOffInNameOrderBetweenTwoDwells)
{
    // The sections are deliberately out of order. The expected lists are sorted by name, so
    // neither the order of creation nor that of the configuration may show through.
    build({{"stepper_z", "PA3", "PC3"}, {"stepper_x", "PA1", "PC1"}, {"extruder", "PA4", "PC4"},
           {"stepper_y", "PA2", "PC2"}});
    EXPECT_EQ(module().get_steppers(),
              (std::vector<std::string>{"extruder", "stepper_x", "stepper_y", "stepper_z"}));
    std::vector<double> motor_off;
    printer.on_event_time("stepper_enable:motor_off:99", [&](double t) { motor_off.push_back(t); });
    watch(module().get_steppers());
    for (const char* command : {"M84", "M18"}) {
        SCOPED_TRACE(command);
        // Every stepper is switched on again for each command, because switching off one that is
        // already off reports no change and the expected list would stay empty.
        for (const std::string& name : module().get_steppers())
            tracker(name).enable(1.0);
        changes.clear();
        motor_off.clear();
        toolhead.dwells.clear();
        // This is where the switch-off time comes from: all four changes and the motor_off event
        // must carry 7.5, although the steppers were enabled at 1.0.
        toolhead.end_time = 7.5;
        run(command);
        EXPECT_EQ(changes, (std::vector<std::string>{"extruder:off@7.500000", "stepper_x:off@7.500000",
                                                     "stepper_y:off@7.500000", "stepper_z:off@7.500000"}));
        EXPECT_EQ(motor_off, std::vector<double>{7.5});
        EXPECT_EQ(toolhead.dwells, (std::vector<double>{0.1, 0.1}));
    }
}

TEST_F(StepperEnableTest, M84WithoutSteppersStillDwellsAndTellsTheKinematics)
{
    start_with("");
    // The module is created directly, as there is no stepper here whose creation would bring it
    // along.
    stepper_enable_module(printer);
    make_ready();
    int motor_off = 0;
    printer.on_event_time("stepper_enable:motor_off:99", [&](double) { ++motor_off; });
    run("M84");
    EXPECT_EQ(motor_off, 1);
    EXPECT_EQ(toolhead.dwells, (std::vector<double>{0.1, 0.1}));
}

TEST_F(StepperEnableTest, ARestartRequestSwitchesAllOff)
{
    build({{"stepper_x", "PA1", "PC1"}});
    tracker("stepper_x").enable(1.0);
    // The event is emitted by hand with its time. No command runs, so the switching off must come
    // from the module's own handler.
    printer.emit_event_time("gcode:request_restart", 3.0);
    EXPECT_FALSE(module().is_stepper_enabled("stepper_x"));
}

TEST_F(StepperEnableTest, SetStepperEnableSwitchesOneStepper)
{
    build({{"stepper_x", "PA1", "PC1"}, {"stepper_y", "PA2", "PC2"}});
    struct Case {
        const char* line;
        bool x_before;
        bool x_after;
    };
    // A value other than 0 counts as on, as 5 shows, and a missing ENABLE does too. The last case
    // repeats the current state: nothing changes, yet both dwells are still made.
    const Case cases[] = {
        {"SET_STEPPER_ENABLE STEPPER=stepper_x ENABLE=5", false, true},
        {"SET_STEPPER_ENABLE STEPPER=stepper_x ENABLE=0", true, false},
        {"SET_STEPPER_ENABLE STEPPER=stepper_x", false, true},
        {"SET_STEPPER_ENABLE STEPPER=stepper_x ENABLE=1", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The starting state is set through the tracker and not by a command, so it does not
        // depend on what is being tested or on the previous case.
        if (c.x_before)
            tracker("stepper_x").enable(0.5);
        else
            tracker("stepper_x").disable(0.5);
        toolhead.dwells.clear();
        run(c.line);
        EXPECT_EQ(module().is_stepper_enabled("stepper_x"), c.x_after);
        EXPECT_FALSE(module().is_stepper_enabled("stepper_y"));
        EXPECT_EQ(toolhead.dwells, (std::vector<double>{0.1, 0.1}));
    }
}

TEST_F(StepperEnableTest, AnUnknownOrMissingStepperIsAnsweredAndChangesNothing)
{
    build({{"stepper_x", "PA1", "PC1"}});
    LogCapture log;
    // A missing STEPPER is treated like an unknown name that is empty, so its answer ends right
    // after the space.
    for (const std::pair<const char*, const char*>& c :
         {std::make_pair("SET_STEPPER_ENABLE STEPPER=stepper_q ENABLE=1", "stepper_q"),
          std::make_pair("SET_STEPPER_ENABLE", "")}) {
        SCOPED_TRACE(c.first);
        log.clear();
        toolhead.dwells.clear();
        run(c.first);
        EXPECT_EQ(log.messages("gcode"),
                  std::vector<std::string>{std::string("Info:SET_STEPPER_ENABLE: Invalid stepper ") + c.second + "\n"});
        // The name is checked before the first dwell, so a bad command does not hold up the tool
        // head.
        EXPECT_TRUE(toolhead.dwells.empty());
        EXPECT_FALSE(module().is_stepper_enabled("stepper_x"));
    }
    EXPECT_EQ(module().tracking_for("stepper_q"), nullptr);
    EXPECT_EQ(module().get_steppers(), std::vector<std::string>{"stepper_x"});
}

TEST_F(StepperEnableTest, StepperOnOneEnablePinShareOneOutputThatStaysOnWhileOneIsEnabled)
{
    build({{"stepper_x", "PA1", "!PC1"}, {"stepper_y", "PA2", "!PC1"}, {"stepper_z", "PA3", "PC3"}});
    EnableTracking& x = tracker("stepper_x");
    EnableTracking& y = tracker("stepper_y");
    // Addresses are compared because equal counts would prove nothing. The counts below only make
    // sense when both trackers hold the same counter, hence the ASSERT.
    ASSERT_EQ(&x.pin_counter(), &y.pin_counter());
    EXPECT_NE(&x.pin_counter(), &tracker("stepper_z").pin_counter());
    EXPECT_TRUE(x.owns_enable_pin());
    EXPECT_TRUE(y.owns_enable_pin());
    // One output object on the MCU for the shared pin: x, y, z steppers, two outputs.
    EXPECT_EQ(mcu->object_count(), 5);

    x.enable(1.0);
    y.enable(1.1);
    // Both enables went into the one counter: 0 + 1 + 1 = 2. Each tracker keeps its own enabled
    // flag, so switching x off takes one user away and leaves y enabled.
    EXPECT_EQ(x.pin_counter().count, 2);
    run("SET_STEPPER_ENABLE STEPPER=stepper_x ENABLE=0");
    EXPECT_FALSE(x.is_enabled());
    EXPECT_TRUE(y.is_enabled());
    EXPECT_EQ(y.pin_counter().count, 1);  // the pin stays on for y
    run("SET_STEPPER_ENABLE STEPPER=stepper_y ENABLE=0");
    EXPECT_EQ(y.pin_counter().count, 0);
}
