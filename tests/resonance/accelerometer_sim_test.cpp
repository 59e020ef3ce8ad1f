// The accelerometer against the firmware simulator, in both of its modes:
// MCU mode (a USB-serial MCU polls the chip on its SPI bus and sends blocks)
// and host mode (a shared-memory MCU; the host reads the chip over spidev
// with the sampler thread, the chip's FIFO filled in wall-clock time from
// the simulator's machine). At rest the query sees gravity on z; a ten-second
// recording loses no block and decodes to exactly the samples the simulated
// chip gave; each injected fault ends in a command error within its bounds.
#include "resonance/adxl345.h"
#include "resonance/modules.h"

#include "app/module_table.h"
#include "host/gcode_command.h"
#include "host/gcode_dispatch.h"
#include "host/printer.h"
#include "mcu/ring/transport.h"
#include "platform/clock.h"
#include "sim/control_channel.h"
#include "sim/devices/spidev_stand_in.h"
#include "tests/support/mcu_sim.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

enum class Mode { Mcu, Host };

std::string mode_name(const testing::TestParamInfo<Mode>& info)
{
    return info.param == Mode::Mcu ? "McuMode" : "HostMode";
}

const char* const PRINTER = "[printer]\nmax_velocity: 300\nmax_accel: 3000\n\n[adxl345]\ncs_pin: PA4\n";
const char* const SECOND_CHIP = "\n[adxl345 y]\ncs_pin: PA5\nspi_bus: spi1\n";
constexpr double GRAVITY = 9806.65;

class AccelerometerSimTest : public testing::TestWithParam<Mode> {
protected:
    void SetUp() override
    {
        release_dsp_kbuf();
        sim_spidev_reset();
    }
    void TearDown() override
    {
        if (printer != nullptr)
            printer->emit_event("close");
        printer.reset();
        stop_accel_sample_thread();
        mcu.reset();
        sim_spidev_reset();
        release_dsp_kbuf();
    }

    // Starts the simulator (with its fault options) and the host on it;
    // `chip_options` go into the first accelerometer's section.
    void start(const std::vector<std::string>& sim_options = {}, const std::string& chip_options = "")
    {
        const bool host = GetParam() == Mode::Host;
        std::string config = std::string(PRINTER) + chip_options + SECOND_CHIP;
        if (host)
            config = "[mcu]\nmem_interface: /dev/dsp_debug\n\n" + config;
        root.write_file("/user/printer_pelk.cfg", config);
        root.write_file("/user/unmodifiable_pelk.cfg", "");
        root.write_file("/user/mcu_sim.cfg", "[resonance]\nnoise: 2\n");
        if (host) {
            std::vector<std::string> args{"--root", root.host_path(), "--step-grace", TEST_STEP_GRACE};
            args.insert(args.end(), sim_options.begin(), sim_options.end());
            mcu = std::make_unique<SimProcess>(MCU_SIM_PATH, args);
        } else {
            mcu = start_usb_mcu_sim(MCU_SIM_PATH, "ttyACM0", sim_options);
        }
        ASSERT_TRUE(mcu->ready()) << mcu->output();
        printer = std::make_unique<Printer>();
        use_printer_modules(*printer);
        testing::internal::CaptureStdout();
        printer->setup();
        testing::internal::GetCapturedStdout();
        ASSERT_FALSE(printer->is_shutdown()) << printer->shutdown_reason();
        EXPECT_EQ(start_accel_sampler_for(*printer), host);
        chip = find_accelerometer(*printer, "adxl345");
        ASSERT_NE(chip, nullptr);
        ASSERT_EQ(chip->host_mode(), host);
    }

    GCodeCommand query() { return printer->gcode()->make_command("ACCELEROMETER_QUERY", "ACCELEROMETER_QUERY", {}); }

    // Runs the query; what it printed, or the error it failed with after "!! ".
    std::string run_query(double* seconds = nullptr)
    {
        GCodeCommand command = query();
        const double started = monotonic_seconds();
        testing::internal::CaptureStdout();
        std::string error;
        try {
            chip->cmd_ACCELEROMETER_QUERY(command);
        } catch (const std::exception& failure) {
            error = std::string("!! ") + failure.what();
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        if (seconds != nullptr)
            *seconds = monotonic_seconds() - started;
        return error.empty() ? printed : error;
    }

    static double value_after(const std::string& text, const std::string& key)
    {
        const size_t at = text.find(key);
        return at == std::string::npos ? NAN : std::atof(text.c_str() + at + key.size());
    }

    TempDeviceRoot root;
    std::unique_ptr<SimProcess> mcu;
    std::unique_ptr<Printer> printer;
    ADXL345* chip = nullptr;
};

TEST_P(AccelerometerSimTest, AtRestTheQuerySeesGravityOnZ)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string printed = run_query();
    ASSERT_EQ(printed.find("!! "), std::string::npos) << printed;
    // The extremes of the first block: gravity and a little noise.
    const double tolerance = 20 * ADXL345_SCALE;
    EXPECT_NEAR(value_after(printed, "z_min= "), GRAVITY, tolerance) << printed;
    EXPECT_NEAR(value_after(printed, "z_max= "), GRAVITY, tolerance) << printed;
    for (const char* key : {"x_min= ", "x_max= ", "y_min= ", "y_max= "})
        EXPECT_NEAR(value_after(printed, key), 0.0, tolerance) << key << printed;
    EXPECT_FALSE(chip->is_measuring());
}

TEST_P(AccelerometerSimTest, ALis2dw12AnswersItsIdentityAndMeasures)
{
    ASSERT_NO_FATAL_FAILURE(start({}, "adxl_type: lis2dw12\n"));
    ASSERT_EQ(chip->chip_type(), ACCEL_LIS2DW12);
    const std::string printed = run_query();
    ASSERT_EQ(printed.find("!! "), std::string::npos) << printed;
    EXPECT_NEAR(value_after(printed, "z_min= "), GRAVITY, 40 * LIS2DW12_SCALE) << printed;
    EXPECT_NEAR(value_after(printed, "x_max= "), 0.0, 40 * LIS2DW12_SCALE) << printed;
}

TEST_P(AccelerometerSimTest, ATenSecondRecordingDecodesToTheChipsSamples)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const int rate = chip->configured_rate();
    testing::internal::CaptureStdout();
    ASSERT_EQ(chip->start_measurements(-1, 12.0), 0);
    testing::internal::GetCapturedStdout();
    // Ten seconds of whole blocks of eight samples (the store holds twelve).
    const int blocks = 10 * rate / 8;
    EXPECT_TRUE(wait_until([blocks] { return accel_raw_store().block_count.load() >= blocks; }, 60.0))
        << accel_raw_store().block_count.load() << " blocks";
    testing::internal::CaptureStdout();
    std::unique_ptr<AccelSamples> samples = chip->stop_measurements();
    samples->decode();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(samples->raw, nullptr);
    EXPECT_EQ(samples->drops, 0);
    EXPECT_GE(samples->decoded_count, 10 * rate);
    if (GetParam() == Mode::Mcu) {
        EXPECT_EQ(accel_raw_store().error_flags, 0);
        EXPECT_EQ(samples->total_count, samples->decoded_count);
        // The clocks agree with the rate.
        EXPECT_NEAR(1.0 / samples->time_per_sample, rate, rate * 0.01);
    }

    // What the simulated chip gave: its sample count and per-axis sums.
    uint64_t given = 0;
    std::array<int64_t, 3> sums{};
    if (GetParam() == Mode::Mcu) {
        const std::string answer = sim_control_request("accel-sent adxl345");
        ASSERT_EQ(std::sscanf(answer.c_str(), "samples=%llu sums=%lld,%lld,%lld",
                              reinterpret_cast<unsigned long long*>(&given), reinterpret_cast<long long*>(&sums[0]),
                              reinterpret_cast<long long*>(&sums[1]), reinterpret_cast<long long*>(&sums[2])),
                  4)
            << answer;
    } else {
        const SimSpidevStats stats = sim_spidev_stats(0);
        given = stats.delivered;
        sums = stats.sums;
    }
    EXPECT_EQ(static_cast<uint64_t>(samples->decoded_count), given);
    const std::vector<double>* axes[3] = {&samples->x, &samples->y, &samples->z};
    for (size_t axis = 0; axis < 3; ++axis) {
        const double sum = std::accumulate(axes[axis]->begin(), axes[axis]->end(), 0.0) / ADXL345_SCALE;
        EXPECT_NEAR(sum, static_cast<double>(sums[axis]), 1e-6 * std::abs(static_cast<double>(sums[axis])) + 1e-3)
            << "axis " << axis;
    }
    samples->free();
}

TEST_P(AccelerometerSimTest, StopsRightAfterStartsAndTwoChipsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ADXL345* other = find_accelerometer(*printer, "adxl345 y");
    ASSERT_NE(other, nullptr);
    testing::internal::CaptureStdout();
    for (int round = 0; round < 40; ++round) {
        ADXL345& measuring = round % 2 == 0 ? *chip : *other;
        ADXL345& refused = round % 2 == 0 ? *other : *chip;
        ASSERT_EQ(measuring.start_measurements(-1, 10.0), 0) << round;
        EXPECT_EQ(refused.start_measurements(-1, 10.0), -1) << round << ": one store, one chip at a time";
        EXPECT_NO_THROW(measuring.stop_measurements()) << round;
        EXPECT_FALSE(measuring.is_measuring());
    }
    testing::internal::GetCapturedStdout();
    const std::string printed = run_query();
    EXPECT_EQ(printed.find("!! "), std::string::npos) << printed;
}

struct FaultCase {
    const char* option;
    const char* error;  // part of the command's error
};

TEST_P(AccelerometerSimTest, EachInjectedFaultEndsInACommandError)
{
    const FaultCase cases[] = {
        {"--accel-wrong-id", "did not start"},
        {"--accel-silent", GetParam() == Mode::Mcu ? "within" : "one value on every axis"},
        {"--accel-flat", "one value on every axis"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_NO_FATAL_FAILURE(start({c.option, "adxl345"}));
        double seconds = 0.0;
        const std::string answer = run_query(&seconds);
        EXPECT_EQ(answer.rfind("!! ", 0), 0u) << answer;
        EXPECT_NE(answer.find(c.error), std::string::npos) << answer;
        // Each wait is bounded to a couple of seconds; a loaded machine stretches them a little.
        EXPECT_LT(seconds, 30.0);
        EXPECT_FALSE(chip->is_measuring());
        TearDown();
        SetUp();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, AccelerometerSimTest, testing::Values(Mode::Mcu, Mode::Host), mode_name);

} // namespace
