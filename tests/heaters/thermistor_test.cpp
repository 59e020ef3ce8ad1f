// Thermistor conversion: the coefficients of the built-in models, both
// directions of the divider arithmetic, and the clamps that keep an open or
// shorted sensor from dividing by zero.
#include "heaters/thermistor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The empty check catches a misspelt name here, before it turns into puzzling numbers in the
// caller.
Thermistor builtin(const std::string& name, double pullup = 4700.0, double inline_resistance = 0.0)
{
    Thermistor thermistor(pullup, inline_resistance);
    ThermistorParameters parameters = builtin_thermistor_parameters(name);
    EXPECT_FALSE(parameters.empty()) << name;
    thermistor.set_parameters(parameters);
    return thermistor;
}

TEST(Thermistor, EpcosCoefficientsAndFractions)
{
    Thermistor epcos = builtin("EPCOS 100K B57560G104F");
    EXPECT_NEAR(epcos.a(), 7.2214e-4, 1e-8);
    EXPECT_NEAR(epcos.b(), 2.1677e-4, 1e-8);
    EXPECT_NEAR(epcos.c(), 8.929e-8, 1e-11);
    // The fraction is the thermistor's share of the divider: 100000 ohms at 25 °C give 100000 /
    // (100000 + 4700) = 0.955110.
    const struct {
        double temperature;
        double fraction;
    } cases[] = {
        {25.0, 0.955110},
        {250.0, 0.045908},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temperature);
        EXPECT_NEAR(epcos.adc_from_temp(c.temperature), c.fraction, 1e-6);
        EXPECT_NEAR(epcos.temp_from_adc(epcos.adc_from_temp(c.temperature)), c.temperature, 1e-9);
    }
    // A beta model and a three-point model have different curves but share 100000 ohms at 25 °C,
    // so they must agree there.
    Thermistor beta = builtin("NTC 100K beta 3950");
    EXPECT_NEAR(beta.adc_from_temp(25.0), epcos.adc_from_temp(25.0), 1e-12) << "same reference point";
}

TEST(Thermistor, EveryBuiltinModelPassesThroughItsReferencePoints)
{
    std::vector<std::string> names = builtin_thermistor_names();
    // Adding or removing a built-in model means changing this count.
    ASSERT_EQ(names.size(), 7u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ThermistorParameters parameters = builtin_thermistor_parameters(name);
        Thermistor thermistor = builtin(name);
        std::vector<std::pair<double, double>> points{{parameters["t1"], parameters["r1"]}};
        // A beta model has a single reference point; the others are defined by three, and t2 to r3
        // exist only for them.
        if (parameters.count("beta") == 0) {
            points.push_back({parameters["t2"], parameters["r2"]});
            points.push_back({parameters["t3"], parameters["r3"]});
        }
        for (const auto& point : points) {
            // Worked out from the resistance alone, so the conversion is not checked against
            // itself.
            double fraction = point.second / (point.second + 4700.0);
            EXPECT_NEAR(thermistor.adc_from_temp(point.first), fraction, 1e-9);
            EXPECT_NEAR(thermistor.temp_from_adc(fraction), point.first, 1e-6);
        }
    }
}

TEST(Thermistor, OpenAndShortedReadingsAreClampedInsteadOfDividingByZero)
{
    Thermistor epcos = builtin("EPCOS 100K B57560G104F");
    // Fractions are held between 0.00001 and 0.99999. At the upper end the resistance is 4700 *
    // 0.99999 / 0.00001, about 470 million ohms; at the lower end about 0.047 ohms. NaN, which
    // fails every ordered comparison, has to land on the upper, cold end.
    const struct {
        double fraction;
        double same_as;
    } cases[] = {
        {1.0, 0.99999},
        {1.5, 0.99999},
        {std::numeric_limits<double>::quiet_NaN(), 0.99999},
        {0.0, 0.00001},
        {-0.5, 0.00001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fraction);
        EXPECT_TRUE(std::isfinite(epcos.temp_from_adc(c.fraction)));
        EXPECT_DOUBLE_EQ(epcos.temp_from_adc(c.fraction), epcos.temp_from_adc(c.same_as));
    }
    EXPECT_NEAR(epcos.temp_from_adc(1.0), -99.6, 0.1) << "open: very cold";
    EXPECT_NEAR(epcos.temp_from_adc(0.0), 17333.0, 1.0) << "shorted: very hot";
}

TEST(Thermistor, AbsoluteZeroAndColderReadFullScale)
{
    Thermistor epcos = builtin("EPCOS 100K B57560G104F");
    // At 0 kelvin the reciprocal of the temperature has no finite value, so the result is fixed at
    // 1.0, the share of an infinite resistance.
    EXPECT_EQ(epcos.adc_from_temp(-273.15), 1.0);
    EXPECT_EQ(epcos.adc_from_temp(-300.0), 1.0);
}

TEST(Thermistor, ANonPositiveCubicTermFallsBackToTheBetaCurveOfTheFirstTwoPoints)
{
    // Three points on one beta curve leave no cubic term; a third point off
    // the curve towards a negative one must not bend it either.
    Thermistor two_point(4700.0, 0.0);
    // The beta curve through the first two points gives about 252 ohms at 250 °C; the 1000 passed
    // here lies well above it, which makes the cubic term negative.
    two_point.set_steinhart_hart(25, 100000, 150, 1641.9, 250, 1000);
    EXPECT_EQ(two_point.c(), 0.0);
    Thermistor beta(4700.0, 0.0);
    // The beta formula needs kelvin: 25 + 273.15 = 298.15 and 150 + 273.15 = 423.15, giving a beta
    // of about 4147.5.
    double beta_value = std::log(100000 / 1641.9) / (1 / 298.15 - 1 / 423.15);
    beta.set_beta(25, 100000, beta_value);
    // 200 °C is not one of the defining points, so it compares the curves themselves.
    for (double temperature : {25.0, 150.0, 200.0})
        EXPECT_NEAR(two_point.adc_from_temp(temperature), beta.adc_from_temp(temperature), 1e-9) << temperature;
}

TEST(Thermistor, TheInlineResistanceSitsInSeriesWithTheThermistor)
{
    Thermistor plain = builtin("NTC 100K beta 3950");
    Thermistor with_inline = builtin("NTC 100K beta 3950", 4700.0, 1000.0);
    double resistance = 100000.0;  // at 25 °C
    EXPECT_NEAR(with_inline.adc_from_temp(25.0), (resistance + 1000.0) / (resistance + 1000.0 + 4700.0), 1e-12);
    // The extra 1000 ohms weigh more when hot, where the thermistor's own resistance is small.
    EXPECT_GT(with_inline.adc_from_temp(200.0), plain.adc_from_temp(200.0));
    // The round trip holds only if the way back subtracts the inline resistance again.
    EXPECT_NEAR(with_inline.temp_from_adc(with_inline.adc_from_temp(200.0)), 200.0, 1e-9);
}

TEST(Thermistor, OnlyTheBuiltinNamesAreModels)
{
    // Names must match exactly: the lower-case spelling of a built-in model is refused like an
    // unknown one.
    for (const char* name : {"thermistor", "adc_temperature", "epcos 100k b57560g104f", "", "PT1000"})
        EXPECT_TRUE(builtin_thermistor_parameters(name).empty()) << name;
}

}  // namespace
