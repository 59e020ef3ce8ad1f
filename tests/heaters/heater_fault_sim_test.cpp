// Faults of the simulated bed, switched on while it heats: each must end in a
// host shutdown that names the bed, with the bed's target at 0 and its duty
// on the machine at 0, within a few heater checks, and the heater-fault
// listeners must hear the fault's code.
#include "heaters/heater.h"
#include "heaters/heater_fault.h"
#include "heaters/listener_table.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

// Short check times so that a heating fault shows in seconds; a smoothing
// time long enough that a jump in the reading still stands out from the
// smoothed temperature at the next check, yet short enough that the bed's
// normal rise (at most 2 °C/s here) never looks like one.
const char* const FAULT_PRINTER = R"([printer]
max_velocity: 300
max_accel: 3000
[heater_bed]
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
max_delta: 2.0
smooth_time: 2
min_temp: 0
max_temp: 130
[verify_heater heater_bed]
hysteresis: 5
max_error: 30
heating_gain: 2
check_gain_time: 2
)";

// A bed that warms slowly and tops out at 85 °C: a reading 50 °C too high
// stays inside max_temp, so the jump is found by the jump test.
const char* const FAULT_MACHINE = R"([heater_bed]
max_rise: 60
time_constant: 30
dead_time: 0.1
)";

// A minute of MCU uptime (at 200 MHz). The smoothed temperature starts at 0 and a reading
// moves it by the time since the last one over smooth_time: a first reading
// at a print time shorter than smooth_time would stay far from the smoothed
// value and look like a jump.
const char* const UPTIME_TICKS = "12000000000";

struct FaultCase {
    const char* name;
    const char* poke;     // the simulator's control command
    double target;        // the bed's target when the fault begins
    HeaterFault fault;    // what the host must find
    double within;        // seconds from the fault to the shutdown
};

constexpr double HEATING = 60.0;
// A target the bed already exceeds: its output stays idle. While the output
// is driven, stopped readings also stop the duty's renewal, and the MCU's
// maximum hold time (Heater::MAX_HOLD) runs out as soon as the reading
// timeout does: the MCU then shuts down first, with the heater off too.
constexpr double IDLE = 20.0;

// The heater checks run once a second; a reading stops counting after
// Heater::READING_TIMEOUT, so stopped reports take that long to show.
const FaultCase CASES[] = {
    {"open_sensor", "open-sensor heater_bed", HEATING, HeaterFault::sensor, 3.0},
    {"shorted_sensor", "short-sensor heater_bed", HEATING, HeaterFault::sensor, 3.0},
    {"stuck_near_full_scale", "stuck-high-sensor heater_bed", HEATING, HeaterFault::sensor, 3.0},
    {"heater_with_no_effect", "dead-heater heater_bed", HEATING, HeaterFault::heating, 8.0},
    {"reading_jumps", "jump-sensor heater_bed", HEATING, HeaterFault::sensor, 4.0},
    {"reports_stop", "mute-sensor heater_bed", IDLE, HeaterFault::sensor, Heater::READING_TIMEOUT + 4.0},
};

// The one listener of the heater-fault table while it lives. It goes after
// the printer whose link thread may still call it.
class FaultListener {
public:
    FaultListener()
    {
        heater_check_listeners().clear();
        heater_check_register_listener([this](int code) {
            std::lock_guard<std::mutex> lock(lock_);
            heard_.push_back(code);
        });
    }
    ~FaultListener() { heater_check_listeners().clear(); }
    FaultListener(const FaultListener&) = delete;
    FaultListener& operator=(const FaultListener&) = delete;

    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return heard_;
    }

private:
    std::mutex lock_;
    std::vector<int> heard_;  // written on the thread that found the fault
};

class HeaterFaultSimTest : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        sim.root.write_file("/user/mcu_sim.cfg", FAULT_MACHINE);
        // An MCU that has been up for a while, as on a printer: the first
        // reading then smooths from a long elapsed time and is taken whole.
        sim.configure(FAULT_PRINTER, "", {"--clock-start", UPTIME_TICKS});
        sim.setup();
        ASSERT_NE(find_heaters(*sim.printer), nullptr);
        bed = find_heaters(*sim.printer)->heater_by_name("heater_bed");
        ASSERT_NE(bed, nullptr);
    }

    // A shutdown found on the link's thread is entered on the host thread's next pass.
    bool shut_down()
    {
        sim.printer->run_host_pass(monotonic_seconds());
        return sim.printer->is_shutdown();
    }
    // The bed's duty on the machine, from "heater_bed=<°C>/<duty>" of the status.
    static double machine_duty()
    {
        std::string status = sim_control_request("status");
        size_t field = status.find("heater_bed=");
        size_t slash = status.find('/', field);
        return field == std::string::npos || slash == std::string::npos ? -1.0 : std::stod(status.substr(slash + 1));
    }
    FaultListener listener;
    SimulatedPrinter sim;
    Heater* bed = nullptr;
};

TEST_P(HeaterFaultSimTest, EndsInAShutdownWithTheBedOff)
{
    const FaultCase& c = GetParam();
    sim.printer->gcode()->run_gcode_text("M140 S" + std::to_string(c.target));
    if (c.target == HEATING) {
        ASSERT_TRUE(wait_until([this] { return bed->last_reading() > 28.0; }, 10.0)) << "the bed does not heat";
        ASSERT_GT(machine_duty(), 0.0);
    } else {
        ASSERT_TRUE(wait_until([this] { return bed->last_reading() > 0.0; }, 5.0)) << "no reading";
    }
    ASSERT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
    ASSERT_EQ(bed->target(), c.target);

    ASSERT_EQ(sim_control_request(c.poke), "ok");
    const double injected = monotonic_seconds();
    ASSERT_TRUE(wait_until([this] { return shut_down(); }, c.within + 5.0)) << "no shutdown";
    EXPECT_LT(monotonic_seconds() - injected, c.within);

    std::string reason = sim.printer->shutdown_reason();
    EXPECT_NE(reason.find("Heater heater_bed " + std::string(heater_fault_text(c.fault))), std::string::npos)
        << reason;
    EXPECT_EQ(bed->target(), 0.0);
    EXPECT_TRUE(wait_until([] { return machine_duty() == 0.0; }, 2.0)) << sim_control_request("status");
    // A faulty sensor may be heard again on later readings: always with the same code.
    std::vector<int> heard_codes = listener.codes();
    ASSERT_FALSE(heard_codes.empty()) << "no listener heard the fault";
    for (int code : heard_codes)
        EXPECT_EQ(code, heater_fault_code("heater_bed", c.fault));
}

INSTANTIATE_TEST_SUITE_P(Faults, HeaterFaultSimTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
