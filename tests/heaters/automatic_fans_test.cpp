// The rules of the automatic fans: the heater fan follows its heaters'
// targets and temperatures, the controller fan its steppers and heaters with
// the idle countdown, the generic fan the motion steppers and its command.
#include "heaters/controller_fan.h"
#include "heaters/printer_fan_generic.h"
#include "heaters/printer_heater_fan.h"
#include "heaters/stepper_enable_reader.h"
#include "tests/support/fake_fan_pins.h"
#include "tests/support/fan_printer.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The two fields are independent: a name can be enabled without being listed in names, as
// stepper_a is in the generic fan test.
class FakeStepperEnable : public StepperEnableReader {
public:
    bool is_stepper_enabled(const std::string& name) const override { return enabled.count(name) != 0; }
    std::vector<std::string> stepper_names() const override { return names; }

    std::set<std::string> enabled;
    std::vector<std::string> names{"extruder", "stepper_x", "stepper_y", "stepper_z"};
};

// Heaters on fake pins, fans on fake fan pins, readings fed by hand.
struct AutomaticFanTest : testing::Test {
    HeaterPrinter host;
    FakeFanPins fan_pins;
    FakeStepperEnable steppers;
    Heater* extruder = nullptr;
    Heater* bed = nullptr;
    double now = 100.0;

    void load(const std::string& fan_sections)
    {
        // Both heaters are created here, before a test builds its fan. Starting the host is left
        // to the test, so that it happens once the fan exists.
        host.load(heater_section("extruder", WATERMARK) + heater_section("heater_bed", WATERMARK) + fan_sections);
        extruder = host.extruder();
        bed = host.heaters->create_heater("heater_bed", "B");
    }
    // One reading of each heater at now; a target < 0 leaves it.
    void heaters_at(double extruder_temp, double extruder_target, double bed_temp, double bed_target)
    {
        extruder->on_temperature(now, extruder_temp, 1000);
        bed->on_temperature(now, bed_temp, 1000);
        // Zero is passed on as a target, so a step can switch a heater off again.
        if (extruder_target >= 0)
            extruder->set_target_unclamped(extruder_target);
        if (bed_target >= 0)
            bed->set_target_unclamped(bed_target);
    }
    // The values the fan wrote since the last call.
    std::vector<double> written()
    {
        std::vector<double> values;
        // Reads the first PWM output made, so a fan must have been built before; at() throws
        // otherwise. The queue is emptied afterwards, which makes an empty result mean that
        // nothing was written since the last call.
        for (const QueuedFanValue& write : fan_pins.pwms.at(0)->queued)
            values.push_back(write.value);
        fan_pins.pwms.at(0)->queued.clear();
        return values;
    }
};

using Values = std::vector<double>;

}  // namespace

TEST_F(AutomaticFanTest, HeaterFanRunsWhileAHeaterHasATargetOrIsHot)
{
    load("[heater_fan hotend]\npin: PB0\nheater: extruder , heater_bed, chamber\nheater_temp: 50\n"
         "fan_speed: 0.8\nkick_start_time: 0\n");
    PrinterHeaterFan fan(host.printer, "heater_fan hotend", &fan_pins);
    host.start();
    ASSERT_EQ(fan.heaters().size(), 2u) << "both trimmed names found, the unknown one left out";
    const struct {
        const char* what;
        double extruder_temp, extruder_target, bed_temp, bed_target;
        // The fan writes only when its value changes, so each row depends on the ones before it.
        // The second row writes 0.8; in the third the targets are gone but 60 is above 50, so 0.8
        // stands and nothing is written; in the fourth exactly 50 no longer counts and 0.0 is
        // written.
        Values expected;
    } steps[] = {
        {"cold, no target: stays off", 25, 0, 25, 0, {}},
        {"a target on the second heater", 25, 0, 25, 60, {0.8}},
        {"still needed: nothing written", 60, 0, 30, 0, {}},
        {"exactly heater_temp is not hot", 50, 0, 30, 0, {0.0}},
        {"above heater_temp", 50.5, 0, 30, 0, {0.8}},
        {"a target on a cold nozzle", 25, 200, 25, 0, {}},
        {"all off and cool", 25, 0, 25, 0, {0.0}},
    };
    for (const auto& step : steps) {
        now += 1.0;
        heaters_at(step.extruder_temp, step.extruder_target, step.bed_temp, step.bed_target);
        // The callback returns the time of its next run, one second on.
        EXPECT_EQ(fan.callback(now), now + 1.0);
        EXPECT_EQ(written(), step.expected) << step.what;
    }
}

TEST_F(AutomaticFanTest, HeaterFanStopsWhenTheReadingsStop)
{
    // Heater, threshold and speed are left to their defaults: an extruder at 120 without a target
    // is enough to run the fan at 1.0.
    load("[heater_fan hotend]\npin: PB0\nkick_start_time: 0\n");
    PrinterHeaterFan fan(host.printer, "heater_fan hotend", &fan_pins);
    host.start();
    heaters_at(120, 0, 25, 0);
    fan.callback(now);
    EXPECT_EQ(written(), Values{1.0});
    // Six seconds without a reading: the heater reports 0.
    EXPECT_EQ(fan.callback(now + 6.0), now + 7.0);
    EXPECT_EQ(written(), Values{0.0});
}

TEST_F(AutomaticFanTest, ControllerFanCountsDownAtIdleSpeed)
{
    load("[controller_fan board]\npin: PB0\nidle_speed: 0.3\nidle_timeout: 2\nkick_start_time: 0\n"
         "heater: extruder, heater_bed\n");
    ControllerFan fan(host.printer, "controller_fan board", steppers, &fan_pins);
    host.start();
    EXPECT_EQ(fan.stepper_names(), steppers.names) << "no stepper listed: all of them";
    const struct {
        const char* what;
        std::set<std::string> enabled;
        double bed_target;
        Values expected;
        // The count begins at idle_timeout, so a fan that was never needed does not start with an
        // idle phase. Any need resets it to 0. With a timeout of 2, the first idle run writes 0.3
        // and counts 1, the second counts 2 and keeps the speed, and the third finds the count
        // used up and writes 0.0.
        int idle_count;
    } steps[] = {
        {"nothing active at start: stays off", {}, 0, {}, 2},
        {"a stepper enabled", {"stepper_y"}, 0, {1.0}, 0},
        {"two steppers: still needed", {"stepper_x", "extruder"}, 0, {}, 0},
        {"first idle run", {}, 0, {0.3}, 1},
        {"second idle run", {}, 0, {}, 2},
        {"idle time over", {}, 0, {0.0}, 2},
        {"a heater target after a blank", {}, 60, {1.0}, 0},
        {"the heater off again", {}, 0, {0.3}, 1},
        {"needed again within the idle time", {"stepper_z"}, 0, {1.0}, 0},
    };
    for (const auto& step : steps) {
        now += 1.0;
        steppers.enabled = step.enabled;
        // Both temperatures stay at 25, so the heater row switches the fan on by its target alone.
        heaters_at(25, 0, 25, step.bed_target);
        EXPECT_EQ(fan.callback(now), now + 1.0);
        EXPECT_EQ(written(), step.expected) << step.what;
        EXPECT_EQ(fan.idle_count(), step.idle_count) << step.what;
    }
}

TEST_F(AutomaticFanTest, ControllerFanWatchesOnlyItsListedSteppersAndHeaters)
{
    // The blanks are uneven on purpose of the list test: "extruder" has one before it and
    // "stepper_q" none, and both must come out trimmed.
    load("[controller_fan board]\npin: PB0\nstepper: stepper_z, extruder,stepper_q\nheater: heater_bed\n"
         "idle_timeout: 0\nkick_start_time: 0\n");
    ControllerFan fan(host.printer, "controller_fan board", steppers, &fan_pins);
    host.start();
    // The fake reader does not list stepper_q, yet the name is kept, in the order of the section.
    // The heater fan differs here: it leaves out a heater it cannot find.
    EXPECT_EQ(fan.stepper_names(), (std::vector<std::string>{"stepper_z", "extruder", "stepper_q"}));
    const struct {
        const char* what;
        std::set<std::string> enabled;
        double extruder_target;
        // The first two rows expect no write because the fan is off and stays off. With
        // idle_timeout 0 the run after the last need goes straight from 1.0 to 0.0, with no idle
        // speed between.
        Values expected;
    } steps[] = {
        {"an unlisted stepper", {"stepper_x"}, 0, {}},
        {"an unlisted heater", {}, 200, {}},
        {"a listed stepper after a blank", {"extruder"}, 0, {1.0}},
        {"no idle time: off at once", {}, 0, {0.0}},
    };
    for (const auto& step : steps) {
        now += 1.0;
        steppers.enabled = step.enabled;
        heaters_at(25, step.extruder_target, 25, 0);
        fan.callback(now);
        EXPECT_EQ(written(), step.expected) << step.what;
    }
}

TEST_F(AutomaticFanTest, ControllerFanOptionsDefaultToFullSpeed)
{
    load("[controller_fan board]\npin: PB0\nfan_speed: 0.6\nkick_start_time: 0\n");
    ControllerFan fan(host.printer, "controller_fan board", steppers, &fan_pins);
    host.start();
    EXPECT_EQ(fan.heaters().size(), 2u) << "extruder and heater_bed by default";
    // No run has happened yet, so this is the starting count, which equals the default idle
    // timeout.
    EXPECT_EQ(fan.idle_count(), 30);
    steppers.enabled = {"stepper_x"};
    fan.callback(now += 1.0);
    steppers.enabled.clear();
    fan.callback(now += 1.0);
    // Two runs but one write: the first sets 0.6 for the enabled stepper, the second changes to
    // idle speed, which is also 0.6 and so is not written again.
    EXPECT_EQ(written(), (Values{0.6})) << "idle speed defaults to fan_speed";
    EXPECT_EQ(fan_pins.pwms.at(0)->shutdown_value, 0.0);
}

// The timer overrides the command: each run sets the speed to 1.0 while a motion stepper is
// enabled and to 0.0 otherwise, so a commanded speed lasts only until the next run.
TEST(GenericFan, FollowsTheMotionSteppersAndItsCommand)
{
    FanPrinter host;
    host.load("[fan_generic exhaust]\npin: PB0\nkick_start_time: 0\n[fan_generic intake]\npin: PB1\n"
              "kick_start_time: 0\n");
    FakeStepperEnable steppers;
    PrinterFanGeneric exhaust(host.printer, "fan_generic exhaust", steppers, &host.pins);
    PrinterFanGeneric intake(host.printer, "fan_generic intake", steppers, &host.pins);
    host.start();
    EXPECT_EQ(exhaust.name(), "exhaust");
    const struct {
        const char* what;
        // The command name starts with the fan's own name, which is how two fans on one printer
        // keep their commands apart. SPEED=127.5 gives a requested speed of 0.5.
        const char* line;  // run before the timer, if any
        std::set<std::string> enabled;
        // The value before the timer is what the previous row left, unless this row's command
        // changed it. The stepper_a row therefore begins at 1.0 from the extruder row, and the
        // failed command leaves the 0.0 of the row before it.
        double requested_before_timer, requested_after_timer;
    } steps[] = {
        {"nothing enabled", "", {}, 0.0, 0.0},
        {"the speed command", "exhaustSET_FAN_SPEED FAN=exhaust SPEED=127.5", {}, 0.5, 0.0},
        {"another fan's command", "intakeSET_FAN_SPEED FAN=intake SPEED=255", {}, 0.0, 0.0},
        {"an extruder stepper enabled", "", {"extruder"}, 0.0, 1.0},
        {"a stepper outside the motion axes", "", {"stepper_a"}, 1.0, 0.0},
        {"a non-numeric speed fails", "exhaustSET_FAN_SPEED FAN=exhaust SPEED=x", {"stepper_z"}, 0.0, 1.0},
    };
    double now = 10.0;
    for (const auto& step : steps) {
        if (*step.line)
            host.run(step.line);
        EXPECT_DOUBLE_EQ(exhaust.fan().requested_speed(), step.requested_before_timer) << step.what;
        steppers.enabled = step.enabled;
        // Only the exhaust fan's timer is run; the intake fan is there to show that its command
        // leaves the exhaust fan alone.
        EXPECT_EQ(exhaust.genericfan_check_event(now), now + 1.0);
        EXPECT_DOUBLE_EQ(exhaust.fan().requested_speed(), step.requested_after_timer) << step.what;
        now += 1.0;
    }
}
