// The extruder's nozzle commands: M104/M109 with and without "T", and the
// model-fan rule that follows the nozzle temperature with the part fan.
#include "heaters/fan.h"
#include "heaters/heater.h"
#include "heaters/printer_fan.h"
#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "motion/printer_extruder.h"
#include "tests/motion/toolhead_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/fake_fan_pins.h"
#include "tests/support/heater_printer.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string nozzle_extruder_section(const std::string& name, const std::string& pin)
{
    return "[" + name + "]\nstep_pin: " + pin + "\ndir_pin: PB" + pin.substr(2) +
           "\nrotation_distance: 32\nmicrosteps: 16\nnozzle_diameter: 0.4\nfilament_diameter: 1.75\n"
           "heater_pin: PC1\nsensor_pin: PC2\nsensor_type: EPCOS 100K B57560G104F\n"
           "control: watermark\nmax_delta: 2\nmin_temp: 0\nmax_temp: 300\nmin_extrude_temp: 0\nsmooth_time: 0.05\n";
}

struct NozzleFixture : ToolHeadFixture {
    FakeHeaterPins heater_pins;
    FakeFanPins fan_pins;
    LogCapture log;
    PrinterFan* fan = nullptr;

    void build_nozzles(const std::string& extra = "")
    {
        build(std::string(DEFAULT_PRINTER) + nozzle_extruder_section("extruder", "PA3") +
              nozzle_extruder_section("extruder1", "PA4") + extra + "[fan]\npin: PD1\nkick_start_time: 0\n");
        printer.set_module_loader(&heater_module_loader());
        auto* heaters = printer.create_module_as<PrinterHeaters>("heaters");
        heaters->set_pins(&heater_pins);
        fan = printer.make<PrinterFan>(printer, "fan", &fan_pins);
        printer.set_part_fan(&fan->fan);
        add_printer_extruders(printer);
        printer.emit_event("start");
    }
    PrinterExtruder& extruder(const std::string& name = "extruder")
    {
        return *printer.lookup_module<PrinterExtruder>(name);
    }
    double target(const std::string& name) { return extruder(name).get_heater()->get_temp(0.0).second; }
    void run(const std::string& line) { printer.gcode()->run_gcode_text(line); }
    // A fresh reading of the nozzle at the event time.
    void read_nozzle(double eventtime, double temperature)
    {
        extruder().get_heater()->on_temperature(eventtime, temperature, 0.0);
    }
    double requested() const { return fan->fan.requested_speed(); }
};

// --- M104 and M109 -------------------------------------------------------

struct TargetCase {
    const char* name;
    const char* line;
    double extruder_target;
    double extruder1_target;
    std::vector<std::string> logged;
};

const TargetCase TARGET_CASES[] = {
    {"without T the active extruder", "M104 S200", 200, 0, {}},
    {"T0 is the section extruder", "M104 T0 S200", 200, 0, {}},
    {"T1 is the section extruder1", "M104 T1 S210", 0, 210, {}},
    {"a missing extruder switched off is silent", "M104 T3 S0", 0, 0, {}},
    {"a missing extruder heated is logged", "M104 T3 S200", 0, 0, {"Error:Extruder not configured\n"}},
    {"M109 switching off returns at once", "M109 S0", 0, 0, {}},
    {"M109 T1 switching off returns at once", "M109 T1 S0", 0, 0, {}},
    {"M109 on a missing extruder is logged", "M109 T2 S200", 0, 0, {"Error:Extruder not configured\n"}},
};

class NozzleTargets : public NozzleFixture, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(NozzleTargets, SetTheNamedExtrudersHeater)
{
    const TargetCase& c = GetParam();
    build_nozzles();
    log.clear();
    run(c.line);
    EXPECT_EQ(target("extruder"), c.extruder_target);
    EXPECT_EQ(target("extruder1"), c.extruder1_target);
    EXPECT_EQ(log.messages("extruder"), c.logged);
}

INSTANTIATE_TEST_SUITE_P(Cases, NozzleTargets, ::testing::ValuesIn(TARGET_CASES), case_name<TargetCase>);

// A negative T is reported and taken as no T: the active extruder heats.
TEST_F(NozzleFixture, ANegativeTIsTakenAsNoT)
{
    build_nozzles();
    run("M104 T-1 S190");
    EXPECT_EQ(target("extruder"), 190);
    EXPECT_EQ(target("extruder1"), 0);
}

// M109 returns only once the nozzle has reached its target (here a reading
// that climbs 10 degrees per reactor run), and with it set.
TEST_F(NozzleFixture, M109WaitsUntilTheNozzleIsAtItsTarget)
{
    build_nozzles();
    double temperature = 20.0;
    double last_reading = 0.0;
    reactor().add_timer(
        [&](double eventtime) {
            temperature = std::min(temperature + 10.0, 200.0);
            last_reading = temperature;
            read_nozzle(eventtime, temperature);
            return eventtime + 0.001;
        },
        "nozzle readings", Reactor::NOW);
    run("M109 T1 S0");  // another extruder switched off: no wait
    EXPECT_EQ(last_reading, 0.0);
    run("M109 S150");
    EXPECT_EQ(target("extruder"), 150);
    // The watermark law is busy until the reading is within 2 degrees.
    EXPECT_GE(last_reading, 148.0);
    EXPECT_GE(extruder().get_heater()->get_temp(0.0).first, 148.0);
}

// --- the model-fan rule -----------------------------------------------------

struct FanStep {
    double temperature;  // the reading, taken at read_at
    double read_at;
    double eventtime;    // when the rule runs
    double value;        // the rule's state and the fan's requested speed after it
};

struct ModelFanCase {
    const char* name;
    const char* model_fan_temp;  // "" for the default
    std::vector<FanStep> steps;
    int writes;  // fan outputs written in all
};

const ModelFanCase MODEL_FAN_CASES[] = {
    {"hotter than the default switches on", "", {{46, 10, 10, 1.0}}, 1},
    {"exactly at model_fan_temp stays off", "", {{45, 10, 10, 0.0}}, 0},
    {"a configured model_fan_temp", "120", {{100, 10, 10, 0.0}, {121, 11, 11, 1.0}}, 1},
    {"cooling to model_fan_temp switches off", "", {{80, 10, 10, 1.0}, {45, 11, 11, 0.0}}, 2},
    {"a reading older than 5 s counts as 0", "", {{80, 10, 10, 1.0}, {80, 10, 16, 0.0}}, 2},
    {"no change writes nothing", "", {{80, 10, 10, 1.0}, {90, 11, 11, 1.0}, {95, 12, 12, 1.0}}, 1},
};

class ModelFanRule : public NozzleFixture, public ::testing::WithParamInterface<ModelFanCase> {};

TEST_P(ModelFanRule, FollowsTheNozzle)
{
    const ModelFanCase& c = GetParam();
    build_nozzles();
    // Changed in memory after start: the rule reads it at every run.
    if (c.model_fan_temp[0] != '\0')
        config->set("extruder", "model_fan_temp", c.model_fan_temp);
    for (const FanStep& step : c.steps) {
        read_nozzle(step.read_at, step.temperature);
        EXPECT_EQ(extruder().set_fan_callback(step.eventtime), step.eventtime + 1.0);
        EXPECT_EQ(extruder().model_fan_value(), step.value) << step.temperature;
        EXPECT_EQ(requested(), step.value) << step.temperature;
    }
    EXPECT_EQ(static_cast<int>(fan_pins.pwms.at(0)->queued.size()), c.writes);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelFanRule, ::testing::ValuesIn(MODEL_FAN_CASES), case_name<ModelFanCase>);

// A speed set by M106 while the rule has the fan on stays until the nozzle
// is no longer hotter than model_fan_temp.
TEST_F(NozzleFixture, M106InBetweenStaysUntilTheNozzleCools)
{
    build_nozzles();
    read_nozzle(10, 80);
    extruder().set_fan_callback(10);
    run("M106 S127.5");
    EXPECT_DOUBLE_EQ(requested(), 0.5);
    read_nozzle(11, 80);
    extruder().set_fan_callback(11);
    EXPECT_DOUBLE_EQ(requested(), 0.5);
    read_nozzle(12, 40);
    extruder().set_fan_callback(12);
    EXPECT_EQ(requested(), 0.0);
}

// Parking switches the fan off and keeps the rule asleep, even with a hot
// nozzle, until M104 or M109 wakes it at the next reactor pass.
TEST_F(NozzleFixture, AParkedRuleSleepsUntilM104)
{
    build_nozzles();
    read_nozzle(10, 80);
    extruder().set_fan_callback(10);
    ASSERT_EQ(requested(), 1.0);
    extruder().reset_model_fan();
    EXPECT_EQ(requested(), 0.0);
    EXPECT_EQ(extruder().model_fan_value(), 0.0);
    EXPECT_EQ(extruder().model_fan_timer()->waketime, Reactor::NEVER);
    run("M104 T1 S0");
    EXPECT_EQ(extruder().model_fan_timer()->waketime, Reactor::NOW);
    // Parking the second extruder parks the printer's rule as well.
    extruder("extruder1").reset_model_fan();
    EXPECT_EQ(extruder().model_fan_timer()->waketime, Reactor::NEVER);
}

}  // namespace
