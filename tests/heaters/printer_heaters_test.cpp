/*
 * Drives the heater registry through G-code lines and direct calls: lookup by name, refused
 * configurations, target clamping, switching off and the blocking temperature waits. The fixture
 * builds a bed and a nozzle heater on a fake printer. A wait blocks the calling thread, so
 * whatever ends it must either be in place beforehand or come from a second thread: fresh
 * readings, a target of 0, the urgent flag or a shutdown. Several wait tests have no stronger
 * check than returning at all; a broken wait shows up as a hang.
 */
#include "host/command_queues.h"
#include "heaters/heater.h"
#include "heaters/heater_check.h"
#include "heaters/printer_heater_bed.h"
#include "heaters/printer_heaters.h"
#include "host/config_error.h"
#include "platform/clock.h"
#include "tests/support/heater_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

struct RegistryTest : ::testing::Test {
    HeaterPrinter host;
    // The urgent inbox is the process's own: no flag outlives its test.
    ~RegistryTest() override { highest_priority_command_queue.clear_flag(); }

    // A bed and a nozzle heater, started.
    void build(const std::string& bed_control = WATERMARK, double bed_min = 0)
    {
        // The bed's maximum of 130 fixes its highest target at 130 - 15 = 115, which the M140 test
        // counts on.
        host.load(heater_section("heater_bed", bed_control, bed_min, 130) + heater_section("extruder", PID));
        // The bed is created before the nozzle because the lookup test expects the heaters listed
        // in this order.
        host.printer.create_module("heater_bed");
        host.extruder();
        host.start();
    }
    Heater* bed() { return host.heaters->heater_by_name("heater_bed"); }
    Heater* nozzle() { return host.heaters->heater_by_name("extruder"); }
};

}  // namespace

TEST_F(RegistryTest, HeatersAreFoundByNameAndGcodeId)
{
    build();
    ASSERT_NE(bed(), nullptr);
    ASSERT_NE(nozzle(), nullptr);
    EXPECT_EQ(host.heaters->heater_by_name("chamber"), nullptr);
    // Asked twice on purpose: if a failed lookup left an entry behind, the second call or the list
    // below would show it.
    EXPECT_EQ(host.heaters->heater_by_name("chamber"), nullptr);
    auto lists = host.heaters->all_heaters();
    EXPECT_EQ(lists.first, (std::vector<std::string>{"heater_bed", "extruder"}));
    EXPECT_EQ(lists.second, lists.first);
    EXPECT_EQ(host.heaters->temperature_text(monotonic_seconds()), "B:0 /0 T0:0 /0");
    ASSERT_NE(host.printer.lookup_module<HeaterCheck>("verify_heater heater_bed"), nullptr);
}

TEST_F(RegistryTest, TemperatureTextBeforeStartIsT0)
{
    host.load(heater_section("extruder", PID));
    host.extruder();
    EXPECT_EQ(host.heaters->temperature_text(monotonic_seconds()), "T:0");
}

struct ConfigCase {
    const char* name;
    std::string section_text;
    const char* option;
};

class RefusedSection : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(RefusedSection, StopsTheStartNamingSectionAndOption)
{
    HeaterPrinter host;
    host.load(GetParam().section_text);
    // Caught by hand, since the section and option carried by the error are checked as well as its
    // type.
    try {
        host.extruder();
        FAIL() << "no error";
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.section(), "extruder");
        EXPECT_EQ(error.option(), GetParam().option);
        // rfind with start position 0 can match only at the very beginning, so this is a "starts
        // with" test.
        EXPECT_EQ(std::string(error.what()).rfind("error on extruder: " + std::string(GetParam().option), 0), 0u)
            << error.what();
    }
}

// The option expected is the first one that cannot be used: with all three gains missing the error
// names pid_Kp, with two present it names pid_Kd. A key written without a value, as pid_Ki in the
// last case, is refused like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Heater, RefusedSection,
    ::testing::Values(
        ConfigCase{"missing_control", heater_section("extruder", ""), "control"},
        ConfigCase{"unknown_control", heater_section("extruder", "control: fuzzy\n"), "control"},
        ConfigCase{"general_sensor_kind",
                   "[extruder]\nheater_pin: PA1\nsensor_pin: PA2\nsensor_type: thermistor\nmin_temp: 0\n"
                   "max_temp: 300\ncontrol: watermark\n",
                   "sensor_type"},
        ConfigCase{"no_sensor_type", "[extruder]\nheater_pin: PA1\nmin_temp: 0\nmax_temp: 300\ncontrol: pid\n",
                   "sensor_type"},
        ConfigCase{"pid_without_its_gains", heater_section("extruder", "control: pid\n"), "pid_Kp"},
        ConfigCase{"pid_without_kd", heater_section("extruder", "control: pid\npid_Kp: 22.2\npid_Ki: 1.08\n"),
                   "pid_Kd"},
        ConfigCase{"pid_with_an_empty_ki",
                   heater_section("extruder", "control: pid\npid_Kp: 22.2\npid_Ki:\npid_Kd: 114\n"), "pid_Ki"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedPins, TheRunningPrinterRefusesAHeaterItCannotDrive)
{
    HeaterPrinter host;
    host.load(heater_section("heater_bed", WATERMARK));
    host.heaters->set_pins(nullptr);
    // A second registry made directly on the printer, without the fake pins the host's own one is
    // given; creating a heater there has to throw.
    PrinterHeaters real(host.printer);
    EXPECT_THROW(real.create_heater("heater_bed", "B"), ConfigError);
}

// set_temperature's clamp, with and without a min_temp above 0.
struct ClampCase {
    const char* name;
    double min_temp;
    double request;
    double target;
};

class Clamp : public ::testing::TestWithParam<ClampCase> {};

TEST_P(Clamp, RequestsAreClampedButZeroStaysOff)
{
    const ClampCase& c = GetParam();
    HeaterPrinter host;
    host.load(heater_section("extruder", WATERMARK, c.min_temp, 300));
    Heater* heater = host.extruder();
    // A request of 0 is off: even a waiting request returns at once.
    host.heaters->set_temperature(*heater, c.request, c.request == 0);
    EXPECT_EQ(heater->target(), c.target);
}

// The upper limit is max_temp less 15, so with 300 both 300 and 285.5 become 285. A request of 2
// with min_temp 5 is raised to 5, while 0 is exempt from the lower limit, because raising it would
// turn a switched-off heater on.
INSTANTIATE_TEST_SUITE_P(
    Heater, Clamp,
    ::testing::Values(ClampCase{"max", 0, 300, 285}, ClampCase{"above_max_less_15", 0, 285.5, 285},
                      ClampCase{"zero", 0, 0, 0}, ClampCase{"zero_with_min_5", 5, 0, 0},
                      ClampCase{"below_min", 5, 2, 5}, ClampCase{"inside", 5, 0.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, SetHeaterTemperatureReachesOnlyTheNamedHeater)
{
    build();
    host.run("SET_HEATER_TEMPERATURE HEATER=heater_bed TARGET=60");
    EXPECT_EQ(bed()->target(), 60);
    EXPECT_EQ(nozzle()->target(), 0);
    host.run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=210");
    EXPECT_EQ(bed()->target(), 60);
    EXPECT_EQ(nozzle()->target(), 210);
    // Capturing starts after the accepted commands, so an error line found below belongs to the
    // unknown heater.
    LogCapture log;
    host.run("SET_HEATER_TEMPERATURE HEATER=chamber TARGET=50");
    // The keyed command fails the line (the dispatcher logs the failure).
    bool failed = false;
    for (const std::string& line : log.lines())
        failed = failed || line.find("[Error]") != std::string::npos;
    EXPECT_TRUE(failed);
    EXPECT_EQ(bed()->target(), 60);
    EXPECT_EQ(nozzle()->target(), 210);
}

TEST_F(RegistryTest, TurnOffHeatersAndRequestRestart)
{
    build();
    std::vector<int> codes;
    heater_register_temperature_listener([&](int code) { codes.push_back(code); });
    host.run("TURN_OFF_HEATERS");
    EXPECT_TRUE(codes.empty());  // already off: nothing to tell
    host.run("M140 S60");
    host.heaters->set_temperature(*nozzle(), 200, false);
    host.run("TURN_OFF_HEATERS");
    EXPECT_EQ(bed()->target(), 0);
    EXPECT_EQ(nozzle()->target(), 0);
    // The bed reports 2 and the nozzle 3: bed on, nozzle on, then both off. "extruder" sorts
    // before "heater_bed", so the nozzle's 3 comes first on the way down, the reverse of the order
    // they were built in.
    EXPECT_EQ(codes, (std::vector<int>{2, 3, 3, 2}));  // off in name order
    host.run("M140 S60");
    host.printer.emit_event_time("gcode:request_restart", 0.0);
    EXPECT_EQ(bed()->target(), 0);
}

TEST_F(RegistryTest, M140SetsAndClampsWithoutWaiting)
{
    // A minimum of 5 shows that M140 without S, and with S0, still gives 0 and not 5.
    build(WATERMARK, 5);
    host.run("M140");
    EXPECT_EQ(bed()->target(), 0);
    host.run("M140 S200");
    EXPECT_EQ(bed()->target(), 115);
    host.run("M140 S0");
    EXPECT_EQ(bed()->target(), 0);
    host.run("M190 S0");  // off: returns at once
    EXPECT_EQ(bed()->target(), 0);
    host.run("M140 Sabc");  // no number: the command fails, nothing changes
    EXPECT_EQ(bed()->target(), 0);
}

// Readings fed from another thread, as the MCU link's dispatch thread does,
// while the host thread waits. The temperature moves toward its goal at a
// plausible rate, so that the heater check sees no jump.
struct Feeder {
    static constexpr double RATE = 8.0;  // degrees per second
    Heater* heater;
    std::atomic<double> goal;
    std::atomic<bool> stop{false};
    std::thread thread;

    // The thread starts in the body, after the members it reads have been initialised. It keeps a
    // plain pointer to the heater and to this object, so the heater has to outlive the feeder.
    Feeder(Heater* h, double start) : heater(h), goal(start)
    {
        thread = std::thread([this, start] {
            double temperature = start;
            double last = monotonic_seconds();
            while (!stop.load()) {
                // Print time runs with the host clock on the fake pins.
                double now = monotonic_seconds();
                // The step follows the time really elapsed, not the nominal sleep: 2 ms gives 8 *
                // 0.002 = 0.016 degrees, and a late wake-up gives proportionally more, so the rate
                // stays at RATE.
                double step = RATE * (now - last);
                last = now;
                double wanted = goal.load();
                // min and max stop the last step exactly at the goal, so the temperature neither
                // overshoots nor swings around it.
                temperature = wanted > temperature ? std::min(wanted, temperature + step)
                                                   : std::max(wanted, temperature - step);
                heater->on_temperature(now, temperature, 1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    // The flag must be set before the join, or the loop would never end. Leaving out the join
    // would terminate the process, as destroying a joinable std::thread does.
    ~Feeder()
    {
        stop.store(true);
        thread.join();
    }
};

TEST_F(RegistryTest, M190WaitsUntilTheBedSettles)
{
    build();
    Feeder feeder(bed(), 50);
    // From 50 to 58 takes about a second at 8 degrees per second, so a command that returned
    // without waiting would fail the temperature check below.
    feeder.goal.store(60);
    host.run("M190 S60");
    EXPECT_GE(bed()->get_status().temperature, 58);
    EXPECT_FALSE(host.printer.shutdown_requested());
}

struct WaitEnd {
    const char* name;
    std::function<void(RegistryTest&)> interrupt;
};

// Derives from the fixture so that an interruption can reach its heaters and printer.
class WaitEnds : public RegistryTest, public ::testing::WithParamInterface<WaitEnd> {};

TEST_P(WaitEnds, APidWaitEndsOnAnInterruption)
{
    build();
    // The goal stays at 20, far below the target of 200, so the readings can never end this wait;
    // the interruption has to.
    Feeder feeder(nozzle(), 20);
    std::thread other([&] {
        // Gives the main thread time to get into the wait before it is interrupted.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GetParam().interrupt(*this);
    });
    host.heaters->set_temperature(*nozzle(), 200, true);
    other.join();
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P(
    Heater, WaitEnds,
    ::testing::Values(
        WaitEnd{"target_set_to_0", [](RegistryTest& t) { t.nozzle()->set_target_unclamped(0); }},
        WaitEnd{"urgent_command", [](RegistryTest&) { highest_priority_command_queue.raise_flag(); }},
        WaitEnd{"shutdown", [](RegistryTest& t) { t.host.printer.enter_shutdown_with_reason("test"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, TemperatureWaitFollowsRisingReadings)
{
    build();
    host.heaters->set_temperature(*nozzle(), 200, false);
    {
        // The inner block joins the feeder before the shutdown check, so no reading arrives any
        // more by then. Its goal lies 2 degrees above the minimum, so the smoothed value really
        // gets past 200 instead of creeping up to it.
        Feeder feeder(nozzle(), 195);
        feeder.goal.store(202.0);
        host.run("TEMPERATURE_WAIT SENSOR=extruder MINIMUM=200");
        EXPECT_GE(nozzle()->get_status().temperature, 200.0);
    }
    EXPECT_FALSE(host.printer.shutdown_requested());
}

TEST_F(RegistryTest, TemperatureWaitWindowEndsAreInclusive)
{
    build();
    // A first reading a whole smooth_time after the last sets the temperature outright.
    nozzle()->on_temperature(monotonic_seconds(), 200.0, 1000);
    ASSERT_EQ(nozzle()->get_status().temperature, 200.0);
    // No thread feeds readings here, so each command must be satisfied by the stored 200 or it
    // would hang. 200 counts as inside both for MINIMUM=200 and for MAXIMUM=200.
    host.run("TEMPERATURE_WAIT SENSOR=extruder MINIMUM=200");
    host.run("TEMPERATURE_WAIT SENSOR=extruder MINIMUM=100 MAXIMUM=200");
    host.run("TEMPERATURE_WAIT SENSOR=extruder");      // anything above 0
    host.run("TEMPERATURE_WAIT SENSOR=chamber MINIMUM=500");  // unknown: no wait
    SUCCEED();
}

TEST_F(RegistryTest, TemperatureWaitOnStaleReadingsEndsOnShutdown)
{
    build();
    nozzle()->on_temperature(1, 100, 1000);
    host.pins.print_time_offset = 1000;  // the reading is long stale: reports 0
    // A reported 0 never reaches the minimum of 50, so the shutdown from this thread is the way
    // out of the wait.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        host.printer.enter_shutdown_with_reason("test");
    });
    host.run("TEMPERATURE_WAIT SENSOR=extruder MINIMUM=50");
    other.join();
    EXPECT_TRUE(host.printer.shutdown_requested());
}
