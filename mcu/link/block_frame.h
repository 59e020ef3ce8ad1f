// Message blocks, the wire format of both directions of every MCU link, shared
// by the host and the firmware simulator:
//   byte 0            block length, 5 .. 64, counting every byte
//   byte 1            0x10 | low 4 bits of the sequence number
//   bytes 2 .. L-4    payload: zero or more messages
//   bytes L-3, L-2    CRC-16 of bytes 0 .. L-4, high byte first
//   byte L-1          sync byte 0x7E
// A 5-byte block carries no payload (a pure acknowledgement from the MCU).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t BLOCK_MIN = 5;
constexpr size_t BLOCK_MAX = 64;
constexpr size_t BLOCK_HEADER = 2;
constexpr size_t BLOCK_TRAILER = 3;
constexpr size_t BLOCK_PAYLOAD_MAX = BLOCK_MAX - BLOCK_HEADER - BLOCK_TRAILER;  // 59
constexpr uint8_t BLOCK_SYNC = 0x7E;
constexpr uint8_t BLOCK_DEST = 0x10;
constexpr uint8_t BLOCK_SEQ_MASK = 0x0F;

// Writes the header and trailer around a payload already at block[2 ..]; the
// block's length (payload + 5).
size_t frame_block(uint8_t* block, size_t payload_length, uint64_t sequence);

// Looks at the front of received bytes: 0 when more bytes are needed, the
// length of a valid block there, or -(bytes to discard) up to and including
// the next sync byte (all of them, with *resync set, when there is none). While
// *resync is set nothing is taken for a block until a sync byte was seen.
int linkmsg_check_block(int* resync, const uint8_t* bytes, size_t length);

// The full sequence number of a received low nibble: the low 4 bits of
// `current` replaced, plus 16 when that falls below `current`.
uint64_t extend_sequence(uint64_t current, uint8_t nibble);
