// AES-256-CBC encryption and decryption of whole files, with the key given as
// 64 hexadecimal digits and the IV as 32. Paths are device paths. Progress
// and failures are printed on standard output.
#pragma once

#include <cstdint>

// Encrypts the input into a new output file with PKCS#7 padding (always at
// least one padding byte, so every plaintext length decrypts back exactly,
// also with OpenSSL's own tools). 0, or -1 when a file cannot be opened or
// the key or IV is not hexadecimal text of the right length.
int qm_aes_encrypt_file(const char* input, const char* output, const char* key, const char* iv);

// Decrypts the input from the byte offset into a new output file, then
// removes the padding when the last byte announces a valid one ("padding
// error" leaves the output whole). 0, or -1 as for encryption.
int qm_aes_decrypt_file(const char* input, const char* output, const char* key, const char* iv, uint64_t offset);

// The same for callers that must know the plaintext is whole (a firmware
// package): -1 also when the input from the offset is not whole 16-byte
// blocks or does not end in a valid padding (a wrong key, a damaged tail);
// the output is then left as decrypted, for the caller to delete.
int qm_aes_decrypt_file_checked(const char* input, const char* output, const char* key, const char* iv,
                                uint64_t offset);
