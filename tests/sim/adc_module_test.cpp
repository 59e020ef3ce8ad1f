// The simulated firmware's analog inputs: reports at their interval with the
// sum of samples read from the machine, a heater that warms the reading, the
// range check, and sensor faults.
#include "sim/adc_module.h"
#include "sim/output_module.h"
#include "tests/sim/firmware_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr double ADC_START = FirmwareDriver::START;

// Joins a firmware driver to a machine model with one heater, so that a pin the firmware switches
// warms the sensor it samples. The fixture owns the machine; the handler gets a plain pointer to
// it.
class AdcModuleTest : public testing::Test {
protected:
    AdcModuleTest()
    {
        SimHeaterSpec heater;
        heater.name = "extruder";
        heater.heater_pin = parse_sim_pin("PA1");
        heater.sensor_pin = parse_sim_pin("PA2");
        heater.sensor_type = "EPCOS 100K B57560G104F";
        heater.thermal = ThermalConstants{270.0, 3.0, 0.1};
        MachineDescription description;
        description.heaters.push_back(heater);
        machine = std::make_unique<MachineModel>(description, ADC_START);
        firmware.handler->attach_machine(machine.get(), "mcu");
        firmware.handler->add_module(std::make_unique<OutputModule>());
        firmware.handler->add_module(std::make_unique<AdcModule>());
        // Has to name the same sensor type as the heater above, since the expected sums are worked
        // out from this curve.
        thermistor.set_parameters(builtin_thermistor_parameters("EPCOS 100K B57560G104F"));
    }

    // The extruder's heater on PA1 and its sensor on PA2, sampled 8 times 1 ms
    // apart every `rest` seconds from ADC_START + 1, with the range and count given.
    void configure(double rest = 0.3, uint32_t min_sum = 0, uint32_t max_sum = 65535, int range_count = 0)
    {
        // Sets up the output as object 0 and the input as object 1; the message after it refers to
        // the input by that id, so it has to come second.
        firmware.send({"18 1=2", "21 id=0 2=1 3=0 4=0 5=0", "51 id=1 2=2", "02 1=1"}, ADC_START + 0.1);
        // Times are in clock ticks at 200 MHz: 200000 is the 1 ms between samples, and a rest of
        // 0.3 s becomes 60000000. The largest possible sum is 8 * 4095 = 32760, so the default
        // limit of 65535 lets any reading through.
        firmware.send({"24 id=1 2=" + std::to_string(FirmwareDriver::clock_at(ADC_START + 1.0)) + " 3=200000 4=8 5=" +
                           std::to_string(static_cast<uint64_t>(rest * FirmwareDriver::FREQ)) + " 6=" +
                           std::to_string(min_sum) + " 7=" + std::to_string(max_sum) + " 8=" +
                           std::to_string(range_count)},
                      ADC_START + 0.1);
    }
    // The sums reported from `from` to `to`.
    std::vector<int> sums(double from, double to)
    {
        // Runs the firmware over the span and keeps only messages that begin with the input's
        // report, so other output is skipped. The sum starts three characters after the place
        // where " 3=" is found.
        std::vector<int> found;
        for (const std::string& text : firmware.run(from, to)) {
            if (text.rfind("78 id=1 ", 0) == 0)
                found.push_back(std::stoi(text.substr(text.find(" 3=") + 3)));
        }
        return found;
    }
    // Rounds one sample before multiplying, as the samples are whole counts. At 25 °C, 0.955110 *
    // 4095 rounds to 3911 and gives 31288; rounding the product of all eight would give 31289.
    int sum_at(double celsius) const
    {
        return 8 * static_cast<int>(std::lround(thermistor.adc_from_temp(celsius) * 4095.0));
    }

    FirmwareDriver firmware;
    std::unique_ptr<MachineModel> machine;
    double firmware_time = ADC_START;  // where the last run ended
    Thermistor thermistor{4700.0, 0.0};
};

TEST_F(AdcModuleTest, EachReportCarriesTheSumOfItsSamplesAndTheClockOfTheNext)
{
    configure(0.8);
    EXPECT_TRUE(firmware.run(ADC_START + 0.1, ADC_START + 1.0).empty()) << "nothing before the first sample";
    std::vector<std::string> first = firmware.run(ADC_START + 1.01, ADC_START + 1.05);
    // The next clock counts from the first sample of this group, not from its last: 0.8 s at 200
    // MHz is 160000000 ticks.
    uint64_t next = FirmwareDriver::clock_at(ADC_START + 1.0) + 160000000;
    EXPECT_EQ(first, std::vector<std::string>{"78 id=1 2=" + std::to_string(next) + " 3=" + std::to_string(sum_at(25.0))});
    EXPECT_EQ(sum_at(25.0), 8 * 3911) << "0.955110 of 4095 at 25 °C";
    // The second group starts at 1.8 s and its eighth sample falls 7 ms later, so its report
    // belongs to the run after this one.
    EXPECT_TRUE(firmware.run(ADC_START + 1.06, ADC_START + 1.8).empty());
    EXPECT_EQ(firmware.run(ADC_START + 1.81, ADC_START + 1.85).size(), 1u);
}

TEST_F(AdcModuleTest, AHeaterHeldAtADutyWarmsAndItsSumsFall)
{
    configure();
    firmware.send({"62 id=0 2=1"}, ADC_START + 0.2);
    std::vector<int> found = sums(ADC_START + 0.2, ADC_START + 4.0);
    // Groups start at 1.0, 1.3 and so on up to 3.7 s, which makes ten; the check allows for one
    // fewer.
    ASSERT_GE(found.size(), 9u);
    for (size_t i = 1; i < found.size(); ++i)
        EXPECT_LT(found[i], found[i - 1]) << i;
    double celsius = 0;
    ASSERT_TRUE(machine->temperature("extruder", ADC_START + 4.0, &celsius));
    EXPECT_GT(celsius, 150.0) << "heats in seconds";
    // Dividing by 32760, which is 8 * 4095, turns a sum back into a fraction of full scale. The
    // tolerance covers the warming between the last report, near 3.7 s, and the temperature taken
    // at 4.0 s.
    EXPECT_NEAR(thermistor.temp_from_adc(found.back() / 32760.0), celsius, 10.0);
}

TEST_F(AdcModuleTest, SumsOutsideTheRangeAsOftenAsTheCountShutTheFirmwareDown)
{
    configure(0.3, 0, 1000, 2);  // 25 °C reads far above 1000
    testing::internal::CaptureStderr();
    std::vector<std::string> sent = firmware.run(ADC_START + 0.2, ADC_START + 2.0);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("mcu-sim: shutdown (reason 4): analog input "), std::string::npos) << said;
    EXPECT_NE(said.find("outside 0..1000, 2 times in a row"), std::string::npos) << said;
    // The second reading out of range is still reported before the shutdown message, and no report
    // follows although the run goes on to 2.0 s.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].rfind("78 ", 0), 0u);
    EXPECT_EQ(sent[1].rfind("78 ", 0), 0u);
    EXPECT_EQ(sent[2].substr(sent[2].find(" sid=")), " sid=" + std::to_string(SIM_SHUTDOWN_ADC_RANGE));
    EXPECT_TRUE(firmware.handler->is_shutdown());
}

TEST_F(AdcModuleTest, AReadingBackInRangeStartsTheCountAgain)
{
    // The limit is 31280, one count per sample below the ambient 31288. The roles are thus
    // swapped: the healthy sensor is out of range and the shorted one is in range.
    configure(0.3, 0, static_cast<uint32_t>(sum_at(25.0) - 8), 2);  // just below the ambient reading
    std::string error;
    ASSERT_TRUE(machine->set_fault(MachineFault::ShortedSensor, "extruder", true, ADC_START,
                                   &error));  // reads 0: in range
    firmware.run(ADC_START + 0.2, ADC_START + 1.05);
    for (int round = 0; round < 3; ++round) {
        // The fault changes halfway between groups: in the first round at 1.05 and 1.35 s, around
        // the group at 1.3 s. No group mixes both readings, and the three rounds give three
        // readings out of range but no two in a row.
        double t = ADC_START + 1.05 + round * 0.6;
        machine->set_fault(MachineFault::ShortedSensor, "extruder", false, t, &error);
        firmware.run(t, t + 0.3);  // one report out of range
        machine->set_fault(MachineFault::ShortedSensor, "extruder", true, t + 0.3, &error);
        firmware.run(t + 0.3, t + 0.6);  // one in range
    }
    EXPECT_FALSE(firmware.handler->is_shutdown());
}

TEST_F(AdcModuleTest, SensorFaultsChangeTheReadings)
{
    configure();
    firmware.send({"62 id=0 2=1"}, ADC_START + 0.2);
    std::string error;
    // The heater stays on throughout, so a constant list of sums comes from the fault and not from
    // a steady temperature. Comparing with a list of the same length checks all reports of a
    // window at once.
    const struct {
        MachineFault fault;
        std::function<void(const std::vector<int>&)> check;
    } cases[] = {
        {MachineFault::OpenSensor,
         [](const std::vector<int>& s) { EXPECT_EQ(s, std::vector<int>(s.size(), 8 * 4095)) << "full scale"; }},
        {MachineFault::ShortedSensor, [](const std::vector<int>& s) { EXPECT_EQ(s, std::vector<int>(s.size(), 0)); }},
        {MachineFault::StuckSensor,
         [](const std::vector<int>& s) { EXPECT_EQ(s, std::vector<int>(s.size(), s[0])) << "while heating"; }},
        {MachineFault::StuckHighSensor,
         [](const std::vector<int>& s) {
             // The margin is in counts per sample, which keeps this fault apart from the open
             // sensor's full scale.
             EXPECT_EQ(s, std::vector<int>(s.size(), 8 * (4095 - MachineModel::STUCK_HIGH_MARGIN)));
         }},
        {MachineFault::JumpingSensor,
         [this](const std::vector<int>& s) {
             double celsius = 0;
             machine->temperature("extruder", firmware_time, &celsius);
             // The jump is in degrees, so the sum is converted back first. The last report is
             // older than the machine's temperature, which is still changing, hence the wide
             // tolerance.
             EXPECT_NEAR(thermistor.temp_from_adc(s.back() / 32760.0), celsius + MachineModel::SENSOR_JUMP, 15.0);
         }},
        {MachineFault::MutedSensor, [](const std::vector<int>& s) { EXPECT_TRUE(s.empty()) << s.size(); }},
    };
    double t = ADC_START + 1.0;  // the first report
    for (const auto& c : cases) {
        ASSERT_TRUE(machine->set_fault(c.fault, "extruder", true, t, &error)) << error;
        std::vector<int> found = sums(t, t + 1.0);
        // Set before the check, because the jumping case asks the machine for its temperature at
        // the end of this window.
        firmware_time = t + 1.0;
        // An empty list would pass the comparisons without testing anything, and the stuck case
        // reads the first element. Only the muted sensor may report nothing.
        ASSERT_TRUE(c.fault == MachineFault::MutedSensor || found.size() >= 2u);
        c.check(found);
        // Cleared at the moment the next fault is set, so one fault is active at a time.
        ASSERT_TRUE(machine->set_fault(c.fault, "extruder", false, t + 1.0, &error));
        t += 1.0;
    }
    std::vector<int> healthy = sums(t, t + 1.0);
    // One second holds three or four groups at 0.3 s. If the reports missed in the muted second
    // were sent late, there would be more than four.
    ASSERT_GE(healthy.size(), 3u) << "a muted sensor reports again at its interval, without a burst";
    ASSERT_LE(healthy.size(), 4u);
    EXPECT_LT(healthy.back(), healthy.front()) << "heating shows again";
}

TEST_F(AdcModuleTest, AHeaterWithNoEffectStaysAtAmbient)
{
    configure();
    std::string error;
    ASSERT_TRUE(machine->set_fault(MachineFault::NoEffect, "extruder", true, ADC_START, &error));
    firmware.send({"62 id=0 2=1"}, ADC_START + 0.2);
    std::vector<int> found = sums(ADC_START + 0.2, ADC_START + 3.0);
    // Two empty lists would compare equal, so at least one report is required first.
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found, std::vector<int>(found.size(), sum_at(25.0)));
}

TEST_F(AdcModuleTest, AnInputOnAPinWiredToNothingReadsZeroAndShutdownStopsReports)
{
    // Pin 9 belongs to no heater or sensor of the machine. Object 0 is the only one set up, so the
    // query below for id 7 names an unknown object and adds no report.
    firmware.send({"18 1=1", "51 id=0 2=9", "02 1=1"}, ADC_START + 0.1);
    firmware.send({"24 id=0 2=" + std::to_string(FirmwareDriver::clock_at(ADC_START + 0.5)) +
                       " 3=200000 4=8 5=60000000 6=0 7=0 8=0",
                   "24 id=7 2=0 3=1 4=8 5=1 6=0 7=0 8=0"},
                  ADC_START + 0.1);
    std::vector<std::string> sent = firmware.run(ADC_START + 0.1, ADC_START + 0.6);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(sent[0].find(" 3=")), " 3=0");
    // Sent between two groups: without the shutdown, reports would follow from about 0.8 s on,
    // every 0.3 s.
    firmware.send({"36"}, ADC_START + 0.7);
    EXPECT_TRUE(firmware.run(ADC_START + 0.7, ADC_START + 2.0).empty());
}

}  // namespace
