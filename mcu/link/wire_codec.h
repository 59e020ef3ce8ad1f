// The integer and byte-string encoding of MCU messages, shared by the host and
// the firmware simulator.
//
// A 32-bit value travels in 1 to 5 bytes, most significant 7-bit group first;
// every byte but the last has bit 0x80 set, and a first byte with both bits
// 0x60 set marks a negative value. A byte string is a length byte followed by
// that many bytes. A message (the id and its parameters) is at most 59 bytes,
// what one block carries.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t WIRE_MESSAGE_MAX = 59;   // bytes of one message
constexpr size_t WIRE_BYTE_STRING_MAX = 255;

// Bytes the encoding of v takes (1 .. 5).
size_t wire_int_size(int32_t v);
// Appends the encoding of v at out[*pos]; false, with nothing written, when
// it would pass `capacity`.
bool wire_put_int(uint8_t* out, size_t capacity, size_t* pos, int32_t v);
// Appends a counted byte string; false, with nothing written, when it has more
// than 255 bytes or would pass `capacity`.
bool wire_put_bytes(uint8_t* out, size_t capacity, size_t* pos, const uint8_t* bytes, size_t length);
// Reads one integer from in[*pos .. end); false when it ends inside one.
bool wire_get_int(const uint8_t* in, size_t end, size_t* pos, int32_t* v);
// Reads one counted byte string; false when it runs past `end`.
bool wire_get_bytes(const uint8_t* in, size_t end, size_t* pos, const uint8_t** bytes, size_t* length);
