// The accelerometer sees the carriages' real motion: on the factory machine
// (its MCU on the simulator's serial port, the chip on the MCU's SPI bus), a
// move along X is measured as the tool head's acceleration, the ringing of
// its resonance on top: integrated, the samples give the move's speed and
// end at rest, and Y sees only noise.
#include "resonance/adxl345.h"
#include "resonance/modules.h"
#include "sim/control_channel.h"

#include "tests/support/axes_sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const MOTION_MACHINE = "[stepper_x]\nstart_position: 20\n[stepper_y]\nstart_position: 15\n"
                            "[stepper_z]\nstart_position: 4\n"
                            "[resonance]\nfrequency_x: 42\ndamping_x: 0.1\nnoise: 1\n";

struct AccelerometerMotionSimTest : AxesSimFixture {};

TEST_F(AccelerometerMotionSimTest, AMoveAlongXIsMeasuredAsTheHeadsAcceleration)
{
    start(factory_config_with({}) + "\n[adxl345]\ncs_pin: PA4\n", MOTION_MACHINE);
    ADXL345* chip = find_accelerometer(*printer, "adxl345");
    ASSERT_NE(chip, nullptr);
    ASSERT_FALSE(chip->host_mode());
    toolhead->set_position({20.0, 15.0, 4.0, 0.0}, {0, 1, 2});

    // A step command that reaches the simulator after its first step's time
    // (within the step grace a loaded test machine needs) moves the head at
    // once by what it missed, and the chip measures a jolt the move did not
    // have: such a try is made again, up to five times.
    std::unique_ptr<AccelSamples> samples;
    std::string late_before, late_after;
    for (int tries = 1;; ++tries) {
        late_before = sim_control_request("late-steps stepper_x", OPERATOR_ANSWER_TIMEOUT_MS);
        ASSERT_TRUE(!late_before.empty() && late_before.find_first_not_of("0123456789") == std::string::npos)
            << late_before;
        testing::internal::CaptureStdout();
        ASSERT_EQ(chip->start_measurements(-1, 10.0), 0);
        // 100 mm at 200 mm/s under the machine's 3000 mm/s².
        gcode({"G90", "G1 X120 F12000"});
        samples = chip->stop_measurements();
        samples->decode();
        testing::internal::GetCapturedStdout();
        late_after = sim_control_request("late-steps stepper_x", OPERATOR_ANSWER_TIMEOUT_MS);
        if (late_after == late_before || tries == 5)
            break;
        samples->free();
        gcode({"G1 X20 F12000"});
    }
    ASSERT_EQ(late_after, late_before) << "step commands came late in each of five tries";
    ASSERT_NE(samples->raw, nullptr);
    ASSERT_GT(samples->decoded_count, 1600) << "the move takes some 0.7 s";
    EXPECT_EQ(samples->drops, 0);

    const double accel = 3000.0;
    const double dt = samples->time_per_sample;
    double velocity = 0.0, fastest = 0.0;
    for (double a : samples->x) {
        velocity += a * dt;
        fastest = std::max(fastest, velocity);
    }
    EXPECT_NEAR(fastest, 200.0, 10.0) << "the move's speed";
    EXPECT_NEAR(velocity, 0.0, 5.0) << "at rest again";
    EXPECT_GT(*std::max_element(samples->x.begin(), samples->x.end()), 0.8 * accel);
    EXPECT_LT(*std::min_element(samples->x.begin(), samples->x.end()), -0.8 * accel);
    for (double a : samples->y)
        ASSERT_LT(std::abs(a), 0.1 * accel) << "Y stays put";
    samples->free();
}

} // namespace
