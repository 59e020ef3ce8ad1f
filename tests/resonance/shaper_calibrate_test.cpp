// Shaper fitting and selection: the frequencies each shaper is tried at, the
// bisection, the response and remaining vibration of a shaper, the fit on
// the spectra of a damped resonator (best frequency near the resonance, the
// early stop under a smoothing limit), a spectrum without energy, and the
// save into the printer configuration with the commands it runs.
#include "resonance/accel_store.h"
#include "resonance/shaper_calibrate.h"
#include "resonance/vibration_psd.h"

#include "host/config_file.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/gcode_io.h"
#include "host/reactor.h"
#include "tests/support/configured_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(ShaperFit, TestFrequenciesRiseByRepeatedAdditionToJustBelow150)
{
    const struct {
        const char* name;
        size_t count;
        double last;
    } cases[] = {
        {"zv", 645, 149.8}, {"mzv", 635, 149.8}, {"ei", 605, 149.8},
        {"2hump_ei", 555, 149.8}, {"3hump_ei", 511, 149.9999999999999},
    };
    ASSERT_EQ(shaper_definitions().size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(shaper_definitions()[i].name, cases[i].name) << "table order";
        const std::vector<double> freqs = shaper_test_frequencies(shaper_definitions()[i].min_freq);
        EXPECT_EQ(freqs.size(), cases[i].count);
        EXPECT_NEAR(freqs.back(), cases[i].last, 1e-9);
        EXPECT_LT(freqs.back(), 150.0);
    }
}

TEST(ShaperFit, BisectionFindsTheLargestValueThePredicateHolds)
{
    const double limits[] = {5.3, 1.0, 0.3, 1000.25, 1e-3};
    for (double limit : limits) {
        SCOPED_TRACE(limit);
        int calls = 0;
        const double found = shaper_calibrate_bisect([&](double v) {
            ++calls;
            return v <= limit;
        });
        EXPECT_LE(found, limit);
        EXPECT_NEAR(found, limit, 1e-8 * std::max(1.0, limit) + 1e-8);
        EXPECT_LT(calls, 120);
    }
}

TEST(ShaperFit, AShaperCancelsItsOwnFrequency)
{
    const RowArray freqs{10.0, 40.0, 80.0, 150.0};
    for (const ShaperDefinition& definition : shaper_definitions()) {
        SCOPED_TRACE(definition.name);
        const ShaperPulses pulses = definition.init(40.0, 0.1);
        ASSERT_EQ(pulses.A.size(), pulses.T.size());
        EXPECT_EQ(pulses.T[0], 0.0);
        const RowArray response = shaper_calibrate_estimate_response(pulses, 0.1, freqs);
        // The EI shapers leave their designed 5 % at their own frequency.
        EXPECT_LT(response[1], 0.06) << "at its frequency and damping";
        EXPECT_GT(response[0], 0.3) << "well below it, little is taken away";
        EXPECT_GT(shaper_calibrate_smoothing(pulses, 10000.0, 5.0), 0.0);
    }
    // Smoother shapers smooth more at one frequency.
    EXPECT_LT(shaper_calibrate_smoothing(shaper_def_zv(40.0, 0.1), 10000.0, 5.0),
              shaper_calibrate_smoothing(shaper_def_3hump_ei(40.0, 0.1), 10000.0, 5.0));
}

// The normalised spectrum of a resonator at f0 with damping zeta excited
// evenly, on the bins of a 3200 Hz run (plus a little noise floor).
SpectrumData resonator(double f0, double zeta)
{
    const RowArray bins = rfftfreq(2048, 1.0 / 3200.0);
    RowArray psd(bins.size());
    for (size_t i = 0; i < bins.size(); ++i) {
        const double f = bins[i];
        psd[i] = 1e9 / (std::pow(f0 * f0 - f * f, 2) + std::pow(2.0 * zeta * f0 * f, 2)) + 1.0;
    }
    SpectrumData spectrum(bins, psd, psd, RowArray(bins.size()), RowArray(bins.size()));
    spectrum.normalize();
    return spectrum;
}

TEST(ShaperFit, BestShaperLandsNearTheResonance)
{
    for (double f0 : {36.0, 42.0, 55.0}) {
        SCOPED_TRACE(f0);
        testing::internal::CaptureStdout();
        const CalibrationResult best = shaper_calibrate_find_best(resonator(f0, 0.1), 0.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the search prints nothing without a limit";
        ASSERT_FALSE(best.name.empty());
        EXPECT_NEAR(best.freq, f0, 2 * 1.5625) << best.name;
        EXPECT_LT(best.vibrs, 0.25) << "the worst of the test damping ratios";
        EXPECT_GT(best.max_accel, 0.0);
        EXPECT_EQ(best.vals.size(), 129u) << "the bins up to 200 Hz";
    }
}

TEST(ShaperFit, ASmoothingLimitStopsTheSearchEarly)
{
    const SpectrumData spectrum = resonator(42.0, 0.1);
    const ShaperDefinition& ei = shaper_definitions()[2];
    const CalibrationResult unlimited = shaper_calibrate_fit_shaper(ei, spectrum, 0.0);
    testing::internal::CaptureStdout();
    const CalibrationResult limited = shaper_calibrate_fit_shaper(ei, spectrum, 0.1);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.rfind("max_smoothing = 0.100000\nshaper_smoothing = ", 0), 0u) << printed;
    EXPECT_NE(printed.find("\nbest_res.name = ei\n"), std::string::npos) << printed;
    // The search went down from 150 Hz and stopped where the smoothing passed
    // the limit: the best so far, higher than the unlimited choice.
    EXPECT_EQ(limited.name, "ei");
    EXPECT_LE(limited.smoothing, 0.1);
    EXPECT_GT(limited.freq, unlimited.freq);
    EXPECT_GT(unlimited.smoothing, 0.1) << "the limit matters here";
}

TEST(ShaperFit, ASpectrumWithoutEnergyFitsNothing)
{
    const RowArray bins = rfftfreq(2048, 1.0 / 3200.0);
    const RowArray zeros(bins.size());
    SpectrumData dead(bins, zeros, zeros, zeros, zeros);
    dead.normalize();
    EXPECT_FALSE(shaper_calibrate_has_vibrations(dead));
    EXPECT_TRUE(shaper_calibrate_find_best(dead, 0.0).name.empty());
    EXPECT_TRUE(shaper_calibrate_fit_shaper(shaper_definitions()[0], dead, 0.0).name.empty());
    const auto remaining = shaper_calibrate_remaining_vibrations(shaper_def_zv(40.0, 0.1), 0.1, bins, zeros);
    EXPECT_EQ(remaining.first, 0.0) << "nothing above the threshold leaves nothing, not 0/0";
    EXPECT_TRUE(shaper_calibrate_has_vibrations(resonator(42.0, 0.1)));

    // A constant run's spectrum is the rounding of its window means: nothing either.
    auto stuck = std::make_unique<AccelSamples>();
    stuck->x.assign(3200 * 4, 0.0);
    stuck->y.assign(3200 * 4, 0.0);
    stuck->z.assign(3200 * 4, 256 * 38.307);
    stuck->span = 4.0;
    testing::internal::CaptureStdout();
    std::unique_ptr<SpectrumData> spectrum = shaper_calibrate_freq_response(*stuck);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(spectrum, nullptr);
    spectrum->normalize();
    EXPECT_FALSE(shaper_calibrate_has_vibrations(*spectrum));
    EXPECT_TRUE(shaper_calibrate_find_best(*spectrum, 0.0).name.empty());
    // One count of noise (38 mm/s²) is a measurement.
    auto noisy = std::make_unique<AccelSamples>();
    for (size_t i = 0; i < 3200 * 4; ++i) {
        noisy->x.push_back((i * 7919) % 101 < 50 ? 38.307 : 0.0);  // broadband
        noisy->y.push_back(0.0);
        noisy->z.push_back(256 * 38.307);
    }
    noisy->span = 4.0;
    testing::internal::CaptureStdout();
    spectrum = shaper_calibrate_freq_response(*noisy);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(spectrum, nullptr);
    spectrum->normalize();
    EXPECT_TRUE(shaper_calibrate_has_vibrations(*spectrum));
}

TEST(ShaperFit, SaveForBothAxesWritesTheConfigurationAndAppliesIt)
{
    ConfiguredPrinter machine;
    machine.load("[printer]\nmax_accel: 3000\n");
    machine.printer.make_reactor();
    GCodeDispatch* gcode = machine.printer.set_gcode(machine.printer.make<GCodeDispatch>(machine.printer));
    GCodeIO io(machine.printer);
    machine.printer.set_gcode_io(&io);
    std::vector<std::string> applied;
    gcode->register_command("SET_INPUT_SHAPER", [&](GCodeCommand& c) {
        applied.push_back(c.command_line());
        // Each command runs after its axis is written.
        const std::string axis = applied.size() == 1 ? "x" : "y";
        EXPECT_NE(machine.root.read_file(ConfigFile::USER_CONFIG).find("shaper_freq_" + axis), std::string::npos);
    });
    machine.printer.emit_event("start");

    ASSERT_TRUE(shaper_calibrate_save(machine.printer, "xy", "mzv", 45.678));
    EXPECT_EQ(applied, (std::vector<std::string>{"SET_INPUT_SHAPER SHAPER_TYPE_X=mzv SHAPER_FREQ_X=45.68",
                                                 "SET_INPUT_SHAPER SHAPER_TYPE_Y=mzv SHAPER_FREQ_Y=45.68"}));
    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    EXPECT_EQ(saved.read_string("input_shaper", "shaper_type_x", ""), "mzv");
    EXPECT_EQ(saved.read_string("input_shaper", "shaper_type_y", ""), "mzv");
    EXPECT_DOUBLE_EQ(saved.read_float("input_shaper", "shaper_freq_x", 0.0), 45.678);
    EXPECT_DOUBLE_EQ(saved.read_float("input_shaper", "shaper_freq_y", 0.0), 45.678);
    EXPECT_EQ(saved.read_float("printer", "max_accel", 0.0), 3000.0) << "the rest of the file stays";

    // Another axis name is stored but applies nothing.
    applied.clear();
    ASSERT_TRUE(shaper_calibrate_save(machine.printer, "z", "ei", 30.0));
    EXPECT_TRUE(applied.empty());
}

} // namespace
