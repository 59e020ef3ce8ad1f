// The checksum that identifies one MCU configuration: the host sends it with
// the command that ends the configuration, and an MCU that keeps its
// configuration reports it back, so a host that connects again can tell
// whether the MCU already holds the configuration it would send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// CRC-32 (the IEEE polynomial, reflected, initial value and final XOR
// 0xFFFFFFFF; "123456789" gives 0xCBF43926) of the command texts in order,
// joined by line ends.
uint32_t config_checksum(const std::vector<std::string>& commands);
