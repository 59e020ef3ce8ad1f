// Text helpers of the platform services: line reading, USB identifiers,
// firmware versions, hexadecimal conversion and path components. Stateless;
// bad input is reported by the return value only.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies the next line of the zero-terminated text at *cursor into the buffer
// (at most size - 1 characters, always terminated) and moves the cursor past
// it: past its newline, onto the terminating zero, or onto the first character
// that did not fit (the rest comes with the next call). 1 when a line was
// taken, 0 at the end of the text (the cursor stays).
int qm_read_line(char* buffer, size_t size, const char** cursor);

// The first two fields of a hot-plug PRODUCT value ("abcd/1234/100") or of a
// USB listing's "abcd:1234", as hexadecimal 16-bit numbers; 0, or -1 when a
// field is missing.
int qm_parse_usb_product(const char* text, uint16_t* vendor, uint16_t* product);
int qm_parse_usb_id(const char* text, uint16_t* vendor, uint16_t* product);

// 1 when version a is newer than b, -1 when older, 0 when equal or when
// either text does not hold three numbers "major.minor.patch".
int qm_version_compare(const char* a, const char* b);
// Writes "%d.%d.%d" from the first three runs of digits of the text's
// "."-separated fields (missing fields 0); the printed length.
int qm_version_normalize(const char* text, char* buffer, size_t size);

// The value of one hexadecimal digit (either case), or -1.
int qm_hex_digit(char c);

// Converts count pairs of hexadecimal digits into bytes: 0, or -1 for a null
// text or destination, a count of 0 or less, or a pair that is not two
// hexadecimal digits (the text ending early included).
int qm_hex_to_bytes(const char* text, int count, unsigned char* destination);
// Two lower-case digits per byte and a terminating zero (2 * count + 1
// bytes): 0, or -1 for null arguments or a count of 0 or less.
int qm_bytes_to_hex(const unsigned char* bytes, int count, char* destination);
// Converts pairs of digits until count bytes or the first pair that is not
// hexadecimal; the result of the last conversion (1 when it took a byte,
// 0 or -1 when it did not).
int qm_hex_decode(const char* text, unsigned char* destination, int count);

// Pointer into the path just after its last "/" (the empty text when the path
// ends with "/"); null for a null or empty path or one without "/".
const char* qm_path_basename(const char* path);

// Removes the entry `name` of the open folder `folder_fd` (AT_FDCWD for the
// working directory) and, for a folder, everything in it; links are removed,
// never followed. False when anything could not be removed (errno tells).
bool qm_remove_tree_at(int folder_fd, const char* name);
