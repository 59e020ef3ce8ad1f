/*
 * Checks the path from a config section to a temperature: a sensor is made from its section,
 * claims an ADC input, turns a temperature range into ADC limits and passes converted readings to
 * a callback. Expected values come from a separately built thermistor model, not from fixed
 * numbers. Sections without a built-in model, and custom thermistor definitions, are covered too.
 */
#include "heaters/printer_adc_to_temperature.h"
#include "heaters/thermistor.h"
#include "heaters/thermistor_sensor.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

namespace {

// Uses the same 4700 ohm pull-up as the section in the range test; with another value the exact
// comparisons of the limits would fail.
Thermistor epcos_model()
{
    Thermistor thermistor(4700.0, 0.0);
    thermistor.set_parameters(builtin_thermistor_parameters("EPCOS 100K B57560G104F"));
    return thermistor;
}

}  // namespace

struct SensorTest : ::testing::Test {
    HeaterPrinter host;
};

TEST_F(SensorTest, RangeCallbackAndReadTimeOffset)
{
    host.load("[extruder]\nsensor_type: EPCOS 100K B57560G104F\nsensor_pin: PA2\npullup_resistor: 4700\n");
    TemperatureSensors* sensor = host.heaters->make_sensor("extruder");
    ASSERT_NE(sensor, nullptr);
    ASSERT_EQ(host.pins.adcs.size(), 1u);
    FakeAdcInput& adc = *host.pins.adcs[0];
    EXPECT_EQ(host.pins.adc_pins[0], "PA2");
    EXPECT_EQ(adc.report_time, 0.8);
    EXPECT_EQ(sensor->report_interval(), 0.3);

    sensor->set_range(0, 300);
    Thermistor epcos = epcos_model();
    // The limits swap ends: resistance falls as this thermistor heats up, so the highest
    // temperature gives the lowest ADC value.
    EXPECT_EQ(adc.lower, epcos.adc_from_temp(300));
    EXPECT_EQ(adc.upper, epcos.adc_from_temp(0));
    EXPECT_EQ(adc.sample_time, 0.001);
    EXPECT_EQ(adc.sample_count, 8);
    EXPECT_EQ(adc.range_check_count, 4);

    double got_time = 0, got_temp = 0, got_raw = 0;
    sensor->set_callback([&](double t, double temp, double raw) { got_time = t, got_temp = temp, got_raw = raw; });
    adc.callback(10.0, epcos.adc_from_temp(25), 12345);
    // The reported time is moved on by the sampling time, 8 samples of 0.001 s = 0.008 s.
    EXPECT_EQ(got_time, 10.0 + 0.008);
    EXPECT_NEAR(got_temp, 25.0, 1e-9);
    EXPECT_EQ(got_raw, 12345);
}

TEST_F(SensorTest, GeneralSensorKindsAreNoBuiltinModels)
{
    host.load("[extruder]\nsensor_type: thermistor\n[heater_bed]\n");
    EXPECT_EQ(host.heaters->make_sensor("extruder"), nullptr);
    EXPECT_EQ(host.heaters->make_sensor("heater_bed"), nullptr);
    // A refused section must not have claimed an ADC input on the way.
    EXPECT_TRUE(host.pins.adcs.empty());
}

TEST_F(SensorTest, TwoSectionsOfOneTypeEachGetTheirOwnSensor)
{
    host.load("[a]\nsensor_type: NTC 100K beta 3950\n[b]\nsensor_type: NTC 100K beta 3950\n");
    TemperatureSensors* a = host.heaters->make_sensor("a");
    TemperatureSensors* b = host.heaters->make_sensor("b");
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
}

TEST(CustomThermistor, ReadsBetaOrThreePoints)
{
    HeaterPrinter host;
    host.load("[c1]\ncustom_thermistor_name: mine\ntemperature1: 25\nresistance1: 100000\nbeta: 3950\n"
              "[c2]\ntemperature1: 25\nresistance1: 100000\ntemperature2: 150\nresistance2: 1641.9\n"
              "temperature3: 250\nresistance3: 226.15\n");
    auto c1 = create_custom_thermistor(*host.config, "c1");
    EXPECT_EQ(c1.first, "mine");
    EXPECT_EQ(c1.second.at("beta"), 3950);
    auto c2 = create_custom_thermistor(*host.config, "c2");
    // With three points given, no beta key may appear, since its presence is what tells the two
    // forms apart.
    EXPECT_EQ(c2.second.count("beta"), 0u);
    EXPECT_EQ(c2.second.at("r3"), 226.15);
}
