// The scaled analog inputs (reference smoothing, scaling, nothing while the
// references are equal) and the filament width sensor (diameters, the
// measurement list, the extrude factor it sets and its commands).
#include "dormant/adc_scaled.h"
#include "dormant/filament_width.h"

#include "app/module_table.h"
#include "dormant/modules.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/reactor.h"
#include "mcu/modules.h"
#include "mcu/objects/query_adc.h"
#include "tests/host/recording_toolhead.h"
#include "tests/support/log_capture.h"
#include "tests/support/offline_mcu.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The new value is weighted by elapsed time over smooth time, capped at 1. From 10.0 to 10.3 with
// 2 s the weight is 0.15, so 0.5 + 0.15 * (0.7 - 0.5) = 0.53. After 2 s or more the new value
// replaces the old one, and a reading at the same time changes nothing.
TEST(AdcScaled, ReferencesAreSmoothedOverTheSmoothTime)
{
    struct Case {
        std::pair<double, double> last;
        double time, value;
        std::pair<double, double> smoothed;
    };
    for (const Case& c : {Case{{10.0, 0.5}, 10.3, 0.7, {10.3, 0.53}}, Case{{10.0, 0.5}, 13.0, 0.7, {13.0, 0.7}},
                          Case{{10.0, 0.5}, 12.0, 0.1, {12.0, 0.1}}, Case{{0.0, 0.0}, 0.5, 0.8, {0.5, 0.2}},
                          Case{{5.0, 0.4}, 5.0, 0.9, {5.0, 0.4}}}) {
        // The last argument is the inverse of the smooth time, here for 2 s.
        std::pair<double, double> got = adc_scaled_smoothed(c.last, c.time, c.value, 1.0 / 2.0);
        EXPECT_DOUBLE_EQ(got.first, c.smoothed.first) << c.time;
        EXPECT_NEAR(got.second, c.smoothed.second, 1e-12) << c.time;
    }
}

TEST(AdcScaled, ReadingsAreScaledBetweenTheReferences)
{
    PrinterADCScaled module("adc_scaled board", 2.0);
    // The references start as 0 at time 0, so a first reading at 10 s has full weight and is taken
    // as it is: 0.9 and 0.1.
    module.on_vref_reading(10.0, 0.9);
    module.on_vssa_reading(10.0, 0.1);
    // No ADC input lies beneath this one; the test hands it raw readings itself.
    DSP_scaled_adc* input = module.add_scaled_input(nullptr, "PA3");
    EXPECT_EQ(input->name(), "adc_scaled board:PA3");
    std::vector<std::pair<double, double>> reports;
    input->set_callback(0.5, [&reports](double time, double scaled) { reports.emplace_back(time, scaled); });
    struct Case {
        double raw, scaled;
    };
    double time = 20.0;
    // Scaled is (raw - 0.1) / (0.9 - 0.1): 0.3 gives 0.25. A raw value below the lower reference
    // gives a negative result, -0.125 for 0.0, and is not clamped.
    for (const Case& c : {Case{0.5, 0.5}, Case{0.9, 1.0}, Case{0.1, 0.0}, Case{0.0, -0.125}, Case{0.3, 0.25}}) {
        time += 1.0;
        input->on_raw_reading(time, c.raw);
        ASSERT_FALSE(reports.empty());
        EXPECT_NEAR(reports.back().second, c.scaled, 1e-12) << c.raw;
        EXPECT_DOUBLE_EQ(reports.back().first, time);
        // The stored reading is value then time, the reverse of the callback's arguments.
        EXPECT_NEAR(input->last_reading().first, c.scaled, 1e-12) << c.raw;
        EXPECT_DOUBLE_EQ(input->last_reading().second, time);
    }
}

TEST(AdcScaled, NothingIsReportedWhileTheReferencesAreEqual)
{
    PrinterADCScaled module("adc_scaled board", 2.0);
    DSP_scaled_adc* input = module.add_scaled_input(nullptr, "PA3");
    int reports = 0;
    input->set_callback(0.5, [&reports](double, double) { ++reports; });
    // At start both references are 0.
    input->on_raw_reading(1.0, 0.5);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(input->last_reading(), (std::pair<double, double>{0.0, 0.0}));
    // Equal references later on: still nothing, the last reading stays.
    module.on_vref_reading(10.0, 0.8);
    module.on_vssa_reading(10.0, 0.0);
    input->on_raw_reading(11.0, 0.4);
    // With references 0.8 and 0.0 the raw 0.4 scales to 0.5, the single report of this test.
    EXPECT_EQ(reports, 1);
    // Ten seconds after the last reading the weight is 1, so this reference becomes exactly 0.8
    // and the span between the two is zero.
    module.on_vssa_reading(20.0, 0.8);
    input->on_raw_reading(21.0, 0.4);
    EXPECT_EQ(reports, 1);
    // Still the reading of time 11.0; the one at 21.0 left no trace.
    EXPECT_NEAR(input->last_reading().first, 0.5, 1e-12);
    EXPECT_DOUBLE_EQ(input->last_reading().second, 11.0);
}

// An offline microcontroller with the parts a sensor module works with: reactor, G-code dispatch,
// a recording tool head and the dormant module table. Extrude factor changes are seen as the M221
// lines the sensor runs.
struct SensorBench : OfflineMcu {
    RecordingToolHead toolhead;
    std::vector<std::string> factors;  // the M221 lines run

    void build(const std::string& sections)
    {
        start("[mcu]\n[query_adc]\n" + sections);
        printer.make_reactor();
        // Dispatch, tool head and loader are set before a module is created, since create_module
        // goes through the loader and M221 is registered on this dispatch.
        printer.set_gcode(printer.make<GCodeDispatch>(printer));
        printer.set_toolhead(&toolhead);
        printer.set_module_loader(&printer_module_loader_with_dormant());
        printer.create_module("query_adc");
        // This handler just keeps the whole line, so a test can compare the factor as text.
        printer.gcode()->register_command("M221", [this](GCodeCommand& command) {
            factors.push_back(command.command_line());
        });
    }
};

TEST(AdcScaled, ReferenceInputsAreRegisteredForTheAdcQuery)
{
    SensorBench bench;
    // QUERY_ADC takes one word: a section name without a blank.
    bench.build("[adc_scaled]\nvref_pin: PA0\nvssa_pin: PA1\n");
    bench.printer.create_module("adc_scaled");
    auto* module = bench.printer.lookup_module<PrinterADCScaled>("adc_scaled");
    ASSERT_NE(module, nullptr);
    // Adds a third input beside the two references; it is queried under section name, colon and
    // pin.
    module->make_scaled_input("adc", "PA3");
    bench.configure();
    bench.printer.emit_event("start");
    LogCapture log;
    for (const char* name : {"adc_scaled:vref", "adc_scaled:vssa", "adc_scaled:PA3"}) {
        log.clear();
        bench.printer.gcode()->run_gcode_text(std::string("QUERY_ADC NAME=") + name);
        bool answered = false;
        for (const std::string& line : log.lines())
            answered = answered || line.find(std::string("ADC object ") + name + " has value") != std::string::npos;
        EXPECT_TRUE(answered) << name;
    }
    // A scaled pin can be made as an ADC input; asking for another pin type throws.
    EXPECT_THROW(module->make_scaled_input("pwm", "PA4"), std::exception);
}

struct FilamentWidthTest : ::testing::Test {
    SensorBench bench;
    FilamentWidthSensor* sensor = nullptr;

    // The defaults put a measurement 70 mm of filament ahead of the nozzle and accept diameters
    // within 0.2 mm of 1.75. An argument replaces all three options.
    void make(const std::string& options = "default_nominal_filament_diameter: 1.75\nmeasurement_delay: 70\n"
                                           "max_difference: 0.2\n")
    {
        bench.build("[filament_width_sensor]\npin: PA5\n" + options);
        bench.printer.create_module("filament_width_sensor");
        sensor = bench.printer.lookup_module<FilamentWidthSensor>("filament_width_sensor");
        ASSERT_NE(sensor, nullptr);
        bench.printer.emit_event("start");
    }
    void at(double e) { bench.toolhead.position = {0.0, 0.0, 0.0, e}; }
    // Runs the sensor's timer handler by hand and returns the time at which it wants to run next.
    double pass(double eventtime = 50.0) { return sensor->extrude_factor_update_event(eventtime); }
    void run(const std::string& line) { bench.printer.gcode()->run_gcode_text(line); }
};

TEST_F(FilamentWidthTest, SensorValuesBecomeDiametersInHundredthsOfAMillimetre)
{
    make();
    struct Case {
        double value, diameter;
    };
    // The diameter is value * 5 mm, rounded to two decimals: 0.341 gives 1.705 and so 1.71, while
    // 0.3409 gives 1.7045 and so 1.70.
    for (const Case& c : {Case{0.3501, 1.75}, Case{0.1, 0.5}, Case{0.0, 0.0}, Case{1.0, 5.0}, Case{0.341, 1.71},
                          Case{0.3409, 1.70}}) {
        sensor->adc_callback(1.0, c.value);
        EXPECT_DOUBLE_EQ(sensor->last_diameter(), c.diameter) << c.value;
    }
}

TEST_F(FilamentWidthTest, ADueMeasurementSetsTheExtrudeFactor)
{
    make();
    struct Case {
        double diameter;
        const char* line;
    };
    double base = 0.0;
    // The factor is the squared ratio of nominal to measured diameter in rounded percent: (1.75 /
    // 1.70)^2 = 1.0597 gives S106. Diameters 1.50 and 1.96 differ from 1.75 by more than 0.2, so
    // they give S100.
    for (const Case& c : {Case{1.70, "M221 S106"}, Case{1.50, "M221 S100"}, Case{1.55, "M221 S127"},
                          Case{1.95, "M221 S81"}, Case{1.96, "M221 S100"}, Case{1.75, "M221 S100"}}) {
        // Empties the list so that no earlier diameter comes due in this round. The reset runs an
        // M221 itself, hence the clear after it.
        run("RESET_FILAMENT_WIDTH_SENSOR");
        bench.factors.clear();
        sensor->adc_callback(1.0, c.diameter / 5.0);
        at(base);
        pass();  // recorded for E = base + 70
        at(base + 69.9);
        pass();
        EXPECT_TRUE(bench.factors.empty()) << c.diameter << ": not at the nozzle yet";
        at(base + 70.0);
        pass();
        EXPECT_EQ(bench.factors, std::vector<std::string>{c.line}) << c.diameter;
        // Moves E on past this round's positions, so it never runs backwards between cases.
        base += 100.0;
    }
}

TEST_F(FilamentWidthTest, MeasurementsAreRecordedAtLeastTenMillimetresApart)
{
    make();
    sensor->adc_callback(1.0, 0.35);
    struct Step {
        double e;
        size_t entries;
    };
    // The distance counts from the last recorded measurement, not from multiples of ten: after 25
    // the position 30 is 5 mm on and adds nothing.
    for (const Step& s : {Step{0.0, 1}, Step{5.0, 1}, Step{9.99, 1}, Step{10.0, 2}, Step{25.0, 3}, Step{30.0, 3}}) {
        at(s.e);
        sensor->update_filament_array(s.e);
        EXPECT_EQ(sensor->measurements().size(), s.entries) << s.e;
    }
    // An entry's first number is the E at which that filament reaches the nozzle, the recording
    // position plus 70: 0 gives 70 and 25 gives 95.
    EXPECT_DOUBLE_EQ(sensor->measurements().front().first, 70.0);
    EXPECT_DOUBLE_EQ(sensor->measurements().back().first, 95.0);
}

TEST_F(FilamentWidthTest, NoFilamentResetsTheFactorAndTheList)
{
    make();
    sensor->adc_callback(1.0, 0.35);
    at(0.0);
    pass();
    ASSERT_EQ(sensor->measurements().size(), 1u);
    sensor->adc_callback(2.0, 0.1);  // 0.5 mm: nothing there
    bench.factors.clear();
    // The recorded entry is due at E 70 and the tool head is still at 0, so the reset comes from
    // the missing filament and not from a due measurement.
    pass();
    EXPECT_EQ(bench.factors, std::vector<std::string>{"M221 S100"});
    EXPECT_TRUE(sensor->measurements().empty());
}

TEST_F(FilamentWidthTest, TheTimerRunsEverySecondUntilDisabled)
{
    make();
    sensor->adc_callback(1.0, 0.35);
    EXPECT_DOUBLE_EQ(pass(40.0), 41.0);
    // The measurement just taken is not due until E 70, so a plain pass leaves the factor alone.
    EXPECT_TRUE(bench.factors.empty());
    run("DISABLE_FILAMENT_WIDTH_SENSOR");
    EXPECT_FALSE(sensor->active());
    EXPECT_EQ(bench.factors, std::vector<std::string>{"M221 S100"});
    // Once disabled the handler asks never to run again, so enabling has to wake the timer itself.
    EXPECT_EQ(pass(42.0), Reactor::NEVER);
    run("DISABLE_FILAMENT_WIDTH_SENSOR");
    EXPECT_EQ(bench.factors.size(), 1u) << "disabling twice does nothing more";
    run("ENABLE_FILAMENT_WIDTH_SENSOR");
    EXPECT_TRUE(sensor->active());
    // Enabling wakes the timer at once.
    EXPECT_EQ(bench.printer.reactor()->next_waketime(), Reactor::NOW);
    EXPECT_DOUBLE_EQ(pass(43.0), 44.0);
    run("RESET_FILAMENT_WIDTH_SENSOR");
    EXPECT_EQ(bench.factors.back(), "M221 S100");
}

TEST_F(FilamentWidthTest, MissingOptionsAreNotReported)
{
    // Capture starts before the module is built, because its options are read during the build.
    testing::internal::CaptureStdout();
    make("");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("error on"), std::string::npos) << out;
}

} // namespace
