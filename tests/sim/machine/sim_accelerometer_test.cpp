// The simulated accelerometer's mass: struck by a step of the head it rings
// at its damped resonance frequency and decays at its damping ratio, each
// axis by its own settings; at rest it reads gravity on z and its noise;
// a flat one reads gravity alone. And the chip's FIFO: it fills at the
// programmed rate, keeps the newest 32 samples and counts what it dropped;
// a reader's slack keeps more without showing more, and the lossy fault
// drops one sample in ten.
#include "sim/machine/sim_accelerometer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double RATE = 3200.0;

struct RingCase {
    int axis;
    double frequency;
    double damping;
};

// The samples of one axis after the head jumps 1 mm along `axis` at 0.1 s.
std::vector<double> ring(const RingCase& c, double seconds)
{
    SimResonanceSpec resonance;
    resonance.frequency = {50.0, 50.0, 50.0};
    resonance.damping = {0.1, 0.1, 0.1};
    resonance.frequency[static_cast<size_t>(c.axis)] = c.frequency;
    resonance.damping[static_cast<size_t>(c.axis)] = c.damping;
    resonance.noise = 0.0;
    SimAccelSpec spec;
    spec.name = "adxl345";
    SimAccelerometer accelerometer(spec, resonance, [&c](int axis, double time) {
        return axis == c.axis && time >= 0.1 ? 1.0 : 0.0;
    });
    const int count = static_cast<int>(seconds * RATE);
    std::vector<int16_t> counts(static_cast<size_t>(count) * 3);
    accelerometer.samples(0.0, 1.0 / RATE, count, counts.data());
    std::vector<double> out;
    for (int i = 0; i < count; ++i)
        out.push_back(counts[static_cast<size_t>(i) * 3 + static_cast<size_t>(c.axis)]);
    return out;
}

TEST(SimAccelerometer, RingsAtEachAxisResonanceAndDecaysAtItsDamping)
{
    const RingCase cases[] = {{0, 42.0, 0.05}, {1, 36.0, 0.1}, {2, 90.0, 0.08}};
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.axis);
        std::vector<double> samples = ring(c, 0.6);
        const double gravity = c.axis == 2 ? sim_accel_gravity_counts(1) : 0.0;
        for (double& value : samples)
            value -= gravity;
        // From 20 ms after the strike: zero crossings and successive peaks.
        const size_t first = static_cast<size_t>(0.12 * RATE);
        std::vector<double> crossings;
        std::vector<double> peaks;
        for (size_t i = first + 1; i + 1 < samples.size(); ++i) {
            if ((samples[i - 1] < 0) != (samples[i] < 0))
                crossings.push_back(i / RATE);
            if (samples[i] > samples[i - 1] && samples[i] >= samples[i + 1] && samples[i] > 20)
                peaks.push_back(samples[i]);
        }
        ASSERT_GE(crossings.size(), 6u);
        const double measured = (crossings.size() - 1) / 2.0 / (crossings.back() - crossings.front());
        const double damped = c.frequency * std::sqrt(1 - c.damping * c.damping);
        EXPECT_NEAR(measured, damped, damped * 0.03);
        ASSERT_GE(peaks.size(), 3u);
        const double decay = std::exp(-2 * M_PI * c.damping / std::sqrt(1 - c.damping * c.damping));
        EXPECT_NEAR(peaks[2] / peaks[1], decay, 0.1);
    }
}

TEST(SimAccelerometer, AtRestGravityAndNoiseAndAFlatChipReadsGravityAlone)
{
    SimResonanceSpec resonance;
    resonance.noise = 2.0;
    SimAccelSpec spec;
    SimAccelerometer accelerometer(spec, resonance, [](int, double) { return 10.0; });
    std::vector<int16_t> counts(3 * 1000);
    accelerometer.samples(1.0, 1.0 / RATE, 1000, counts.data());
    double sums[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    for (size_t i = 0; i < counts.size(); ++i) {
        sums[i % 3] += counts[i];
        squares[i % 3] += static_cast<double>(counts[i]) * counts[i];
    }
    EXPECT_NEAR(sums[2] / 1000, 256.0, 0.5) << "1 g at 3.9 mg a count";
    for (int axis = 0; axis < 3; ++axis) {
        const double mean = sums[axis] / 1000;
        EXPECT_NEAR(std::sqrt(squares[axis] / 1000 - mean * mean), 2.0, 0.3) << axis;
    }
    accelerometer.flat = true;
    accelerometer.samples(1.5, 1.0 / RATE, 100, counts.data());
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(counts[static_cast<size_t>(i) * 3], 0);
        EXPECT_EQ(counts[static_cast<size_t>(i) * 3 + 2], 256);
    }
}

// Samples numbered as they are made (sample n reads n on x), at 3200 Hz
// from time 0.
void number_samples(SimAccelChip& chip)
{
    chip.set_source([](double first_time, double period, int count, int16_t* out) {
        for (int i = 0; i < count; ++i) {
            out[3 * i] = static_cast<int16_t>(std::lround((first_time + i * period) * RATE) - 1);
            out[3 * i + 1] = 0;
            out[3 * i + 2] = 256;
        }
        return true;
    });
    const uint8_t rate[2] = {0x2C, 0x0F};
    const uint8_t measure[2] = {0x2D, 0x08};
    uint8_t answer[2];
    chip.transfer(rate, answer, 2, 0.0);
    chip.transfer(measure, answer, 2, 0.0);
}

TEST(SimAccelChip, TheFifoFillsAtItsRateAndKeepsTheNewest)
{
    SimAccelChip chip(1);
    number_samples(chip);
    uint8_t answer[9];
    ASSERT_TRUE(chip.measuring());
    const uint8_t status[2] = {0xB9, 0};
    chip.transfer(status, answer, 2, 10.5 / RATE);
    EXPECT_EQ(answer[1], 10) << "ten samples made";
    chip.transfer(status, answer, 2, 100.5 / RATE);
    EXPECT_EQ(answer[1], 32) << "full";
    EXPECT_EQ(chip.overflows(), 68u);
    // A sample read takes the oldest kept: number 68.
    const uint8_t sample[9] = {0xF2, 0, 0, 0, 0, 0, 0, 0, 0};
    chip.transfer(sample, answer, 9, 100.5 / RATE);
    EXPECT_EQ(answer[1] | (answer[2] << 8), 68);
    EXPECT_EQ(answer[5] | (answer[6] << 8), 256);
    EXPECT_EQ(answer[8], 31) << "the status after the read";
    EXPECT_EQ(chip.delivered(), 1u);
}

TEST(SimAccelChip, AReadersSlackKeepsItsSamplesAndTheLossyFaultDropsOneInTen)
{
    const struct {
        const char* name;
        double slack;
        bool lossy;
        uint64_t dropped;          // of the first 100 samples, read after all were made
        std::vector<int> read;     // what the reads then give, in order
    } cases[] = {
        {"the chip's own 32", 0.0, false, 68, {68, 69, 70}},
        {"32 more of slack", 0.01, false, 36, {36, 37, 38}},
        {"slack for all", 0.1, false, 0, {0, 1, 2}},
        {"lossy", 0.1, true, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimAccelChip chip(1);
        chip.set_reader_slack(c.slack);
        SimAccelFaults faults;
        faults.lossy = c.lossy;
        chip.set_faults(faults);
        number_samples(chip);
        const double now = 100.5 / RATE;
        const uint8_t status[2] = {0xB9, 0};
        uint8_t answer[9];
        chip.transfer(status, answer, 2, now);
        EXPECT_EQ(answer[1], 32) << "never more than the chip's own FIFO shows";
        EXPECT_EQ(chip.overflows(), c.dropped);
        for (int expected : c.read) {
            const uint8_t sample[9] = {0xF2, 0, 0, 0, 0, 0, 0, 0, 0};
            chip.transfer(sample, answer, 9, now);
            EXPECT_EQ(answer[1] | (answer[2] << 8), expected);
        }
        // Whatever is kept drains to the last sample made, and then the FIFO is empty.
        int last = -1;
        for (int read = 0; read < 200; ++read) {
            chip.transfer(status, answer, 2, now);
            if (answer[1] == 0)
                break;
            const uint8_t sample[9] = {0xF2, 0, 0, 0, 0, 0, 0, 0, 0};
            chip.transfer(sample, answer, 9, now);
            last = answer[1] | (answer[2] << 8);
        }
        EXPECT_EQ(last, c.lossy ? 98 : 99);
        EXPECT_EQ(chip.delivered() + chip.overflows(), 100u);
    }
}

TEST(SimAccelChip, IdentityAndASilentChip)
{
    SimAccelChip adxl(1), lis(2);
    const uint8_t devid[2] = {0x80, 0};
    const uint8_t who[2] = {0x8F, 0};
    uint8_t answer[2];
    adxl.transfer(devid, answer, 2, 0.0);
    EXPECT_EQ(answer[1], 0xE5);
    lis.transfer(who, answer, 2, 0.0);
    EXPECT_EQ(answer[1], 0x44);
    SimAccelFaults faults;
    faults.wrong_id = true;
    adxl.set_faults(faults);
    adxl.transfer(devid, answer, 2, 0.0);
    EXPECT_NE(answer[1], 0xE5);

    faults = SimAccelFaults{};
    faults.silent = true;
    adxl.set_faults(faults);
    adxl.transfer(devid, answer, 2, 0.0);
    EXPECT_EQ(answer[1], 0xE5) << "it answers until it measures";
    const uint8_t measure[2] = {0x2D, 0x08};
    adxl.transfer(measure, answer, 2, 0.0);
    adxl.transfer(devid, answer, 2, 0.1);
    EXPECT_EQ(answer[1], 0) << "then nothing";
}

} // namespace
