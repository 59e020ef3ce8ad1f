/*
 * Builds blocks, finds them in a received byte stream and widens their 4-bit sequence numbers. The
 * check keeps no state of its own: the caller's resync flag carries lost alignment from one call
 * to the next.
 */
#include "mcu/link/block_frame.h"

#include "mcu/link/block_crc.h"

#include <cstring>

size_t frame_block(uint8_t* block, size_t payload_length, uint64_t sequence)
{
    size_t length = payload_length + BLOCK_HEADER + BLOCK_TRAILER;
    block[0] = static_cast<uint8_t>(length);
    block[1] = static_cast<uint8_t>(BLOCK_DEST | (sequence & BLOCK_SEQ_MASK));
    // The checksum covers the header, so both header bytes must be in place first.
    uint16_t crc = linkmsg_crc16_ccitt(block, length - BLOCK_TRAILER);
    block[length - 3] = static_cast<uint8_t>(crc >> 8);
    block[length - 2] = static_cast<uint8_t>(crc & 0xFF);
    block[length - 1] = BLOCK_SYNC;
    return length;
}

int linkmsg_check_block(int* resync, const uint8_t* bytes, size_t length)
{
    if (length < BLOCK_MIN)
        return 0;
    if (!*resync) {
        size_t block_length = bytes[0];
        // Testing the length before waiting for more bytes keeps a stray value such as 200 from
        // stalling the stream.
        if (block_length >= BLOCK_MIN && block_length <= BLOCK_MAX && (bytes[1] & 0xF0) == BLOCK_DEST) {
            if (length < block_length)
                return 0;
            uint16_t crc = linkmsg_crc16_ccitt(bytes, block_length - BLOCK_TRAILER);
            if (bytes[block_length - 1] == BLOCK_SYNC
                && crc == ((bytes[block_length - 3] << 8) | bytes[block_length - 2]))
                return static_cast<int>(block_length);
        }
    }
    // With the first sync byte at index 3, the result is -4, so the sync byte goes too.
    const void* sync = std::memchr(bytes, BLOCK_SYNC, length);
    if (sync != nullptr) {
        *resync = 0;
        return -static_cast<int>(static_cast<const uint8_t*>(sync) - bytes + 1);
    }
    *resync = 1;
    return -static_cast<int>(length);
}

uint64_t extend_sequence(uint64_t current, uint8_t nibble)
{
    uint64_t sequence = (current & ~static_cast<uint64_t>(BLOCK_SEQ_MASK)) | (nibble & BLOCK_SEQ_MASK);
    // The nibble has wrapped: current 0x1E with nibble 2 gives 0x12, then 0x22.
    if (sequence < current)
        sequence += BLOCK_SEQ_MASK + 1;
    return sequence;
}
