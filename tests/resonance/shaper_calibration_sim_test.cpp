// One axis calibrated in MCU mode: the factory machine with its MCU on the
// simulator's serial port and the accelerometer on that MCU's SPI bus, the
// whole host in this process. The X sweep around the simulated 42 Hz
// resonance is recorded whole, without a lost block, and the fitted shaper
// is saved in the configuration and applied.
#include "resonance/adxl345.h"
#include "resonance/input_shaper.h"
#include "resonance/modules.h"
#include "resonance/resonance_tester.h"

#include "host/config_file.h"
#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

const char* const CALIBRATION_MACHINE = "[stepper_x]\nstart_position: 20\n[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\n"
                            "[resonance]\nfrequency_x: 42\nfrequency_y: 30\ndamping_x: 0.08\nnoise: 1.5\n";

const char* const CALIBRATION = "\n[adxl345]\ncs_pin: PA4\n\n[input_shaper]\n\n[resonance_tester]\n"
                                "accel_chip: adxl345\nprobe_points: 60, 60, 4\n";

struct ShaperCalibrationSimTest : AxesSimFixture {};

TEST_F(ShaperCalibrationSimTest, OneAxisInMcuMode)
{
    start(factory_config_with({}) + CALIBRATION, CALIBRATION_MACHINE);
    InputShaper* shaper = find_input_shaper(*printer);
    ResonanceTester* tester = find_resonance_tester(*printer);
    ASSERT_NE(shaper, nullptr);
    ASSERT_NE(tester, nullptr);
    ASSERT_EQ(tester->accelerometers().size(), 1u);
    ASSERT_NE(tester->accelerometers()[0].second, nullptr);
    ASSERT_FALSE(tester->accelerometers()[0].second->host_mode());
    toolhead->set_position({20.0, 15.0, 4.0, 0.0}, {0, 1, 2});

    testing::internal::CaptureStdout();
    gcode({"SHAPER_CALIBRATE AXIS=x FREQ_START=30 FREQ_END=52 HZ_PER_SEC=1.9"}, 180.0);
    const std::string output = testing::internal::GetCapturedStdout();

    ConfigFile saved(ConfigFile::USER_CONFIG);
    ASSERT_TRUE(saved.read());
    const double freq = saved.read_float("input_shaper", "shaper_freq_x", 0.0);
    EXPECT_NEAR(freq, 42.0, 4.0) << output;
    EXPECT_FALSE(saved.read_string("input_shaper", "shaper_type_x", "").empty());
    EXPECT_EQ(saved.read_float("input_shaper", "shaper_freq_y", 0.0), 0.0) << "Y was not tested";
    EXPECT_NEAR(shaper->shaper_freq_x(), freq, 0.006) << "applied";
    EXPECT_TRUE(tester->calibrated());

    const std::regex stats("samples error=(\\d+)\\nsample_hz=[0-9.]+ total_time=([0-9.]+) m_total_count=(\\d+) "
                           "actual_count=(\\d+)");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(output, found, stats)) << output;
    EXPECT_EQ(found[1], "0") << "error flags";
    // The recording starts as the sweep does and stops once its last move
    // has run: it spans the sweep, to within the last half swing.
    EXPECT_GE(std::stod(found[2]), tester->sweep().estimate_duration() - 0.05);
    EXPECT_EQ(found[3], found[4]) << "samples dropped";
}

} // namespace
