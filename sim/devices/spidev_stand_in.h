// The SoC's spidev buses under a simulated device root: "/dev/spidev0.0"
// and "/dev/spidev1.0", each with the accelerometer the simulated machine
// has there. The chip (sim_accel_chip.h) answers the transfers in this
// process, its FIFO filling in wall-clock time; its type, its faults and
// the values of its samples come from the firmware simulator's machine
// through the simulator's control channel ("accel-info", "accel-samples").
// Each chip keeps a second of samples for a reader that this machine holds
// back (sim_accel_chip.h): only the lossy fault loses any.
// Without a simulator, or with no accelerometer on the bus, every byte reads
// 0. Tests may give a bus a source of their own instead.
#pragma once

#include "sim/devices/sim_accel_chip.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Bus of a spidev device path, -1 for any other path.
int sim_spidev_bus(const char* device);
// The spidev requests of a descriptor of that bus: mode, bits per word and
// speed are kept; a message of one transfer reaches the chip.
int sim_spidev_ioctl(int bus, unsigned long request, void* arg);

struct SimSpidevSource {
    int type = 1;  // 1 ADXL345, 2 LIS2DW12
    SimAccelFaults faults;
    std::vector<std::pair<int, int>> registers;  // (address, value) before any transfer
    SimAccelChip::Source samples;
};
// Gives the bus a chip of its own (replacing the simulator's); an empty
// source (no samples function) returns the bus to the simulator.
void sim_spidev_set_source(int bus, const SimSpidevSource& source);

struct SimSpidevStats {
    uint64_t delivered = 0;           // samples read out of the chip's FIFO
    std::array<int64_t, 3> sums{};    // their counts summed per chip axis
    uint64_t overflows = 0;
    bool measuring = false;
    std::vector<std::pair<uint8_t, uint8_t>> writes;  // every register write, in order
};
SimSpidevStats sim_spidev_stats(int bus);
// Forgets every bus's chip (the next transfer builds it anew).
void sim_spidev_reset();
