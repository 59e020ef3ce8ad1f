// The simulated firmware's pulse counters: a fan's tachometer counted at its
// speed, the reports at their interval with the clock of the next poll, a
// steady pin that counts nothing, and a counter without intervals that stays quiet.
#include "sim/counter_module.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Counts a simulated fan's tachometer pulses through the firmware's counter and checks when
// reports come and what rate they show. build() makes the machine and a handler with the counter
// module, start() configures counter 0 and schedules its polling, and reports() runs the firmware
// over a span and parses what it sent. A test that calls build() again must call start() after it,
// because the new handler knows nothing of the earlier configuration.
constexpr double COUNTER_START = FirmwareDriver::START;
constexpr uint64_t POLL = 300000;  // 1.5 ms

// The fields are 32 bits wide, so differences between two reports have to be taken modulo 2^32.
struct Report {
    uint32_t next_clock;
    uint32_t count;
    uint32_t count_clock;
};

class CounterModuleTest : public testing::Test {
protected:
    CounterModuleTest() { build(); }

    // A fresh machine and firmware.
    void build()
    {
        SimFanSpec fan;
        fan.name = "fan";
        fan.pin = parse_sim_pin("PA5");
        fan.tachometer_pin = parse_sim_pin("^PA1");
        fan.max_rpm = 6000.0;
        fan.pulses_per_revolution = 2.0;
        MachineDescription description;
        description.fans.push_back(fan);
        machine = std::make_unique<MachineModel>(description, COUNTER_START);
        // On a rebuild the previous handler was given the machine just replaced above, so nothing
        // may run the firmware before this line.
        firmware.handler = std::make_unique<FirmwareHandler>("ring", FirmwareDriver::FREQ, COUNTER_START, nullptr);
        firmware.handler->attach_machine(machine.get(), "mcu");
        firmware.handler->add_module(std::make_unique<CounterModule>());
    }

    // The query's clock is one second after COUNTER_START while the commands go out at 0.1 s, so
    // the first poll still lies ahead.
    void start(const std::string& pin, uint64_t poll_ticks, uint64_t sample_ticks)
    {
        firmware.send({"18 1=1", "config_counter id=0 pin=" + firmware.pin(pin) + " pull_up=1", "02 1=1",
                       "query_counter id=0 clock=" + std::to_string(FirmwareDriver::clock_at(COUNTER_START + 1.0)) +
                           " poll_ticks=" + std::to_string(poll_ticks) + " sample_ticks=" + std::to_string(sample_ticks)},
                      COUNTER_START + 0.1);
    }
    // Other texts the firmware sends are skipped: a report counts when all three numbers were
    // read.
    std::vector<Report> reports(double from, double to)
    {
        std::vector<Report> found;
        for (const std::string& text : firmware.run(from, to)) {
            Report report{};
            if (std::sscanf(text.c_str(), "counter_state id=0 next_clock=%u count=%u count_clock=%u",
                            &report.next_clock, &report.count, &report.count_clock) == 3)
                found.push_back(report);
        }
        return found;
    }

    std::unique_ptr<MachineModel> machine;
    FirmwareDriver firmware;
};

} // namespace

TEST_F(CounterModuleTest, CountsTheTachometerAtTheFanSpeed)
{
    struct Case {
        double duty;
        double hertz;  // 6000 rpm at full duty, 2 pulses per revolution
    };
    for (const Case& c : {Case{1.0, 200.0}, Case{0.5, 100.0}, Case{0.25, 50.0}}) {
        build();
        machine->set_output("mcu", "PA5", c.duty, COUNTER_START);
        start("PA1", POLL, 200000000);
        std::vector<Report> found = reports(COUNTER_START + 0.2, COUNTER_START + 3.5);
        // Reports fall at about 1, 2 and 3 s after the start, and the span ends at 3.5 s.
        ASSERT_EQ(found.size(), 3u) << c.duty;
        // A second is not a whole number of polls, so the division rounds up. For i = 1, 200000000
        // / 300000 gives 667 polls, 0.5 ms past the second, and the next poll is number 668.
        for (size_t i = 0; i < found.size(); ++i) {
            // Reported at the first poll at or after each second, with the next poll's clock.
            uint64_t polls = (i * 200000000 + POLL - 1) / POLL;
            EXPECT_EQ(found[i].next_clock, FirmwareDriver::clock_at(COUNTER_START + 1.0) + (polls + 1) * POLL) << i;
        }
        // The unsigned subtraction stays right if a counter wraps. Dividing by the span between
        // the two count clocks, not by a nominal second, gives the true rate.
        double pulses = static_cast<uint32_t>(found[2].count - found[1].count);
        double seconds = static_cast<uint32_t>(found[2].count_clock - found[1].count_clock) / FirmwareDriver::FREQ;
        EXPECT_NEAR(pulses / seconds, c.hertz, c.hertz * 0.01) << c.duty;
    }
}

TEST_F(CounterModuleTest, ASteadyPinCountsNothing)
{
    machine->set_output("mcu", "PA5", 1.0, COUNTER_START);
    // The fan turns at full speed, so PA1 does have pulses that must not show up here.
    start("PA2", POLL, 200000000);  // nothing wired to PA2
    std::vector<Report> found = reports(COUNTER_START + 0.2, COUNTER_START + 2.5);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].count, 0u);
}

TEST_F(CounterModuleTest, WithoutIntervalsTheCounterStaysQuiet)
{
    for (uint64_t poll : {uint64_t{0}, POLL}) {
        build();
        // Each pass leaves out just one interval: first the poll interval, then the sample
        // interval.
        start("PA1", poll, poll == 0 ? 200000000 : 0);
        EXPECT_TRUE(reports(COUNTER_START + 0.2, COUNTER_START + 1.5).empty()) << poll;
    }
}
