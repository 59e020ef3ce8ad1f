/*
 * Runs one CRC across the whole list, bit by bit without a table, feeding in a line end before
 * each command but the first.
 */
#include "mcu/config_checksum.h"

namespace {

uint32_t crc32_add(uint32_t crc, const std::string& bytes)
{
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

}  // namespace

uint32_t config_checksum(const std::vector<std::string>& commands)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < commands.size(); ++i)
        crc = crc32_add(i == 0 ? crc : crc32_add(crc, "\n"), commands[i]);
    // An empty list gives 0.
    return crc ^ 0xFFFFFFFFu;
}
