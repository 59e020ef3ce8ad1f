#include "heaters/control_bang_bang.h"
#include "heaters/control_pid.h"
#include "heaters/heater.h"
#include "heaters/listener_table.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A heater of one section with its recorded PWM output and the codes its
// listeners heard.
struct HeaterTest : ::testing::Test {
    HeaterPrinter host;
    Heater* heater = nullptr;
    std::vector<int> temperature_codes;
    std::vector<int> fault_codes;

    void build(const std::string& section, const std::string& control, double min_temp = 0, double max_temp = 300,
               const std::string& extra = "")
    {
        host.load(heater_section(section, control + extra, min_temp, max_temp));
        heater_register_temperature_listener([this](int code) { temperature_codes.push_back(code); });
        heater_check_register_listener([this](int code) { fault_codes.push_back(code); });
        heater = host.heaters->create_heater(section, "");
    }
    FakePwmOutput& pwm() { return *host.pins.pwms.at(0); }
    std::vector<double> duties()
    {
        std::vector<double> values;
        for (const QueuedDuty& duty : pwm().queued())
            values.push_back(duty.value);
        return values;
    }
    void read(double time, double temperature, double raw = 1000) { heater->on_temperature(time, temperature, raw); }
};

}  // namespace

TEST_F(HeaterTest, ConstructionConfiguresThePwmOutput)
{
    build("extruder", WATERMARK, 0, 300, "pwm_cycle_time: 0.05\n");
    EXPECT_EQ(host.pins.pwm_pins[0], "PA1");
    EXPECT_EQ(pwm().cycle, 0.05);
    EXPECT_EQ(pwm().max_hold, 5.0);
    EXPECT_EQ(heater->name(), "extruder");
    EXPECT_FALSE(heater->can_extrude());
}

// The PWM output rule on a scripted series of requested values.
struct PwmCase {
    const char* name;
    double target;
    std::vector<std::pair<double, double>> requests;  // (read time, value)
    std::vector<double> sent;
};

class PwmRule : public HeaterTest, public ::testing::WithParamInterface<PwmCase> {};

TEST_P(PwmRule, SendsOnlyChangesAndRefreshes)
{
    const PwmCase& c = GetParam();
    build("extruder", WATERMARK);
    heater->set_temp(c.target);
    for (const auto& request : c.requests)
        heater->set_pwm(request.first, request.second);
    EXPECT_EQ(duties(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Heater, PwmRule,
    ::testing::Values(
        PwmCase{"target_0_sends_nothing_from_off", 0, {{1, 0.7}, {2, 1.0}}, {}},
        PwmCase{"small_duty_from_off_is_never_sent", 200, {{1, 0.04}, {5, 0.049}, {10, 0.04}}, {}},
        PwmCase{"change_of_0_05_is_sent", 200, {{1, 0.5}, {1.1, 0.54}, {1.2, 0.55}}, {0.5, 0.55}},
        PwmCase{"steady_duty_refreshed_at_3_75_after_pwm_time", 200,
                {{1, 0.5}, {2, 0.5}, {5.54, 0.5}, {5.55, 0.5}, {5.6, 0.5}}, {0.5, 0.5}},
        PwmCase{"off_once_then_quiet", 200, {{1, 0.5}, {2, 0.0}, {10, 0.0}, {20, 0.01}}, {0.5, 0.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The status tells the power the heater gets: the last duty sent while the
// printer runs, none once it is shut down (the MCU holds every heater off).
TEST_F(HeaterTest, TheStatusPowerIsZeroOnceThePrinterIsShutDown)
{
    build("extruder", WATERMARK);
    heater->set_temp(200);
    read(1, 150);
    ASSERT_EQ(duties(), std::vector<double>{1.0});
    EXPECT_EQ(heater->get_status().pwm, 1.0);
    host.printer.enter_shutdown_with_reason("MCU 'mcu' shut down (reason 2)");
    EXPECT_EQ(heater->get_status().pwm, 0.0);
    EXPECT_EQ(heater->get_status().temperature, 150.0) << "the last reading stays";
}

// Switched off at once (the process is stopping): a heater that heats gets a
// duty of 0 a moment ahead of the MCU's clock, never before the duty queued
// last, and its target is 0, so that no later reading turns it on again; an
// idle heater queues nothing.
struct SwitchOffCase {
    const char* name;
    double reading_time;  // of the reading that switched it on, or -1
    double now;
    double off_at;        // 0: nothing queued
};

class SwitchOff : public HeaterTest, public ::testing::WithParamInterface<SwitchOffCase> {};

TEST_P(SwitchOff, QueuesAnOffDutyAfterTheLastOne)
{
    const SwitchOffCase& c = GetParam();
    build("extruder", WATERMARK);
    if (c.reading_time >= 0) {
        heater->set_temp(200);
        read(c.reading_time, 150);
    }
    const size_t queued = duties().size();
    EXPECT_DOUBLE_EQ(heater->switch_off_now(c.now), c.off_at);
    EXPECT_EQ(heater->target(), 0.0);
    if (c.off_at > 0) {
        ASSERT_EQ(duties().size(), queued + 1);
        EXPECT_EQ(pwm().queued().back().value, 0.0);
        EXPECT_DOUBLE_EQ(pwm().queued().back().print_time, c.off_at);
    } else {
        EXPECT_EQ(duties().size(), queued);
    }
    read(c.now + 1, 150);
    EXPECT_TRUE(duties().empty() || duties().back() == 0.0) << "a later reading leaves it off";
}

INSTANTIATE_TEST_SUITE_P(
    Heater, SwitchOff,
    ::testing::Values(SwitchOffCase{"heating_its_duty_applied", 1.0, 5.0, 5.0 + Heater::SWITCH_OFF_DELAY},
                      SwitchOffCase{"heating_its_duty_still_ahead", 4.9, 5.0, 4.9 + Heater::PWM_DELAY},
                      SwitchOffCase{"idle", -1.0, 5.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HeaterTest, PwmTimeKeepsFullPrecisionAfterWeeksOfUptime)
{
    build("extruder", WATERMARK);
    heater->set_temp(200);
    double weeks = 4 * 7 * 24 * 3600.0 + 0.123456;
    heater->set_pwm(weeks, 1.0);
    ASSERT_EQ(pwm().queued().size(), 1u);
    EXPECT_NEAR(pwm().queued()[0].print_time - weeks, 0.8, 1e-6);  // single precision: off by ~0.1 s
}

TEST_F(HeaterTest, BangBangSwitchesAtTheWatermarks)
{
    build("heater_bed", WATERMARK);
    heater->set_temp(200);
    struct Step {
        double temperature;
        bool heating;
    };
    std::vector<Step> steps = {{150, true}, {198.5, true}, {201.9, true}, {202, false},
                               {199, false}, {198, true}};
    auto* law = static_cast<ControlBangBang*>(heater->control());
    double t = 1;
    for (const Step& step : steps) {
        read(t++, step.temperature);
        EXPECT_EQ(law->heating(), step.heating) << step.temperature;
    }
    EXPECT_EQ(duties(), (std::vector<double>{1.0, 0.0, 1.0}));
    EXPECT_TRUE(law->check_busy(0, 197.9, 200));
    EXPECT_FALSE(law->check_busy(0, 198, 200));
}

TEST_F(HeaterTest, PidFirstReadingAndIntegralRules)
{
    build("extruder", "control: pid\npid_Kp: 25.5\npid_Ki: 0\npid_Kd: 2.55\n");
    heater->set_temp(200);
    auto* law = static_cast<ControlPID*>(heater->control());
    // First reading: dt is the read time, so the derivative is (T - 25) / t.
    read(2.0, 45);
    EXPECT_DOUBLE_EQ(law->previous_derivative(), (45 - 25) / 2.0);
    // Ki = 0: the integral term has no effect, and the bound is open.
    ASSERT_EQ(pwm().queued().size(), 1u);
    EXPECT_DOUBLE_EQ(pwm().queued()[0].value, std::min(1.0, 0.1 * 155 - 0.01 * 10));
}

TEST_F(HeaterTest, PidStoresTheIntegralOnlyWhenTheOutputIsNotLimited)
{
    // Kp only: output = Kp/255 * error.
    build("extruder", "control: pid\npid_Kp: 2.55\npid_Ki: 2.55\npid_Kd: 0\n");
    heater->set_temp(100);
    auto* law = static_cast<ControlPID*>(heater->control());
    EXPECT_DOUBLE_EQ(law->integral_bound(), 1.0 / 0.01);
    read(1.0, 99.9);   // small error: output below max power, integral stored
    EXPECT_NEAR(law->previous_integral(), 0.1, 1e-12);
    read(2.0, 0.0);    // large error: output above max power, not stored
    EXPECT_NEAR(law->previous_integral(), 0.1, 1e-12);
}

TEST_F(HeaterTest, NewGainsRecomputeTheIntegralBound)
{
    build("extruder", PID);
    auto* law = static_cast<ControlPID*>(heater->control());
    EXPECT_DOUBLE_EQ(law->integral_bound(), 1.0 / (1.08 / 255));
    law->set_pid(22.2, 2.16, 114);
    EXPECT_DOUBLE_EQ(law->ki(), 2.16 / 255);
    EXPECT_DOUBLE_EQ(law->integral_bound(), 1.0 / (2.16 / 255));
    host.config->set("extruder", "pid_Ki", "0");
    law->load_config();
    EXPECT_TRUE(std::isinf(law->integral_bound()));
    EXPECT_TRUE(law->check_busy(0, 196.9, 200));
    EXPECT_FALSE(law->check_busy(0, 197, 200));
}

class TargetZero : public HeaterTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TargetZero, GivesZeroDutyAndThenNothing)
{
    build("extruder", GetParam());
    heater->set_temp(200);
    read(1, 20);
    heater->set_temp(0);
    read(2, 20);
    read(3, 20);
    EXPECT_EQ(duties(), (std::vector<double>{1.0, 0.0}));
}

INSTANTIATE_TEST_SUITE_P(BothLaws, TargetZero, ::testing::Values(WATERMARK, PID));

TEST_F(HeaterTest, TemperatureAndTargetNotifications)
{
    build("extruder", WATERMARK);
    read(1, 4.99);   // exactly 4.99 from 0 notifies
    read(2, 9.0);    // 4.01: no
    read(3, 9.98);   // 4.99 from 4.99: yes
    EXPECT_EQ(temperature_codes, (std::vector<int>{1, 1}));
    temperature_codes.clear();
    host.heaters->set_temperature(*heater, 200, false);
    host.heaters->set_temperature(*heater, 200.005, false);  // within 0.01: no
    host.heaters->set_temperature(*heater, 0, false);
    EXPECT_EQ(temperature_codes, (std::vector<int>{3, 3}));
}

TEST_F(HeaterTest, BedCodesAndOtherNamesNotifyNothing)
{
    build("heater_bed", WATERMARK);
    read(1, 60);
    host.heaters->set_temperature(*heater, 60, false);
    EXPECT_EQ(temperature_codes, (std::vector<int>{0, 2}));
    HeaterPrinter other;
    other.load(heater_section("chamber", WATERMARK));
    std::vector<int> codes;
    heater_register_temperature_listener([&](int code) { codes.push_back(code); });
    Heater* chamber = other.heaters->create_heater("chamber", "");
    chamber->on_temperature(1, 60, 1000);
    other.heaters->set_temperature(*chamber, 60, false);
    EXPECT_TRUE(codes.empty());
}

TEST_F(HeaterTest, StuckRawValueNearFullScaleIsASensorFault)
{
    build("extruder", WATERMARK);
    host.heaters->set_temperature(*heater, 200, false);
    // 656 below 32760 is outside the band: never counts.
    for (int i = 0; i < 20; ++i)
        read(1 + i, 20, 32760 - 656);
    EXPECT_TRUE(fault_codes.empty());
    EXPECT_FALSE(host.printer.is_shutdown());
    // 655 below is inside: the 16th equal value after the first faults.
    double t = 30;
    for (int i = 0; i < 16; ++i)
        read(t++, 20, 32760 - 655);
    EXPECT_TRUE(fault_codes.empty());
    read(t++, 20, 32760 - 655);
    EXPECT_EQ(fault_codes, (std::vector<int>{3}));
    EXPECT_EQ(heater->target(), 0.0);
    EXPECT_TRUE(host.printer.is_shutdown());
    EXPECT_NE(host.printer.shutdown_reason().find("Heater extruder sensor fault"), std::string::npos);
    read(t++, 20, 32760 - 655);
    EXPECT_EQ(fault_codes, (std::vector<int>{3, 3}));
}

TEST_F(HeaterTest, AReadingOutsideTheRangeIsASensorFault)
{
    build("heater_bed", PID, 0, 130);
    host.heaters->set_temperature(*heater, 60, false);
    read(1, 25);
    EXPECT_FALSE(host.printer.is_shutdown());
    read(2, -3000);  // a shorted beta thermistor
    EXPECT_EQ(fault_codes, (std::vector<int>{2}));
    EXPECT_EQ(heater->target(), 0.0);
    EXPECT_TRUE(host.printer.is_shutdown());
    EXPECT_EQ(duties().back(), 0.0);
}

TEST_F(HeaterTest, SmoothingFreshnessAndLastReading)
{
    build("extruder", WATERMARK, 0, 300, "smooth_time: 2\nmin_extrude_temp: 170\n");
    host.pins.print_time_offset = -1000.0;  // print time far behind the host clock
    read(2.5, 180);  // first reading: elapsed = 2.5 >= smooth_time, jumps
    EXPECT_EQ(heater->get_status().temperature, 180);
    EXPECT_TRUE(heater->can_extrude());
    read(3.5, 160);  // elapsed 1 of 2: halfway
    EXPECT_EQ(heater->get_status().temperature, 170);
    EXPECT_EQ(heater->last_reading(), 160);
    EXPECT_TRUE(heater->can_extrude());
    // Fresh at 5 s of print time after the reading, 0 after that.
    EXPECT_EQ(heater->get_temp(1000 + 8.5).first, 170);
    EXPECT_EQ(heater->get_temp(1000 + 8.6).first, 0.0);
}

TEST_F(HeaterTest, TheFirstReadingOfAYoungMcuIsTakenWhole)
{
    // An MCU that has run for 0.2 s reports room temperature: the smoothed
    // value must not start near 0, which the heater check would take for a jump.
    build("extruder", WATERMARK, 0, 300, "smooth_time: 1\n");
    read(0.2, 25);
    EXPECT_EQ(heater->get_status().temperature, 25);
    read(0.5, 27);  // later readings are smoothed as before
    EXPECT_NEAR(heater->get_status().temperature, 25.6, 1e-9);
}

TEST_F(HeaterTest, SetTempClampsAndControlSwapSwitchesOff)
{
    build("extruder", WATERMARK, 5, 300);
    EXPECT_EQ(heater->set_temp(0), 0);
    EXPECT_EQ(heater->set_temp(2), 5);
    EXPECT_EQ(heater->set_temp(400), 300);
    heater->set_temp(200);
    auto previous = heater->set_control_law(std::make_unique<ControlBangBang>(*heater, *host.config, "extruder"));
    EXPECT_NE(previous, nullptr);
    EXPECT_EQ(heater->target(), 0.0);
    EXPECT_FALSE(heater->is_active());
    heater->set_target_unclamped(1000);
    EXPECT_TRUE(heater->is_active());
}
