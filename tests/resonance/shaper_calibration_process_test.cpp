// The calibration of the development machine, end to end: the printer
// program and mcu-sim on a temporary device root with the factory
// configuration and its host-mode accelerometer, driven through the
// operator channel as the vibration page will. The simulator's tool head
// rings at 42 Hz along X and 36 Hz along Y; a narrow sweep around them keeps
// the run short. The script must find both, save and apply them, report its
// codes in order, and record each whole sweep without a dropped sample
// (the test runs alone: the host-mode sampler must keep pace with the chip);
// a chip that reads gravity alone, or one that loses samples, must fail the
// calibration and leave the configuration as it was.
#include "tests/app/print_machine_fixture.h"

#include "host/config_file.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Sweeps of 28 to 50 Hz at 2 Hz/s: about 11 s of moves an axis.
const char* const NARROW_SWEEP = "\n[resonance_tester]\nmin_freq: 28\nmax_freq: 50\nhz_per_sec: 2\n";
const double SWEEP_SECONDS = 11.0;

class ShaperCalibrationProcessTest : public PrintMachineFixture<testing::Test> {
protected:
    static std::string status_field(const std::string& name)
    {
        const std::string status = operator_request("status", 2000);
        const size_t at = status.find(" " + name + "=");
        if (at == std::string::npos)
            return "";
        const size_t start = at + name.size() + 2;
        return status.substr(start, status.find(' ', start) - start);
    }
    double saved_frequency(const char* axis)
    {
        ConfigFile saved(ConfigFile::USER_CONFIG);
        EXPECT_TRUE(saved.read());
        return saved.read_float("input_shaper", std::string("shaper_freq_") + axis, 0.0);
    }
};

TEST_F(ShaperCalibrationProcessTest, TheScriptFindsEachAxisResonanceAndAppliesIt)
{
    // The Z endstop where the levelling's probe calibration leaves it on this
    // machine: below Z 0, the axis minimum. The script's homing reaches it
    // without a warning.
    printer_config_replacements = {{"position_endstop: 0\nposition_min: 0\nposition_max: 250",
                                    "position_endstop: -0.7175\nposition_min: 0\nposition_max: 250"}};
    ASSERT_NO_FATAL_FAILURE(start_machine(NARROW_SWEEP));
    const Lines answer = run("SHAPER_CALIBRATE_SCRIPT", 300);
    // Nothing but each recording's figures, named by its axis, and "ok".
    ASSERT_EQ(answer.size(), 3u) << testing::PrintToString(answer);
    const std::regex figures(
        "([xy])-axis accelerometer stats: (\\d+) samples over ([0-9.]+) s \\((\\d+) Hz\\), 0 lost");
    for (size_t i = 0; i < 2; ++i) {
        std::smatch found;
        ASSERT_TRUE(std::regex_match(answer[i], found, figures)) << answer[i];
        EXPECT_EQ(found[1], i == 0 ? "x" : "y");
        EXPECT_GE(std::atof(found[3].str().c_str()), SWEEP_SECONDS - 0.1) << answer[i];
    }
    EXPECT_EQ(answer.back(), "ok") << testing::PrintToString(answer);
    EXPECT_EQ(status_field("resonance.progress"), "2,3,4,5,6,7");

    const double freq_x = saved_frequency("x");
    const double freq_y = saved_frequency("y");
    EXPECT_NEAR(freq_x, 42.0, 4.0);
    EXPECT_NEAR(freq_y, 36.0, 4.0);
    // Applied: the shaper's settings are the saved ones.
    const std::string applied_x = status_field("input_shaper.x");
    const std::string applied_y = status_field("input_shaper.y");
    EXPECT_NEAR(std::atof(applied_x.substr(applied_x.find(':') + 1).c_str()), freq_x, 0.006) << applied_x;
    EXPECT_NEAR(std::atof(applied_y.substr(applied_y.find(':') + 1).c_str()), freq_y, 0.006) << applied_y;

    // Each recording (one an axis) spans the whole sweep and lost nothing,
    // however late a loaded machine runs the sampler thread. The printer's
    // output reaches the test through a pipe, after the answer.
    const std::regex stats("samples error=(\\d+)\\nsample_hz=([0-9.]+) total_time=([0-9.]+) m_total_count=(\\d+) "
                           "actual_count=(\\d+)");
    std::string output;
    auto recordings_in_output = [&] {
        output = printer->output();
        return std::distance(std::sregex_iterator(output.begin(), output.end(), stats), std::sregex_iterator());
    };
    EXPECT_TRUE(wait_until([&] { return recordings_in_output() >= 2; }, 10, 20)) << output;
    int recordings = 0;
    for (std::sregex_iterator it(output.begin(), output.end(), stats), end; it != end; ++it) {
        ++recordings;
        // No block was refused by the store. The chip's FIFO may read full
        // (4) when the sampler ran late; that cost no sample if the chip's
        // rate is all there.
        EXPECT_EQ(std::atoi((*it)[1].str().c_str()) & ~4, 0) << "error flags";
        EXPECT_NEAR(std::atof((*it)[2].str().c_str()), 3200.0, 3200.0 * 0.01) << "samples a second";
        EXPECT_GE(std::atof((*it)[3].str().c_str()), SWEEP_SECONDS - 0.1) << "the whole sweep";
        EXPECT_EQ((*it)[4], (*it)[5]) << "samples dropped";
    }
    EXPECT_EQ(recordings, 2) << output;

    // Gravity alone, or a chip whose FIFO loses samples: nothing is fitted,
    // and the configuration and the shaping stay as they are.
    const std::string before = root.read_file(ConfigFile::USER_CONFIG);
    const char* const LOST = "the recording of axis y lost samples (";
    const struct {
        const char* fault;
        const char* axis;
        std::vector<std::string> error;
        double most_per_second;  // the rate the loss names at most (0: none named)
    } faults[] = {
        {"accel-flat", "x", {"no vibration measured on axis x"}, 0.0},
        // One sample in ten lost: some 2880 a second, fewer when a loaded
        // machine held the reader up meanwhile (the chip kept what it could).
        {"accel-lossy", "y", {LOST, " samples a second where the chip gives 3200"}, 2880.0 * 1.01},
    };
    for (const auto& c : faults) {
        SCOPED_TRACE(c.fault);
        ASSERT_EQ(operator_request(std::string("poke ") + c.fault + " adxl345", 2000), "ok");
        const Lines failed = run(std::string("SHAPER_CALIBRATE AXIS=") + c.axis + " FREQ_START=34 FREQ_END=44", 120);
        ASSERT_EQ(operator_request(std::string("poke ") + c.fault + " adxl345 off", 2000), "ok");
        ASSERT_FALSE(failed.empty());
        EXPECT_EQ(failed.back(), "error");
        const std::string said = operator_join_answer(failed);
        for (const std::string& part : c.error)
            EXPECT_NE(said.find(part), std::string::npos) << testing::PrintToString(failed);
        if (c.most_per_second > 0.0 && said.find(LOST) != std::string::npos) {
            const double per_second = std::atof(said.c_str() + said.find(LOST) + std::string(LOST).size());
            EXPECT_GT(per_second, 0.0) << said;
            EXPECT_LE(per_second, c.most_per_second) << said;
        }
        EXPECT_EQ(root.read_file(ConfigFile::USER_CONFIG), before);
        EXPECT_EQ(status_field("input_shaper.x"), applied_x) << "still shaped as calibrated";
        EXPECT_EQ(status_field("input_shaper.y"), applied_y) << "still shaped as calibrated";
    }
}

} // namespace
