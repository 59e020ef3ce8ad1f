// The fan output: cut-off, scaling, kick start and write spacing on the
// print-time line, the part-fan listeners, the options it reads and the
// restart that stops it.
#include "heaters/fan.h"

#include "heaters/fan_speed_listeners.h"
#include "host/printer.h"
#include "tests/support/fan_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Writes = std::vector<QueuedFanValue>;

// Builds one config section as text. Every fan gets pin PA0, and `lines` may hold several options
// split by newlines or none at all. The closing newline lets sections be joined with + to load two
// fans from one config.
std::string fan_section(const std::string& name, const std::string& lines)
{
    return "[" + name + "]\npin: PA0\n" + lines + "\n";
}

// One row of the speed table. An empty `expected` means that the request must queue nothing at
// all, not that the result is left unchecked.
struct SpeedCase {
    const char* what;
    const char* options;
    double before;  // requested and applied at print time 1 first; < 0: the fan stands
    double request;
    Writes expected;  // asked for at print time 10
};

class FanSpeedTest : public testing::TestWithParam<SpeedCase> {};

}  // namespace

TEST_P(FanSpeedTest, WritesTheScaledValueWithItsKick)
{
    const SpeedCase& row = GetParam();
    FanPrinter host;
    host.load(fan_section("fan", row.options));
    Fan fan(host.printer, "fan", 0.0, &host.pins);
    // The earlier speed is applied at print time 1, so its writes, a kick included, are over long
    // before 10 and the spacing rule can't shift the times under test. Clearing the queue leaves
    // only what the second request writes.
    if (row.before >= 0.0) {
        fan.set_requested_speed(row.before);
        fan.set_speed(1.0);
        host.pwm().queued.clear();
    }
    fan.set_requested_speed(row.request);
    fan.set_speed(10.0);
    EXPECT_EQ(host.pwm().queued, row.expected) << row.what;
    // The last write decides both values: after a kick, the status shows the speed the fan settles
    // at and not the kick. It is the scaled output, so a request of 0.4 with max_power 0.5 reports
    // 0.2. With nothing written there is no entry to compare with.
    if (!row.expected.empty()) {
        EXPECT_DOUBLE_EQ(fan.last_time(), row.expected.back().print_time);
        EXPECT_DOUBLE_EQ(fan.get_status().speed, row.expected.back().value);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FanSpeedTest,
    testing::Values(
        SpeedCase{"full speed is max_power", "max_power: 0.8\nkick_start_time: 0", -1, 1.0, {{10.0, 0.8}}},
        SpeedCase{"half speed is scaled", "max_power: 0.8\nkick_start_time: 0", -1, 0.5, {{10.0, 0.4}}},
        SpeedCase{"beyond full speed is clipped", "max_power: 0.8\nkick_start_time: 0", -1, 2.0, {{10.0, 0.8}}},
        SpeedCase{"below off_below a standing fan stays", "off_below: 0.2", -1, 0.1, {}},
        SpeedCase{"below off_below a running fan stops", "off_below: 0.2\nkick_start_time: 0", 0.5, 0.1,
                  {{10.0, 0.0}}},
        SpeedCase{"a negative request stands", "", -1, -0.5, {}},
        SpeedCase{"a start from standstill kicks", "", -1, 0.3, {{10.0, 1.0}, {10.1, 0.3}}},
        SpeedCase{"full speed of a scaled fan never kicks", "max_power: 0.5\nkick_start_time: 0.25", -1, 1.0,
                  {{10.0, 0.5}}},
        SpeedCase{"a kick of a scaled fan", "max_power: 0.5\nkick_start_time: 0.25", -1, 0.4,
                  {{10.0, 0.5}, {10.25, 0.2}}},
        SpeedCase{"a rise of 0.4 does not kick", "", 0.2, 0.6, {{10.0, 0.6}}},
        SpeedCase{"a rise of 0.55 kicks", "", 0.2, 0.75, {{10.0, 1.0}, {10.1, 0.75}}},
        SpeedCase{"a start at exactly max_power never kicks", "", -1, 1.0, {{10.0, 1.0}}},
        SpeedCase{"kick start off", "kick_start_time: 0", -1, 0.3, {{10.0, 0.3}}},
        SpeedCase{"a slower speed does not kick", "", 0.9, 0.3, {{10.0, 0.3}}},
        SpeedCase{"stopping does not kick", "", 0.5, 0.0, {{10.0, 0.0}}},
        SpeedCase{"the same value writes nothing", "", 0.5, 0.5, {}},
        SpeedCase{"the same output value writes nothing", "max_power: 0.5\noff_below: 0.3", 0.1, 0.2, {}}));

// The steps of a case share one fan, since the time of its last write is what pushes the next one
// back. A value asked for at 10.05 after a write at 10.0 moves to 10.1. After a kick the gap
// counts from the second write: 10.1 moves a request at 10.15 to 10.2.
TEST(FanSpacing, WritesAreAtLeastTheGapApart)
{
    // `at` is the print time asked for; the times in `expected` are those the fan really uses,
    // which may be later.
    struct Step {
        double request, at;
        Writes expected;
    };
    const struct {
        const char* what;
        const char* options;
        std::vector<Step> steps;
    } cases[] = {
        {"a second value follows the first by the gap",
         "kick_start_time: 0",
         {{0.3, 10.0, {{10.0, 0.3}}}, {0.6, 10.05, {{10.1, 0.6}}}}},
        {"a value after a kick follows the kick's second write",
         "",
         {{0.3, 10.0, {{10.0, 1.0}, {10.1, 0.3}}}, {0.5, 10.15, {{10.2, 0.5}}}}},
        {"a value asked for later keeps its time",
         "kick_start_time: 0",
         {{0.3, 10.0, {{10.0, 0.3}}}, {0.6, 12.0, {{12.0, 0.6}}}}},
        {"the first write keeps the gap from print time 0",
         "kick_start_time: 0",
         {{0.3, 0.05, {{0.1, 0.3}}}}},
    };
    for (const auto& row : cases) {
        FanPrinter host;
        host.load(fan_section("fan", row.options));
        Fan fan(host.printer, "fan", 0.0, &host.pins);
        for (const Step& step : row.steps) {
            // Emptied before each step, so that a step is compared with its own writes only.
            host.pwm().queued.clear();
            fan.set_requested_speed(step.request);
            fan.set_speed(step.at);
            EXPECT_EQ(host.pwm().queued, step.expected) << row.what << " at " << step.at;
        }
    }
}

// Registration takes no printer or fan, so both fans here face the same listeners, and the section
// name "fan" alone sets apart the one that tells them. The expected {1, 2} also fixes the order of
// the calls: as registered.
TEST(FanListeners, OnlyThePartFanTellsAndOnlyOnAChange)
{
    FanPrinter host;
    host.load(fan_section("fan", "kick_start_time: 0") + fan_section("fan_generic exhaust", "kick_start_time: 0"));
    Fan part(host.printer, "fan", 0.0, &host.pins);
    Fan exhaust(host.printer, "fan_generic exhaust", 0.0, &host.pins);
    std::vector<int> heard;
    ASSERT_EQ(fan_register_speed_listener([&] { heard.push_back(1); }), 0);
    ASSERT_EQ(fan_register_speed_listener([&] { heard.push_back(2); }), 0);

    const struct {
        Fan* fan;
        double request;
        std::vector<int> expected;
    } steps[] = {
        {&part, 0.5, {1, 2}},
        {&part, 0.5, {}},      // no change of output
        {&exhaust, 0.5, {}},   // another fan
        {&part, 0.0, {1, 2}},
    };
    // Steps are a whole second apart, so each write keeps its asked time and only the change of
    // output decides whether listeners are called.
    double at = 10.0;
    for (const auto& step : steps) {
        heard.clear();
        step.fan->set_requested_speed(step.request);
        step.fan->set_speed(at += 1.0);
        EXPECT_EQ(heard, step.expected) << step.fan->name() << " " << step.request;
    }
}

TEST(FanListeners, TheSeventeenthRegistrationIsRefused)
{
    // The listeners outlive a single test, so any left by an earlier one would take up some of the
    // 16 slots and make the loop fail early.
    fan_clear_speed_listeners();
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(fan_register_speed_listener([] {}), 0) << i;
    EXPECT_EQ(fan_register_speed_listener([] {}), -1);
    // Leaves the full table empty again, or later registrations in this process would be refused.
    fan_clear_speed_listeners();
}

// The shutdown speed is capped by max_power, not scaled by it: 0.9 with max_power 0.6 gives 0.6,
// where scaling would give 0.54. The option also wins over the default passed to the constructor,
// which is 0.0 in that row.
TEST(FanOptions, SetUpTheOutputAndTheTachometer)
{
    const struct {
        const char* what;
        const char* options;
        double default_shutdown;
        double shutdown_value, cycle_time;
        bool hardware;
        int ppr;  // 0: no tachometer
        double poll_interval;
    } cases[] = {
        {"defaults", "", 0.0, 0.0, 0.01, false, 0, 0.0},
        {"the owner's shutdown speed", "", 1.0, 1.0, 0.01, false, 0, 0.0},
        {"the shutdown speed is bounded by max_power", "max_power: 0.6\nshutdown_speed: 0.9", 0.0, 0.6, 0.01,
         false, 0, 0.0},
        {"hardware PWM and its cycle", "cycle_time: 0.002\nhardware_pwm: True", 0.0, 0.0, 0.002, true, 0, 0.0},
        {"a tachometer with defaults", "tachometer_pin: PB1", 0.0, 0.0, 0.01, false, 2, 0.0015},
        {"a tachometer's ppr below 1 is clamped", "tachometer_pin: PB1\ntachometer_ppr: 0\n"
                                                  "tachometer_poll_interval: 0.002",
         0.0, 0.0, 0.01, false, 1, 0.002},
    };
    for (const auto& row : cases) {
        FanPrinter host;
        host.load(fan_section("heater_fan hotend", row.options));
        Fan fan(host.printer, "heater_fan hotend", row.default_shutdown, &host.pins);
        FakeFanPwm& pwm = host.pwm();
        EXPECT_EQ(host.pins.pwm_pins, std::vector<std::string>{"PA0"}) << row.what;
        EXPECT_EQ(pwm.max_hold, 0.0) << row.what;
        EXPECT_EQ(pwm.cycle_time, row.cycle_time) << row.what;
        EXPECT_EQ(pwm.hardware_pwm, row.hardware) << row.what;
        EXPECT_FALSE(pwm.is_static) << row.what;
        // The start value stays 0 even in the row whose shutdown value is 1.0: the two are set
        // independently.
        EXPECT_EQ(pwm.start_value, 0.0) << row.what;
        EXPECT_DOUBLE_EQ(pwm.shutdown_value, row.shutdown_value) << row.what;
        EXPECT_EQ(fan.has_tachometer(), row.ppr != 0) << row.what;
        EXPECT_EQ(fan.tachometer_ppr(), row.ppr) << row.what;
        // The size is asserted before the first entry is read, as indexing an empty vector would
        // be undefined behaviour.
        if (row.ppr != 0) {
            ASSERT_EQ(host.pins.tachometers.size(), 1u) << row.what;
            EXPECT_EQ(host.pins.tachometers[0].pin, "PB1");
            EXPECT_EQ(host.pins.tachometers[0].sample_time, 1.0);
            EXPECT_EQ(host.pins.tachometers[0].poll_interval, row.poll_interval) << row.what;
        }
        EXPECT_EQ(fan.get_status().rpm, 0.0) << row.what;
    }
}

// The restart comes 0.05 s after the last write, so the stop still obeys the 0.1 s gap and lands
// at 10.1. The second fan has a shutdown speed of 1.0, which shows that a restart writes 0 and not
// the shutdown value.
TEST(FanRestart, StopsEveryFanAtTheRestartTime)
{
    FanPrinter host;
    host.load(fan_section("fan", "kick_start_time: 0") + fan_section("heater_fan hotend", "kick_start_time: 0"));
    Fan part(host.printer, "fan", 0.0, &host.pins);
    Fan hotend(host.printer, "heater_fan hotend", 1.0, &host.pins);
    for (Fan* fan : {&part, &hotend}) {
        fan->set_requested_speed(0.7);
        fan->set_speed(10.0);
    }
    host.printer.emit_event_time("gcode:request_restart", 10.05);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(host.pwm(i).queued, (Writes{{10.0, 0.7}, {10.1, 0.0}})) << i;
    }
    // The stored request is reset along with the output, so applying it again would not bring back
    // 0.7.
    EXPECT_EQ(part.requested_speed(), 0.0);
    EXPECT_EQ(hotend.requested_speed(), 0.0);
}

// set_speed_now takes no print time: it asks the toolhead when the queued moves end, here 42.0,
// and writes there. The percentage is that of the request, 0.25 giving 25.
TEST(FanRequest, AppliesAtTheEndOfTheQueuedMoves)
{
    FanPrinter host;
    host.load(fan_section("fan", "kick_start_time: 0"));
    Fan fan(host.printer, "fan", 0.0, &host.pins);
    host.toolhead.end_time = 42.0;
    fan.set_speed_now(0.25);
    EXPECT_GE(host.toolhead.end_time_asked, 1) << "pending moves are flushed first";
    EXPECT_EQ(host.pwm().queued, (Writes{{42.0, 0.25}}));
    EXPECT_EQ(fan.requested_percent(), 25);
}
