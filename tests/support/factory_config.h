// The factory printer configuration as the tests against the firmware
// simulator use it: its MCU on the simulator's serial port, plus the changes
// a test makes to it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The factory configuration on the simulator's serial port, with each
// (from, to) replacement made once.
inline std::string factory_config_with(const std::vector<std::pair<std::string, std::string>>& changes)
{
    std::ifstream file(std::string(PRINTER_RESOURCES) + "/configs/printer_pelk.cfg");
    std::stringstream text;
    text << file.rdbuf();
    std::string config = text.str();
    std::vector<std::pair<std::string, std::string>> all{
        {"[mcu]\nmem_interface: /dev/dsp_debug\n", "[mcu]\nserial: /dev/ttyACM0\nbaud: 250000\n"}};
    all.insert(all.end(), changes.begin(), changes.end());
    for (const auto& change : all) {
        size_t at = config.find(change.first);
        EXPECT_NE(at, std::string::npos) << change.first;
        if (at != std::string::npos)
            config.replace(at, change.first.size(), change.second);
    }
    return config;
}
