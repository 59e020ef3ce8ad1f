// Wire encoding of message parameters: variable-length integers (1 to 5
// bytes, most significant 7-bit group first, bit 0x80 on every byte but the
// last, bits 0x60 of the first byte both set for a negative value) and
// counted byte strings (one length byte, then the bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Appends the encoding of the whole 32-bit value (no narrowing to a type).
void encode_vlq_int(uint32_t value, std::vector<uint8_t>& out);

// Reads one integer at position, never past length. On success advances
// position and returns true; an integer cut off by the end returns false.
bool decode_vlq_int(const uint8_t* data, size_t length, size_t& position, uint32_t& value);

// Appends the length modulo 256, then that many bytes of the value from its start.
void encode_counted_bytes(const std::string& bytes, std::vector<uint8_t>& out);

// Reads a length byte and that many bytes; false when they do not fit before length.
bool decode_counted_bytes(const uint8_t* data, size_t length, size_t& position, std::string& bytes);
