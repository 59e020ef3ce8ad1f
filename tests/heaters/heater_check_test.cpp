#include "heaters/heater.h"
#include "heaters/heater_check.h"
#include "heaters/listener_table.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A heater and its check, driven by a scripted series: each step sets the
// reading (so the smoothed temperature equals it) and runs one check at
// event time = step number (print time runs with event time).
struct CheckTest : ::testing::Test {
    HeaterPrinter host;
    Heater* heater = nullptr;
    HeaterCheck* check = nullptr;
    std::vector<int> faults;
    double now = 100.0;

    void build(const std::string& name, const std::string& check_lines = "")
    {
        host.load(heater_section(name, WATERMARK, -50, 300) + "[verify_heater " + name + "]\n" + check_lines);
        heater_check_register_listener([this](int code) { faults.push_back(code); });
        heater = host.heaters->create_heater(name, "");
        check = host.printer.lookup_module<HeaterCheck>("verify_heater " + name);
        host.start();
    }
    // One reading a whole smooth_time after the last, then one check.
    double step(double temperature)
    {
        now += 1.0;
        heater->on_temperature(now, temperature, 1000);
        return check->check_event(now);
    }
};

}  // namespace

TEST_F(CheckTest, DefaultsPerHeaterName)
{
    build("heater_bed");
    heater->set_target_unclamped(60);
    step(20);
    EXPECT_DOUBLE_EQ(check->goal_time(), now + 60);
    HeaterPrinter other;
    other.load(heater_section("extruder", WATERMARK));
    other.heaters->create_heater("extruder", "");
    other.start();
    HeaterCheck* nozzle_check = other.printer.lookup_module<HeaterCheck>("verify_heater extruder");
    other.heaters->heater_by_name("extruder")->on_temperature(101, 20, 1000);
    other.heaters->heater_by_name("extruder")->set_target_unclamped(200);
    nozzle_check->check_event(101);
    EXPECT_DOUBLE_EQ(nozzle_check->goal_time(), 101 + 20);
}

// The protection's options from the configuration: within their limits they
// are taken, beyond them the defaults protect instead.
TEST(CheckOptions, BeyondTheirLimitsTheDefaultsProtect)
{
    const struct {
        const char* name;
        const char* lines;
        double hysteresis, max_error, heating_gain, check_gain_time;
    } cases[] = {
        {"defaults", "", 5, 120, 2, 20},
        {"within the limits", "hysteresis: 20\nmax_error: 300\nheating_gain: 1\ncheck_gain_time: 120\n", 20, 300, 1,
         120},
        {"beyond the limits", "hysteresis: 21\nmax_error: 99999\nheating_gain: 0.5\ncheck_gain_time: 600\n", 5, 120,
         2, 20},
        {"below the limits", "hysteresis: -1\nmax_error: -5\nheating_gain: 0\ncheck_gain_time: 0.5\n", 5, 120, 2, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaterPrinter host;
        host.load(heater_section("extruder", WATERMARK) + "[verify_heater extruder]\n" + c.lines);
        host.heaters->create_heater("extruder", "");
        const HeaterCheck& check = *host.printer.lookup_module<HeaterCheck>("verify_heater extruder");
        EXPECT_DOUBLE_EQ(check.hysteresis(), c.hysteresis);
        EXPECT_DOUBLE_EQ(check.max_error(), c.max_error);
        EXPECT_DOUBLE_EQ(check.heating_gain(), c.heating_gain);
        EXPECT_DOUBLE_EQ(check.check_gain_time(), c.check_gain_time);
    }
}

TEST_F(CheckTest, BandEdgesAndErrorSum)
{
    build("extruder");
    heater->set_target_unclamped(200);
    step(194.9);  // new target below the band: approach starts
    EXPECT_TRUE(check->approaching());
    EXPECT_NEAR(check->error(), 0.1, 1e-9);
    step(195);  // in the band: settled, error kept (195 <= 205 clears it)
    EXPECT_FALSE(check->approaching());
    EXPECT_EQ(check->error(), 0.0);
    step(194.9);
    step(194.9);
    EXPECT_NEAR(check->error(), 0.2, 1e-9);
    EXPECT_FALSE(check->approaching());  // same target: no new approach
}

TEST_F(CheckTest, ApproachGoalsAndStartingLowersTheGoal)
{
    build("extruder");
    heater->set_target_unclamped(200);
    step(20);
    EXPECT_DOUBLE_EQ(check->goal_temperature(), 22);
    EXPECT_TRUE(check->starting());
    step(19);  // falling while starting lowers the goal
    EXPECT_DOUBLE_EQ(check->goal_temperature(), 21);
    step(21);  // goal reached: error cleared, next goal
    EXPECT_FALSE(check->starting());
    EXPECT_EQ(check->error(), 0.0);
    EXPECT_DOUBLE_EQ(check->goal_temperature(), 23);
    step(20);  // no longer starting: the goal stays
    EXPECT_DOUBLE_EQ(check->goal_temperature(), 23);
    EXPECT_TRUE(faults.empty());
}

TEST_F(CheckTest, ApproachTimeoutThenHeatingFaultShutsDown)
{
    build("extruder", "max_error: 120\n");
    heater->set_target_unclamped(200);
    // Shortfall of 10 each check: 200 - 5 - 185.
    step(185);  // approach starts, error 10
    for (int i = 0; i < 20; ++i)
        step(185);  // below the goal of 187: the approach times out after 20 s
    EXPECT_FALSE(check->approaching());
    EXPECT_TRUE(faults.empty());  // a timeout is only logged
    // The error kept growing since the approach began: the next check below the band faults.
    step(185);
    EXPECT_EQ(faults, (std::vector<int>{1}));
    EXPECT_EQ(heater->target(), 0.0);
    EXPECT_TRUE(host.printer.is_shutdown());
    EXPECT_NE(host.printer.shutdown_reason().find("Heater extruder heating fault"), std::string::npos);
}

TEST_F(CheckTest, HeatingFaultOfASettledHeater)
{
    build("heater_bed", "max_error: 120\n");
    heater->set_target_unclamped(100);
    step(96);  // in the band: settled at this target
    std::vector<double> next;
    for (int i = 0; i < 11; ++i)
        next.push_back(step(85));  // shortfall 10 each
    EXPECT_TRUE(faults.empty());
    double wake = step(85);  // the 12th: error 120
    EXPECT_EQ(faults, (std::vector<int>{0}));
    EXPECT_GT(wake, now + 3);  // rechecked after 5 s of host time, not 1 s
    EXPECT_EQ(heater->target(), 0.0);
    EXPECT_TRUE(host.printer.is_shutdown());
}

struct SensorCase {
    const char* name;
    double reading;
    bool fault;
};

class ColdTest : public CheckTest, public ::testing::WithParamInterface<SensorCase> {};

TEST_P(ColdTest, BelowMinus10IsASensorFault)
{
    build("extruder");
    step(GetParam().reading);
    EXPECT_EQ(!faults.empty(), GetParam().fault);
    EXPECT_EQ(host.printer.is_shutdown(), GetParam().fault);
}

INSTANTIATE_TEST_SUITE_P(Check, ColdTest,
                         ::testing::Values(SensorCase{"minus_10_5", -10.5, true}, SensorCase{"minus_10", -10.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, StoppedReadingsAreASensorFault)
{
    build("heater_bed");
    step(60);
    // No readings for more than 5 s: the heater reports 0, the last reading is 60.
    now += 6.0;
    check->check_event(now);
    EXPECT_EQ(faults, (std::vector<int>{2}));
    EXPECT_TRUE(host.printer.is_shutdown());
}

// Once the MCU has shut down, or while it is silent, its readings stop (or
// read 0): the check judges none of them, so the reason of the shutdown (or
// of the lost link, which follows) is the one the user is told.
struct StoppedMcuCase {
    const char* name;
    bool shut_down;  // else: the MCU stops answering its clock queries
};

class StoppedMcuTest : public CheckTest, public ::testing::WithParamInterface<StoppedMcuCase> {};

TEST_P(StoppedMcuTest, NoReadingIsJudged)
{
    build("extruder");
    step(60);
    if (GetParam().shut_down)
        host.printer.enter_shutdown_with_reason("MCU 'mcu' shut down (reason 2)");
    else
        host.pins.pwms.at(0)->answering = false;
    now += 6.0;
    check->check_event(now);  // no reading for 6 s: the heater reports 0
    step(-20);                // a reading far below anything real
    EXPECT_TRUE(faults.empty());
    EXPECT_EQ(host.printer.is_shutdown(), GetParam().shut_down);
    EXPECT_EQ(host.printer.shutdown_reason(), GetParam().shut_down ? "MCU 'mcu' shut down (reason 2)" : "");
}

INSTANTIATE_TEST_SUITE_P(Check, StoppedMcuTest,
                         ::testing::Values(StoppedMcuCase{"shut_down", true}, StoppedMcuCase{"silent", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, HeatersOfOtherNamesFaultWithoutCodes)
{
    build("chamber");
    step(-20);
    EXPECT_TRUE(faults.empty());
    EXPECT_TRUE(host.printer.is_shutdown());
    EXPECT_NE(host.printer.shutdown_reason().find("Heater chamber sensor fault"), std::string::npos);
}

TEST(ListenerTable, SixteenSlotsThenRefusal)
{
    ListenerTable table;
    std::vector<int> heard;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(table.add([&heard, i](int code) { heard.push_back(i * 10 + code); }), 0);
    EXPECT_EQ(table.add([](int) {}), -1);
    table.notify(1);
    ASSERT_EQ(heard.size(), 16u);
    EXPECT_EQ(heard.front(), 1);
    EXPECT_EQ(heard.back(), 151);
}
