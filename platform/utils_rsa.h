// Public-key encryption of a short text with the key of an X.509 certificate
// file, for the cloud login.
#pragma once

#include <cstddef>

// Encrypts the plaintext's bytes (without its terminator) with the RSA key of
// the PEM certificate at the device path (its first 4096 bytes), PKCS#1 v1.5
// padding, and writes the ciphertext as Base64 with a line break after every
// 64 characters and after the last line, zero-terminated, into the output of
// the given capacity; *output_length gets its length without the terminator.
// 0, or -1 when the certificate cannot be read or has no RSA key, the
// plaintext is too long for the key, or the text and its terminator do not
// fit the capacity (the output then holds the empty text).
int utils_rsa_encrypt_cert_file(const char* plaintext, const char* cert_path, char* output, size_t capacity,
                                int* output_length);
