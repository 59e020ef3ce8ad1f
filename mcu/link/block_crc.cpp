/*
 * Computes the checksum with a few shifts per byte instead of a table or a bit loop; empty input
 * returns the initial 0xFFFF.
 */
#include "mcu/link/block_crc.h"

uint16_t linkmsg_crc16_ccitt(const uint8_t* bytes, size_t length)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        uint8_t data = static_cast<uint8_t>(bytes[i] ^ (crc & 0xFF));
        data = static_cast<uint8_t>(data ^ (data << 4));
        crc = static_cast<uint16_t>(((static_cast<uint16_t>(data) << 8) | (crc >> 8)) ^ (data >> 4)
                                    ^ (static_cast<uint16_t>(data) << 3));
    }
    return crc;
}
