/*
 * Turns a configured chip name, an axes text and a sample rate into the scales, register numbers
 * and register values for either chip. The functions share no mutable state; the chip type selects
 * the scale and the identity record.
 */
#include "resonance/adxl345_chip.h"

#include "host/config_file.h"

#include <algorithm>
#include <sstream>

AccelChipType accel_chip_type(const std::string& adxl_type)
{
    return adxl_type == "lis2dw12" ? ACCEL_LIS2DW12 : ACCEL_ADXL345;
}

double accel_chip_scale(AccelChipType type)
{
    return type == ACCEL_LIS2DW12 ? LIS2DW12_SCALE : ADXL345_SCALE;
}

std::vector<std::pair<int, double>> parse_axes_map(const std::string& text, double scale)
{
    // Text order and duplicates are kept, so the result need not hold three pairs: with scale 2,
    // "-x, q,z" gives (0, -2) and (2, 2).
    std::vector<std::pair<int, double>> axes;
    std::stringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        entry = ConfigFile::trim(entry);
        const bool negative = !entry.empty() && entry[0] == '-';
        const std::string word = negative ? entry.substr(1) : entry;
        if (word.size() != 1 || word[0] < 'x' || word[0] > 'z')
            continue;
        axes.emplace_back(word[0] - 'x', negative ? -scale : scale);
    }
    return axes;
}

int adxl345_rate_code(int rate)
{
    static const std::pair<int, int> table[] = {{25, 8},   {50, 9},   {100, 10},  {200, 11},
                                                {400, 12}, {800, 13}, {1600, 14}, {3200, 15}};
    for (const auto& entry : table) {
        if (entry.first == rate)
            return entry.second;
    }
    return 0;
}

int lis2dw12_ctrl1(int rate)
{
    rate = std::min(rate, 1600);
    int quotient = rate / 25;
    int bits = 0;
    // Counts the binary digits of rate / 25, so each doubling raises the code by one: 100 gives
    // quotient 4, 3 bits, code 5 and the value 84.
    while (quotient != 0) {
        quotient /= 2;
        ++bits;
    }
    const int code = std::min(bits + 2, 9);
    return (code * 16 + 4) & ~3;
}

AccelIdentity accel_identity(AccelChipType type)
{
    if (type == ACCEL_LIS2DW12)
        return {LIS2DW12_WHO_AM_I, LIS2DW12_ID, LIS2DW12_CTRL6, 0x30, LIS2DW12_CTRL1};
    return {ADXL345_DEVID, ADXL345_ID, ADXL345_DATA_FORMAT, 0x0B, ADXL345_POWER_CTL};
}
