// The thermal body: dead time, the first-order approach to its settled
// temperature, a heater with no effect, and the fan that cools it.
#include "sim/machine/thermal_body.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ThermalBody, WarmsAfterItsDeadTimeTowardsAmbientPlusTheDutysShareOfItsRise)
{
    // The first three constants act as the rise at full duty, the time constant in seconds and the
    // dead time. Half duty set at 1.0 settles at 20 + 200 * 0.5 = 120, and the warming starts at
    // 1.5, so 3.5 is one time constant in and reads about 83.2.
    ThermalConstants constants{200.0, 2.0, 0.5};
    ThermalBody body(constants, 20.0, 0.0);
    body.set_duty(0.5, 1.0);
    const struct {
        double time;
        double celsius;
    } cases[] = {
        {1.0, 20.0},
        {1.5, 20.0},                                    // the dead time
        {3.5, 20.0 + 100.0 * (1 - std::exp(-1.0))},     // one time constant after it
        {21.5, 20.0 + 100.0 * (1 - std::exp(-10.0))},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(body.temperature_at(c.time), c.celsius, 1e-9) << c.time;
}

TEST(ThermalBody, TheResultDoesNotDependOnHowOftenItIsAsked)
{
    ThermalConstants constants{250.0, 3.0, 0.1};
    ThermalBody often(constants, 25.0, 0.0);
    ThermalBody seldom(constants, 25.0, 0.0);
    // Both duties are queued before any read, so the body read once must work through two changes
    // and their dead times in a single step to 10.0.
    for (ThermalBody* body : {&often, &seldom}) {
        body->set_duty(1.0, 0.0);
        body->set_duty(0.2, 4.0);
    }
    for (double t = 0.0; t < 10.0; t += 0.013)
        often.temperature_at(t);
    EXPECT_NEAR(often.temperature_at(10.0), seldom.temperature_at(10.0), 1e-9);
}

TEST(ThermalBody, DutiesAreClampedAndALateChangeCountsFromTheLastOne)
{
    ThermalConstants constants{100.0, 1.0, 0.0};
    ThermalBody body(constants, 0.0, 0.0);
    body.set_duty(3.0, 0.0);
    EXPECT_NEAR(body.temperature_at(50.0), 100.0, 1e-9) << "at most full power";
    // The read above brought the body to 50.0, so cooling runs from there and 51.0 gives about
    // 36.8. Counted from 40.0, almost no heat would be left.
    body.set_duty(-1.0, 40.0);  // before the time already reached: takes effect now
    EXPECT_NEAR(body.temperature_at(51.0), 100.0 * std::exp(-1.0), 1e-9);
}

TEST(ThermalBody, AHeaterWithNoEffectKeepsWhatItGainedAndCools)
{
    ThermalConstants constants{100.0, 1.0, 0.0};
    ThermalBody body(constants, 0.0, 0.0);
    body.set_duty(1.0, 0.0);
    double warm = body.temperature_at(1.0);
    // This call carries no time: the heat stops counting from 1.0, the time of the read above, so
    // that read has to come first.
    body.set_no_effect(true);
    EXPECT_NEAR(body.temperature_at(2.0), warm * std::exp(-1.0), 1e-9);
    EXPECT_EQ(body.duty(), 1.0) << "the duty is still taken";
}

TEST(ThermalBody, AFanRaisesTheHeatLossAtOnce)
{
    // The fourth constant is the share of heat loss a full fan adds. Loss divides both the rise
    // and the time constant: at 1.5 the body settles at 66.7 with a time constant of 2 / 1.5 s,
    // hence the exponent 0.75 after one second.
    ThermalConstants constants{100.0, 2.0, 0.0, 0.5};
    const struct {
        const char* what;
        double fan_speed;
        double settled;  // ambient 0, full duty
        double after_one_second;
    } cases[] = {
        {"no fan", 0.0, 100.0, 100.0 * (1 - std::exp(-0.5))},
        {"full fan: loss times 1.5", 1.0, 100.0 / 1.5, 100.0 / 1.5 * (1 - std::exp(-0.75))},
        {"half fan: loss times 1.25", 0.5, 100.0 / 1.25, 100.0 / 1.25 * (1 - std::exp(-0.625))},
        {"a speed beyond full counts as full", 3.0, 100.0 / 1.5, 100.0 / 1.5 * (1 - std::exp(-0.75))},
    };
    for (const auto& row : cases) {
        // A new body for each row, so no heat carries over from the row before.
        ThermalBody body(constants, 0.0, 0.0);
        body.set_fan_speed(row.fan_speed, 0.0);
        body.set_duty(1.0, 0.0);
        EXPECT_NEAR(body.temperature_at(1.0), row.after_one_second, 1e-9) << row.what;
        EXPECT_NEAR(body.temperature_at(200.0), row.settled, 1e-9) << row.what;
    }
}

TEST(ThermalBody, AFanChangeKeepsWhatTheBodyDidBeforeIt)
{
    ThermalConstants constants{100.0, 1.0, 0.0, 1.0};
    ThermalBody body(constants, 0.0, 0.0);
    body.set_duty(1.0, 0.0);
    // Doubled loss halves both the settled temperature and the time constant, so 50.5 is one time
    // constant into the fall from 100 to 50, about 68.4.
    body.set_fan_speed(1.0, 50.0);  // settled at 100, then the loss doubles
    EXPECT_NEAR(body.temperature_at(50.0), 100.0, 1e-9);
    EXPECT_NEAR(body.temperature_at(50.5), 50.0 + 50.0 * std::exp(-1.0), 1e-9);
}

}  // namespace
