// Two heaters on the simulated machine, the bed and the nozzle (the nozzle
// heater built through the registry, as the extruder module will build it):
// SET_HEATER_TEMPERATURE reaches only the heater it names, on the host and on
// the machine, and an unknown name fails the command naming it.
#include "heaters/heater.h"
#include "heaters/modules.h"
#include "heaters/printer_heaters.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "sim/control_channel.h"
#include "tests/support/simulated_printer.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char* const TWO_HEATERS_PRINTER = R"([printer]
max_velocity: 300
max_accel: 3000
[heater_bed]
heater_pin: PA1
sensor_pin: PA2
sensor_type: EPCOS 100K B57560G104F
control: watermark
min_temp: 0
max_temp: 130
[extruder]
step_pin: PB0
dir_pin: PB1
rotation_distance: 32
microsteps: 16
nozzle_diameter: 0.4
filament_diameter: 1.75
heater_pin: PA3
sensor_pin: PA4
sensor_type: EPCOS 100K B57560G104F
control: watermark
min_temp: 0
max_temp: 280
)";

// "<name>=<°C>/<duty>" of the simulator's status, as (temperature, duty).
std::pair<double, double> machine_heater(const std::string& name)
{
    std::string status = sim_control_request("status");
    size_t field = status.find(name + "=");
    if (field == std::string::npos)
        return {-1.0, -1.0};
    size_t value = field + name.size() + 1;
    size_t slash = status.find('/', value);
    return {std::stod(status.substr(value, slash - value)), std::stod(status.substr(slash + 1))};
}

class TwoHeatersSimTest : public testing::Test {
protected:
    void SetUp() override
    {
        sim.configure(TWO_HEATERS_PRINTER);
        sim.setup();
        // The extruder module owns the nozzle heater.
        nozzle = find_heaters(*sim.printer)->heater_by_name("extruder");
        ASSERT_NE(nozzle, nullptr);
        bed = find_heaters(*sim.printer)->heater_by_name("heater_bed");
        ASSERT_NE(bed, nullptr);
        ASSERT_TRUE(wait_until([this] { return bed->last_reading() > 0.0 && nozzle->last_reading() > 0.0; }, 5.0));
    }

    void run(const std::string& line) { sim.printer->gcode()->run_gcode_text(line); }

    SimulatedPrinter sim;
    Heater* bed = nullptr;
    Heater* nozzle = nullptr;
};

}  // namespace

TEST_F(TwoHeatersSimTest, SetHeaterTemperatureReachesOnlyTheNamedHeater)
{
    run("SET_HEATER_TEMPERATURE HEATER=heater_bed TARGET=50");
    EXPECT_EQ(bed->target(), 50.0);
    EXPECT_EQ(nozzle->target(), 0.0);
    ASSERT_TRUE(wait_until([] { return machine_heater("heater_bed").second > 0.0; }, 5.0))
        << sim_control_request("status");
    ASSERT_TRUE(wait_until([] { return machine_heater("heater_bed").first > 30.0; }, 10.0));
    EXPECT_EQ(machine_heater("extruder").second, 0.0) << "the nozzle stays off";
    EXPECT_NEAR(machine_heater("extruder").first, 25.0, 0.5);

    run("SET_HEATER_TEMPERATURE HEATER=extruder TARGET=200");
    EXPECT_EQ(nozzle->target(), 200.0);
    EXPECT_EQ(bed->target(), 50.0);
    ASSERT_TRUE(wait_until([] { return machine_heater("extruder").second > 0.0; }, 5.0));

    run("SET_HEATER_TEMPERATURE HEATER=chamber TARGET=40");
    bool named = false;
    for (const std::string& line : sim.log.lines())
        named = named || line.find("unknown HEATER value 'chamber'") != std::string::npos;
    EXPECT_TRUE(named) << "the failure names the unknown heater";
    EXPECT_EQ(bed->target(), 50.0);
    EXPECT_EQ(nozzle->target(), 200.0);
    EXPECT_FALSE(sim.printer->is_shutdown()) << sim.printer->shutdown_reason();
}
