#include "dormant/spi_digipot.h"

#include "host/config_file.h"
#include "host/printer.h"
#include "mcu/objects/dsp_spi.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

std::vector<std::pair<int, int>> spi_digipot_writes(const ConfigFile& config, const std::string& section)
{
    double scale = config.read_float(section, "scale", 1.0, DBL_MIN, DBL_MAX, 0.0);
    std::vector<std::pair<int, int>> writes;
    for (int channel = 1; channel <= 6; ++channel) {
        double setting = config.read_float(section, "channel_" + std::to_string(channel), DBL_MIN, 0.0, scale);
        if (setting == DBL_MIN)
            continue;
        // A wiper has 256 positions: full scale (which rounds to 256) and a
        // setting the getter reported out of range still land on its ends
        // instead of wrapping round to the other end.
        const double wiper = std::floor(setting * 256.0 / scale + 0.5);
        writes.emplace_back(channel - 1, static_cast<int>(std::min(std::max(wiper, 0.0), 255.0)));
    }
    return writes;
}

SPIDigipot::SPIDigipot(Printer& printer, const std::string& section)
{
    spi_ = create_spi_device(printer, section, 0, "enable_pin", 25000000, "");
    for (const auto& write : spi_digipot_writes(*printer.configfile(), section))
        write_channel(write.first, write.second);
}

SPIDigipot::~SPIDigipot() = default;

void SPIDigipot::write_channel(int index, int value)
{
    spi_->spi_send({static_cast<uint8_t>(index), static_cast<uint8_t>(value & 0xFF)}, 0, 0);
}
