// The block checksum: CRC-16/MCRF4XX (reflected polynomial 0x8408, initial
// 0xFFFF, no final XOR; "123456789" gives 0x6F91), computed byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t linkmsg_crc16_ccitt(const uint8_t* bytes, size_t length);
