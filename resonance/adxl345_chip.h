// What the host knows of the two accelerometer chips it drives: their
// registers, identities, scales and rate codes, and the axes map of a
// configuration. Plain functions, so the tables are tested on their own.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum AccelChipType { ACCEL_ADXL345 = 1, ACCEL_LIS2DW12 = 2 };

// ADXL345 registers.
constexpr int ADXL345_DEVID = 0x00;
constexpr int ADXL345_BW_RATE = 0x2C;
constexpr int ADXL345_POWER_CTL = 0x2D;
constexpr int ADXL345_DATA_FORMAT = 0x31;
constexpr int ADXL345_FIFO_CTL = 0x38;
constexpr int ADXL345_FIFO_STATUS = 0x39;
constexpr int ADXL345_DATAX0 = 0x32;
constexpr int ADXL345_ID = 0xE5;
// LIS2DW12 registers.
constexpr int LIS2DW12_WHO_AM_I = 0x0F;
constexpr int LIS2DW12_CTRL1 = 0x20;
constexpr int LIS2DW12_CTRL2 = 0x21;
constexpr int LIS2DW12_CTRL6 = 0x25;
constexpr int LIS2DW12_OUT_X_L = 0x28;
constexpr int LIS2DW12_FIFO_CTRL = 0x2E;
constexpr int LIS2DW12_FIFO_SAMPLES = 0x2F;
constexpr int LIS2DW12_ID = 0x44;

// mm/s² per count: 0.0039 g (ADXL345, full resolution) and 0.001952 g (LIS2DW12, ±16 g).
constexpr double ADXL345_SCALE = 38.245935;
constexpr double LIS2DW12_SCALE = 19.1425808;

// 1 for "lis2dw12" exactly (the LIS2DW12), anything else the ADXL345.
AccelChipType accel_chip_type(const std::string& adxl_type);
double accel_chip_scale(AccelChipType type);

// The (chip axis, scale) pairs of an "axes_map" text: each comma-separated
// entry among x, y, z, -x, -y, -z gives its pair; other entries are skipped.
std::vector<std::pair<int, double>> parse_axes_map(const std::string& text, double scale);

// The ADXL345's BW_RATE code of a rate; 0 for a rate the table lacks.
int adxl345_rate_code(int rate);
// The LIS2DW12's CTRL1 value of a rate (at most 1600 samples per second).
int lis2dw12_ctrl1(int rate);

// The identity and format registers of the chip's check, their expected
// identity and the format bits.
struct AccelIdentity {
    int id_register;
    int id_value;
    int format_register;
    int format_bits;
    int power_register;
};
AccelIdentity accel_identity(AccelChipType type);
