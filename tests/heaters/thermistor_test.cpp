#include "heaters/printer_adc_to_temperature.h"
#include "heaters/thermistor.h"
#include "heaters/thermistor_sensor.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

Thermistor model(const std::string& sensor_type, double pullup = 4700.0)
{
    const BuiltinThermistor* found = find_builtin_thermistor(sensor_type);
    EXPECT_NE(found, nullptr) << sensor_type;
    const ThermistorParameters& p = found->parameters;
    Thermistor thermistor(pullup, 0.0);
    if (p.count("beta"))
        thermistor.set_beta(p.at("t1"), p.at("r1"), p.at("beta"));
    else
        thermistor.set_steinhart_hart(p.at("t1"), p.at("r1"), p.at("t2"), p.at("r2"), p.at("t3"), p.at("r3"));
    return thermistor;
}

const char* const EPCOS = "EPCOS 100K B57560G104F";

}  // namespace

TEST(Thermistor, EpcosCoefficientsAndConversions)
{
    Thermistor epcos = model(EPCOS);
    EXPECT_NEAR(epcos.a(), 7.2214e-4, 1e-7);
    EXPECT_NEAR(epcos.b(), 2.1677e-4, 1e-8);
    EXPECT_NEAR(epcos.c(), 8.929e-8, 1e-11);
    EXPECT_NEAR(epcos.adc_from_temp(25), 0.955110, 1e-6);
    EXPECT_NEAR(epcos.temp_from_adc(epcos.adc_from_temp(25)), 25.0, 1e-9);
    EXPECT_NEAR(epcos.adc_from_temp(250), 0.045908, 1e-6);
}

// Every built-in model passes through its reference points both ways.
TEST(Thermistor, EveryBuiltinModelRoundTripsThroughItsReferencePoints)
{
    ASSERT_EQ(builtin_thermistors().size(), 7u);
    for (const BuiltinThermistor& row : builtin_thermistors()) {
        Thermistor thermistor = model(row.sensor_type);
        for (const char* key : {"t1", "t2", "t3"}) {
            auto t = row.parameters.find(key);
            if (t == row.parameters.end())
                continue;
            double fraction = thermistor.adc_from_temp(t->second);
            EXPECT_NEAR(thermistor.temp_from_adc(fraction), t->second, 1e-6) << row.sensor_type << " " << key;
            std::string r_key = std::string("r") + key[1];
            double r = row.parameters.at(r_key);
            EXPECT_NEAR(fraction, r / (r + 4700.0), 1e-9) << row.sensor_type << " " << key;
        }
    }
    EXPECT_NEAR(model("NTC 100K beta 3950").adc_from_temp(25), 0.955110, 1e-6);
}

TEST(Thermistor, ReadingsAtTheEndsOfTheScaleAreClamped)
{
    Thermistor epcos = model(EPCOS);
    EXPECT_EQ(epcos.temp_from_adc(1.0), epcos.temp_from_adc(0.99999));
    EXPECT_NEAR(epcos.temp_from_adc(1.0), -99.6, 0.1);
    EXPECT_EQ(epcos.temp_from_adc(std::nan("")), epcos.temp_from_adc(0.99999));
    EXPECT_EQ(epcos.temp_from_adc(0.0), epcos.temp_from_adc(0.00001));
    EXPECT_NEAR(epcos.temp_from_adc(0.0), 17333, 5);
    EXPECT_EQ(epcos.adc_from_temp(-273.15), 1.0);
    EXPECT_EQ(epcos.adc_from_temp(-400), 1.0);
}

TEST(Thermistor, ANonPositiveCubicTermFallsBackToTheBetaCurveOfTheFirstTwoPoints)
{
    // Three points on one beta curve give no cubic term.
    Thermistor beta(4700, 0);
    beta.set_beta(25, 100000, 3950);
    auto r_at = [&](double t) { double f = beta.adc_from_temp(t); return 4700 * f / (1 - f); };
    Thermistor fit(4700, 0);
    fit.set_steinhart_hart(25, 100000, 150, r_at(150), 250, r_at(250) * 1.2);
    EXPECT_EQ(fit.c(), 0.0);
    EXPECT_NEAR(fit.temp_from_adc(beta.adc_from_temp(150)), 150, 1e-6);
}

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
    Thermistor epcos = model(EPCOS);
    EXPECT_EQ(adc.lower, epcos.adc_from_temp(300));
    EXPECT_EQ(adc.upper, epcos.adc_from_temp(0));
    EXPECT_EQ(adc.sample_time, 0.001);
    EXPECT_EQ(adc.sample_count, 8);
    EXPECT_EQ(adc.range_check_count, 4);

    double got_time = 0, got_temp = 0, got_raw = 0;
    sensor->set_callback([&](double t, double temp, double raw) { got_time = t, got_temp = temp, got_raw = raw; });
    adc.callback(10.0, epcos.adc_from_temp(25), 12345);
    EXPECT_EQ(got_time, 10.0 + 0.008);
    EXPECT_NEAR(got_temp, 25.0, 1e-9);
    EXPECT_EQ(got_raw, 12345);
}

TEST_F(SensorTest, GeneralSensorKindsAreNoBuiltinModels)
{
    host.load("[extruder]\nsensor_type: thermistor\n[heater_bed]\n");
    EXPECT_EQ(host.heaters->make_sensor("extruder"), nullptr);
    EXPECT_EQ(host.heaters->make_sensor("heater_bed"), nullptr);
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
    EXPECT_EQ(c2.second.count("beta"), 0u);
    EXPECT_EQ(c2.second.at("r3"), 226.15);
}
