// A six-channel digital potentiometer on an SPI bus, whose wipers are set
// once from its section: each "channel_<n>" given (in units of "scale")
// becomes a two-byte write of the channel index and the wiper value, held
// within the wiper's 0..255 (full scale is 255, not 256 wrapped to 0). Built
// before the MCU is configured, so the writes go out with its configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class ConfigFile;
class DSP_SPI;
class Printer;

// The writes of the section's channels in channel order: (index 0..5, wiper
// value 0..255).
std::vector<std::pair<int, int>> spi_digipot_writes(const ConfigFile& config, const std::string& section);

class SPIDigipot {
public:
    SPIDigipot(Printer& printer, const std::string& section);
    ~SPIDigipot();
    SPIDigipot(const SPIDigipot&) = delete;
    SPIDigipot& operator=(const SPIDigipot&) = delete;

    void write_channel(int index, int value);

private:
    std::unique_ptr<DSP_SPI> spi_;
};
