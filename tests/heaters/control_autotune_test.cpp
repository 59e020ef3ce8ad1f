// The calibration relay on a heater and the gains it derives from peaks.
#include "heaters/control_autotune.h"

#include "heaters/heater.h"
#include "tests/heaters/pid_test_values.h"
#include "tests/support/heater_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using Peaks = std::vector<ControlAutoTune::Peak>;

// Peaks whose periods (time from two peaks before) at positions 4 on are
// the given ones, in order.
Peaks peaks_with_periods(const std::vector<double>& periods)
{
    // Positions 2 and 3 both lie at time 10 and start two interleaved chains. With periods 40, 35,
    // 50, position 4 gets time 50, position 5 gets 45 and position 6 gets 100. Times of neighbours
    // may therefore run backwards; only the distance to the peak two before matters here.
    Peaks peaks = {{0, 0}, {200, 0}, {195, 10}, {200, 10}};
    for (double period : periods) {
        // Fetched anew on each turn, because push_back may move the storage and leave the
        // reference dangling.
        const ControlAutoTune::Peak& two_before = peaks[peaks.size() - 2];
        peaks.push_back({two_before.temperature, two_before.time + period});
    }
    return peaks;
}

}  // namespace

TEST(ControlAutoTuneGains, FollowTheSwingAtThePeak)
{
    const struct {
        const char* what;
        Peaks peaks;  // the last three are positions p - 2, p - 1, p
        double max_power;
        const char *kp, *ki, *kd;
    } cases[] = {
        {"amplitude 5, period 40", {{216, 60}, {205, 80}, {215, 100}}, 1.0, "38.961130", "1.948057", "194.805650"},
        {"half the power halves every gain", {{216, 60}, {205, 80}, {215, 100}}, 0.5, "19.480565", "0.974028",
         "97.402825"},
        {"a falling swing counts by its size", {{205, 0}, {215, 20}, {205, 40}}, 1.0, "38.961130", "1.948057",
         "194.805650"},
    };
    for (const auto& row : cases) {
        // Position 2 is the smallest usable one, since the period reaches back two peaks.
        ControlAutoTune::Gains gains = ControlAutoTune::gains_at(row.peaks, 2, row.max_power);
        EXPECT_EQ(six_decimals(gains.kp), row.kp) << row.what;
        EXPECT_EQ(six_decimals(gains.ki), row.ki) << row.what;
        EXPECT_EQ(six_decimals(gains.kd), row.kd) << row.what;
    }
}

TEST(ControlAutoTuneGains, TheFinalSwingHasTheMedianPeriod)
{
    const struct {
        const char* what;
        std::vector<double> periods;  // of positions 4, 5, ...
        std::size_t position;
    } cases[] = {
        // Sorted: 30 (8), 35 (5), 40 (4), 42 (11), 45 (7), ...: index 4 of eight.
        {"twelve peaks: the upper middle of eight", {40, 35, 50, 45, 30, 55, 60, 42}, 7},
        // One more pair, 33 (12): index 4 of nine is 42.
        {"thirteen peaks: the middle of nine", {40, 35, 50, 45, 30, 55, 60, 42, 33}, 11},
        {"equal periods: a position among them", {40, 40, 40, 40, 40, 40, 40, 40}, 0},
    };
    for (const auto& row : cases) {
        Peaks peaks = peaks_with_periods(row.periods);
        std::size_t position = ControlAutoTune::final_position(peaks);
        // Position 0 marks a row whose answer is left open: with equal periods any of them may end
        // up in the middle, so only the range from 4 to the last peak is checked.
        if (row.position == 0) {
            EXPECT_GE(position, 4u) << row.what;
            EXPECT_LT(position, peaks.size()) << row.what;
        } else {
            EXPECT_EQ(position, row.position) << row.what;
        }
    }
}

namespace {

struct RelayTest : testing::Test {
    HeaterPrinter host;
    Heater* heater = nullptr;
    ControlAutoTune* relay = nullptr;
    std::unique_ptr<Control> old_control;
    double time = 10.0;

    void SetUp() override
    {
        host.load(heater_section("extruder", WATERMARK, 0, 300));
        heater = host.extruder();
        auto tune = std::make_unique<ControlAutoTune>(*heater, 200.0);
        // The plain pointer is taken before the move, since the heater owns the relay afterwards.
        // The law it replaces is handed back and kept by the fixture.
        relay = tune.get();
        old_control = heater->set_control_law(std::move(tune));
        heater->write_target(200.0);
    }
    void read(double temperature)
    {
        // The clock moves before the reading, so the first one carries time 11.
        time += 1.0;
        heater->on_temperature(time, temperature, 1000);
    }
};

}  // namespace

TEST_F(RelayTest, SwitchesAtTheTargetAndFiveBelowIt)
{
    const struct {
        double temperature;
        bool heating;
        // The heater's target moves with the relay: 200 while heating, 195 while cooling. That gap
        // is why 195.1 still cools and 199.9 still heats.
        double target;
        double pwm;
        std::size_t peaks;
    } steps[] = {
        {25, true, 200, 1.0, 1},     // the first reading starts heating: the initial pair
        {150, true, 200, 1.0, 1},
        {199.9, true, 200, 1.0, 1},
        {200, false, 195, 0.0, 2},   // at the target: off, the lowest point recorded
        {203, false, 195, 0.0, 2},
        {195.1, false, 195, 0.0, 2},
        {195, true, 200, 1.0, 3},    // five below: on, the highest point recorded
        {193, true, 200, 1.0, 3},
        {201, false, 195, 0.0, 4},
    };
    for (const auto& step : steps) {
        read(step.temperature);
        EXPECT_EQ(relay->heating(), step.heating) << step.temperature;
        EXPECT_EQ(heater->target(), step.target) << step.temperature;
        EXPECT_EQ(heater->get_status().pwm, step.pwm) << step.temperature;
        EXPECT_EQ(relay->peaks().size(), step.peaks) << step.temperature;
    }
    ASSERT_EQ(relay->peaks().size(), 4u);
    // A peak carries the time of the extreme, not of the switch that records it. The readings run
    // from time 11 to 19: 203 is read at 15 but recorded when 195 arrives at 17, and 193 from 18
    // is recorded at 19. The first entry is the initial pair.
    const Peaks expected = {{0, 0}, {25, 11}, {203, 15}, {193, 18}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(relay->peaks()[i].temperature, expected[i].temperature) << i;
        EXPECT_EQ(relay->peaks()[i].time, expected[i].time) << i;
    }
}

TEST_F(RelayTest, BusyUntilTwelvePeaksWhileCooling)
{
    read(25);  // heating, 1 peak
    // Each switch records one peak: heating with an odd count, cooling with an even one.
    double swing[] = {200, 195};
    int i = 0;
    // Starting from one peak, ten alternating readings make ten switches and end at 11 peaks, an
    // odd count and so heating.
    while (relay->peaks().size() < 11)
        read(swing[i++ % 2]);
    EXPECT_TRUE(relay->heating());
    EXPECT_TRUE(relay->check_busy(0, 0, 0)) << "11 peaks";
    read(200);
    ASSERT_EQ(relay->peaks().size(), 12u);
    EXPECT_FALSE(relay->heating());
    // The count alone does not finish the run: the next reading adds a peak but turns heating on,
    // and the relay is busy again.
    EXPECT_FALSE(relay->check_busy(0, 0, 0)) << "12 peaks while cooling";
    read(195);
    EXPECT_TRUE(relay->check_busy(0, 0, 0)) << "heating again";
}
