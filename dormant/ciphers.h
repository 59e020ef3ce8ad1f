// Routines over byte buffers: base64 (RFC 4648), the SM4 block cipher
// (GB/T 32907) and AES-256 (FIPS-197) in ECB and CBC mode, SHA-256 (FIPS
// 180-4) and the CRC-16/KERMIT. The ciphers and the hash run on OpenSSL's
// EVP interface; base64 and the CRC are our own. The ciphers add and remove
// no padding: their lengths are whole 16-byte blocks, and any other length
// is refused before a byte is written (the callers' buffers hold exactly
// the length they give).
#pragma once

#include <cstddef>
#include <cstdint>

// Base64 with the "+" and "/" alphabet and "=" padding.
// Writes whole groups of four characters while they fit in the capacity, and
// a terminating zero when there is room for it; returns the characters written.
size_t base64_encode(char* output, size_t capacity, const uint8_t* input, size_t length);
// Decodes groups of four characters while four remain and the group's bytes
// fit; a shorter group at the end is ignored. "=" (or any character outside
// the alphabet) in a group's third or fourth place ends the decoding after
// that group. A terminating zero follows when there is room. Returns the
// bytes written.
size_t base64_decode(uint8_t* output, size_t capacity, const char* text, size_t length);
size_t base64_encoded_length(size_t length);
size_t base64_decoded_length(const char* text, size_t length);

// SM4: 16-byte key, 16-byte blocks. The context keeps the key and the
// direction its init chose.
struct Sm4Context {
    uint8_t key[16];
    bool decrypt;
};
void sm4_encrypt_key_init(Sm4Context* context, const uint8_t key[16]);
void sm4_decrypt_key_init(Sm4Context* context, const uint8_t key[16]);
// ECB in the context's direction (the mode is not used). 0 when done (a
// length of 0 or less writes nothing), -1 for a length that is no whole
// number of blocks or a cipher failure.
int sm4_ecb_crypt(const Sm4Context* context, int mode, int length, const uint8_t* input, uint8_t* output);
// CBC encryption with the context's key; the caller's IV is not changed.
int sm4_cbc_encrypt(const Sm4Context* context, int length, const uint8_t iv[16], const uint8_t* input,
                    uint8_t* output);
// Mode 1 encrypts, any other value decrypts.
int sm4_ecb_oneshot(int mode, const uint8_t key[16], const uint8_t* input, uint8_t* output, int length);
int sm4_cbc_oneshot(int mode, const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint8_t* output,
                    int length);

// AES-256: 32-byte key; CBC chains through the context's IV.
struct Aes256Context {
    uint8_t key[32];
    uint8_t iv[16];
};
void aes256_init(Aes256Context* context, const uint8_t key[32]);
void aes256_init_iv(Aes256Context* context, const uint8_t key[32], const uint8_t iv[16]);
void aes256_set_iv(Aes256Context* context, const uint8_t iv[16]);
// One block in place; 0, or -1 when the cipher fails (the block is then unchanged).
int aes256_encrypt_block(const Aes256Context* context, uint8_t block[16]);
int aes256_decrypt_block(const Aes256Context* context, uint8_t block[16]);
// In place; afterwards the context's IV is the last ciphertext block, so
// calls chain. 0, or -1 (nothing written) for a length that is no whole
// number of blocks or a cipher failure.
int aes256_cbc_encrypt(Aes256Context* context, uint8_t* buffer, size_t length);
int aes256_cbc_decrypt(Aes256Context* context, uint8_t* buffer, size_t length);

// SHA-256. Every context begun is finished (the finish releases it); a
// begin on a context that was begun before starts it afresh.
struct Sha256Context {
    void* digest = nullptr;  // the EVP digest context
};
int sha256_begin(Sha256Context* context);
int sha256_add(Sha256Context* context, const void* bytes, size_t length);
int sha256_finish(Sha256Context* context, uint8_t digest[32]);

// CRC-16/KERMIT (polynomial 0x1021 reflected, initial 0, no final XOR); 0 for a null buffer.
uint16_t crc16_kermit(const uint8_t* bytes, size_t length);
