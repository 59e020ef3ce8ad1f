// An accelerometer on the simulated tool head: a small mass sprung to the
// head, driven by the carriages' real motion (their step tracks), whose
// acceleration the chip measures (the mean over each sample period, as the
// chip's filter gives it). Each axis has its own resonance frequency
// and damping ratio (the simulator's file, "[resonance]"); the chip adds its
// noise and gravity on its z axis and quantises at its scale. Samples are
// asked for in time order (a time that goes back starts the mass at rest
// again); faults make the chip's identity wrong, make it stop answering once
// it measures, make it lose samples, or make its signal flat (gravity
// alone, no noise).
//
// Single-threaded: the simulator's loop owns it.
#pragma once

#include "sim/devices/sim_accel_chip.h"

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

// The "[resonance]" section of the simulator's file.
struct SimResonanceSpec {
    std::array<double, 3> frequency{{42.0, 36.0, 90.0}};  // Hz
    std::array<double, 3> damping{{0.08, 0.1, 0.15}};     // damping ratio
    double noise = 1.5;                                   // counts, standard deviation
};

// An "adxl345" section of the printer's configuration, as the machine sees it.
struct SimAccelSpec {
    std::string name;       // the section name
    std::string chip = "mcu";
    std::string cs_pin;
    int spi_bus = 0;        // host mode: "spi1" is bus 1, anything else 0
    int type = 1;           // 1 ADXL345, 2 LIS2DW12
};

class SimAccelerometer {
public:
    // Head position (mm) along axis 0..2 at a host time.
    using HeadPosition = std::function<double(int axis, double time)>;

    SimAccelerometer(const SimAccelSpec& spec, const SimResonanceSpec& resonance, HeadPosition head);

    const SimAccelSpec& spec() const { return spec_; }
    // The chip's registers, for the firmware's SPI transfers (MCU mode).
    SimAccelChip& chip() { return chip_; }

    // `count` samples (chip x, y, z counts) at first_time + i x period.
    void samples(double first_time, double period, int count, int16_t* out);

    bool wrong_id = false;
    bool silent = false;
    bool flat = false;
    bool lossy = false;  // host mode: the chip's FIFO loses one sample in ten
    // Refreshes the chip's faults from the flags above.
    void apply_faults();

    // What the firmware sent of this chip (MCU mode).
    uint64_t sent = 0;
    std::array<int64_t, 3> sent_sums{};

private:
    void advance(double time, std::array<double, 3>* acceleration);

    SimAccelSpec spec_;
    SimResonanceSpec resonance_;
    HeadPosition head_;
    SimAccelChip chip_;
    double scale_;  // mm/s² per count
    bool started_ = false;
    double time_ = 0.0;
    std::array<double, 3> mass_{};
    std::array<double, 3> velocity_{};
    std::array<double, 3> head_last_{};
    std::array<double, 3> last_acceleration_{};
    std::array<double, 3> sample_velocity_{};  // the mass's speed at the last sample
    std::array<double, 3> last_output_{};      // the last sample's acceleration
    std::mt19937 random_{12345};
};
