/*
 * Converts and processes byte buffers with base64, SM4, AES-256, SHA-256 and a CRC. The SM4 and
 * AES calls do their work through run_cipher, which sets up a new OpenSSL context for each run, so
 * between calls only the key, the direction or the IV in the caller's struct carries over. CBC
 * calls for AES chain through that IV, which makes their order matter. SHA-256 is different: its
 * OpenSSL context lives in the caller's struct from sha256_begin to sha256_finish. Base64 and the
 * CRC use lookup tables built on first use.
 */
#include "dormant/ciphers.h"

#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <memory>

namespace {

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real values run from 0 to 63, so 64 marks a foreign character and still fits the table's byte.
constexpr uint8_t NOT_BASE64 = 64;

std::array<uint8_t, 256> base64_values()
{
    std::array<uint8_t, 256> values;
    values.fill(NOT_BASE64);
    for (uint8_t i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(BASE64_ALPHABET[i])] = i;
    return values;
}

uint8_t base64_value(char c)
{
    static const std::array<uint8_t, 256> values = base64_values();
    // The cast keeps the index within 0 to 255 where char is signed; a byte such as 0xE9 would
    // otherwise index before the table.
    return values[static_cast<unsigned char>(c)];
}

// Lets the unique_ptr release the OpenSSL context on each early return of run_cipher.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

constexpr size_t BLOCK = 16;

// Runs one cipher over whole blocks, without padding. The output is written
// only when the whole run succeeded: a failure leaves the caller's buffer as
// it was (the work goes through a buffer of our own when input and output
// are one buffer, since EVP writes as it goes).
bool run_cipher(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv, const uint8_t* input,
                uint8_t* output, size_t length)
{
    if (length == 0)
        return true;
    CipherContext context(EVP_CIPHER_CTX_new());
    // EVP pads by default, which would add a block when encrypting and expect one when decrypting,
    // so padding is switched off before any data goes in. ECB callers pass a null IV.
    if (!context || EVP_CipherInit_ex(context.get(), cipher, nullptr, key, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1)
        return false;
    std::unique_ptr<uint8_t[]> work(new uint8_t[length]);
    int written = 0, tail = 0;
    // The three tests run in order: the final call appends behind what the update wrote, and the
    // sum must equal the input length before the work buffer counts as completely filled.
    if (EVP_CipherUpdate(context.get(), work.get(), &written, input, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(context.get(), work.get() + written, &tail) != 1 ||
        static_cast<size_t>(written + tail) != length)
        return false;
    std::memcpy(output, work.get(), length);
    return true;
}

// EVP takes its length as an int, hence the upper bound; without it the cast in run_cipher could
// turn negative. Zero passes as a whole number of blocks, so the callers deal with it on their
// own.
bool whole_blocks(size_t length)
{
    return length % BLOCK == 0 && length <= static_cast<size_t>(INT32_MAX);
}

} // namespace

// Rounds up to whole groups, without the terminating zero: 5 bytes give (5 + 2) / 3 * 4 = 8
// characters. A buffer needs one more to be terminated.
size_t base64_encoded_length(size_t length)
{
    return (length + 2) / 3 * 4;
}

// Computes the size from the length and the last two characters alone, without checking the rest.
// Eight characters ending in one "=" give 6 - 1 = 5 bytes. With a null text the padding is unknown
// and the upper bound comes back.
size_t base64_decoded_length(const char* text, size_t length)
{
    size_t bytes = length / 4 * 3;
    if (text == nullptr || length < 2)
        return bytes;
    size_t padding = (text[length - 1] == '=' ? 1 : 0) + (text[length - 2] == '=' ? 1 : 0);
    // Keeps the unsigned subtraction from wrapping: the text "==" has 0 whole groups but 2 padding
    // characters.
    return bytes >= padding ? bytes - padding : 0;
}

size_t base64_encode(char* output, size_t capacity, const uint8_t* input, size_t length)
{
    size_t written = 0;
    for (size_t i = 0; i < length && written + 4 <= capacity; i += 3) {
        size_t left = length - i;
        // Three bytes form a 24-bit number that is cut into four 6-bit indexes. The single byte
        // 0x4D becomes 0x4D0000, whose indexes 19 and 16 give "TQ", and two "=" fill the group.
        uint32_t triplet = static_cast<uint32_t>(input[i]) << 16;
        if (left > 1)
            triplet |= static_cast<uint32_t>(input[i + 1]) << 8;
        if (left > 2)
            triplet |= input[i + 2];
        output[written] = BASE64_ALPHABET[(triplet >> 18) & 63];
        output[written + 1] = BASE64_ALPHABET[(triplet >> 12) & 63];
        output[written + 2] = left > 1 ? BASE64_ALPHABET[(triplet >> 6) & 63] : '=';
        output[written + 3] = left > 2 ? BASE64_ALPHABET[triplet & 63] : '=';
        written += 4;
    }
    if (written < capacity)
        output[written] = '\0';
    return written;
}

size_t base64_decode(uint8_t* output, size_t capacity, const char* text, size_t length)
{
    size_t written = 0;
    for (size_t i = 0; i + 4 <= length; i += 4) {
        // The first two places are taken as they come: an unknown character
        // there counts as the value 64 (its high bit falls out of the byte).
        uint32_t a = base64_value(text[i]), b = base64_value(text[i + 1]);
        uint8_t c = base64_value(text[i + 2]), d = base64_value(text[i + 3]);
        // The third and fourth places decide how many bytes the group holds: "TQ==" holds one, and
        // 19 << 2 | 16 >> 4 restores 0x4D. A foreign third character means one byte whatever the
        // fourth is.
        size_t bytes = c == NOT_BASE64 ? 1 : d == NOT_BASE64 ? 2 : 3;
        // Tested before the first byte of the group is stored, so a group is written completely or
        // not at all.
        if (written + bytes > capacity)
            break;
        output[written++] = static_cast<uint8_t>((a << 2 | b >> 4) & 0xFF);
        if (bytes > 1)
            output[written++] = static_cast<uint8_t>((b << 4 | c >> 2) & 0xFF);
        if (bytes > 2)
            output[written++] = static_cast<uint8_t>((static_cast<uint32_t>(c) << 6 | d) & 0xFF);
        if (bytes < 3)
            break;
    }
    if (written < capacity)
        output[written] = 0;
    return written;
}

void sm4_encrypt_key_init(Sm4Context* context, const uint8_t key[16])
{
    // The size is taken from the struct's array; the key parameter is really a pointer, and its
    // sizeof would be the pointer's size.
    std::memcpy(context->key, key, sizeof context->key);
    context->decrypt = false;
}

void sm4_decrypt_key_init(Sm4Context* context, const uint8_t key[16])
{
    std::memcpy(context->key, key, sizeof context->key);
    context->decrypt = true;
}

int sm4_ecb_crypt(const Sm4Context* context, int /*mode*/, int length, const uint8_t* input, uint8_t* output)
{
    // Comes before the cast to size_t, which would turn a negative length into a huge one.
    if (length <= 0)
        return 0;
    if (!whole_blocks(static_cast<size_t>(length)))
        return -1;
    return run_cipher(EVP_sm4_ecb(), !context->decrypt, context->key, nullptr, input, output,
                      static_cast<size_t>(length))
               ? 0
               : -1;
}

int sm4_cbc_encrypt(const Sm4Context* context, int length, const uint8_t iv[16], const uint8_t* input,
                    uint8_t* output)
{
    if (length <= 0)
        return 0;
    if (!whole_blocks(static_cast<size_t>(length)))
        return -1;
    // Encrypts whichever init filled the context, since the direction flag is not consulted here.
    return run_cipher(EVP_sm4_cbc(), true, context->key, iv, input, output, static_cast<size_t>(length)) ? 0 : -1;
}

int sm4_ecb_oneshot(int mode, const uint8_t key[16], const uint8_t* input, uint8_t* output, int length)
{
    Sm4Context context;
    if (mode == 1)
        sm4_encrypt_key_init(&context, key);
    else
        sm4_decrypt_key_init(&context, key);
    return sm4_ecb_crypt(&context, mode, length, input, output);
}

int sm4_cbc_oneshot(int mode, const uint8_t key[16], const uint8_t iv[16], const uint8_t* input, uint8_t* output,
                    int length)
{
    if (length <= 0)
        return 0;
    if (!whole_blocks(static_cast<size_t>(length)))
        return -1;
    return run_cipher(EVP_sm4_cbc(), mode == 1, key, iv, input, output, static_cast<size_t>(length)) ? 0 : -1;
}

void aes256_init(Aes256Context* context, const uint8_t key[32])
{
    std::memcpy(context->key, key, sizeof context->key);
    // Without a given IV, a CBC run starts from a block of zeros until aes256_set_iv replaces it.
    std::memset(context->iv, 0, sizeof context->iv);
}

void aes256_init_iv(Aes256Context* context, const uint8_t key[32], const uint8_t iv[16])
{
    std::memcpy(context->key, key, sizeof context->key);
    aes256_set_iv(context, iv);
}

void aes256_set_iv(Aes256Context* context, const uint8_t iv[16])
{
    std::memcpy(context->iv, iv, sizeof context->iv);
}

int aes256_encrypt_block(const Aes256Context* context, uint8_t block[16])
{
    return run_cipher(EVP_aes_256_ecb(), true, context->key, nullptr, block, block, BLOCK) ? 0 : -1;
}

int aes256_decrypt_block(const Aes256Context* context, uint8_t block[16])
{
    return run_cipher(EVP_aes_256_ecb(), false, context->key, nullptr, block, block, BLOCK) ? 0 : -1;
}

int aes256_cbc_encrypt(Aes256Context* context, uint8_t* buffer, size_t length)
{
    if (!whole_blocks(length))
        return -1;
    // Must return before the IV update, where buffer + length - BLOCK would point before the
    // buffer.
    if (length == 0)
        return 0;
    if (!run_cipher(EVP_aes_256_cbc(), true, context->key, context->iv, buffer, buffer, length))
        return -1;
    // The buffer now holds ciphertext, and its last block is what CBC mixes into the next block.
    // Two calls of 16 bytes therefore give the same result as one of 32. After a failure the IV
    // stays as it was.
    std::memcpy(context->iv, buffer + length - BLOCK, BLOCK);
    return 0;
}

int aes256_cbc_decrypt(Aes256Context* context, uint8_t* buffer, size_t length)
{
    if (!whole_blocks(length))
        return -1;
    if (length == 0)
        return 0;
    uint8_t last_ciphertext[BLOCK];
    // Saved beforehand because decrypting in place overwrites the ciphertext that the next call
    // needs as its IV.
    std::memcpy(last_ciphertext, buffer + length - BLOCK, BLOCK);
    if (!run_cipher(EVP_aes_256_cbc(), false, context->key, context->iv, buffer, buffer, length))
        return -1;
    std::memcpy(context->iv, last_ciphertext, BLOCK);
    return 0;
}

int sha256_begin(Sha256Context* context)
{
    // A context already held is reused, so beginning again allocates nothing. The pointer must be
    // null or valid on entry, which the struct's initializer provides.
    if (context->digest == nullptr)
        context->digest = EVP_MD_CTX_new();
    EVP_MD_CTX* digest = static_cast<EVP_MD_CTX*>(context->digest);
    return digest != nullptr && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1 ? 0 : -1;
}

int sha256_add(Sha256Context* context, const void* bytes, size_t length)
{
    EVP_MD_CTX* digest = static_cast<EVP_MD_CTX*>(context->digest);
    if (digest == nullptr)
        return -1;
    // An empty piece leaves the hash unchanged and skips EVP, so its pointer may be null.
    return length == 0 || EVP_DigestUpdate(digest, bytes, length) == 1 ? 0 : -1;
}

int sha256_finish(Sha256Context* context, uint8_t digest[32])
{
    EVP_MD_CTX* md = static_cast<EVP_MD_CTX*>(context->digest);
    if (md == nullptr)
        return -1;
    unsigned int size = 0;
    bool ok = EVP_DigestFinal_ex(md, digest, &size) == 1 && size == 32;
    // Released on success and failure alike; the null pointer then makes a later add or finish
    // return -1 until the next begin.
    EVP_MD_CTX_free(md);
    context->digest = nullptr;
    return ok ? 0 : -1;
}

namespace {

// Mirrors the lowest `bits` bits and drops those above: 0x01 over 8 bits becomes 0x80.
uint16_t reflect(uint16_t value, int bits)
{
    uint16_t reflected = 0;
    for (int i = 0; i < bits; ++i)
        if (value & (1u << i))
            reflected = static_cast<uint16_t>(reflected | 1u << (bits - 1 - i));
    return reflected;
}

// Entry n is the remainder after shifting byte n through eight steps, highest bit first. For 1,
// seven shifts bring 0x0100 to 0x8000, and the eighth pushes that bit out and leaves 0x1021.
std::array<uint16_t, 256> crc16_table()
{
    std::array<uint16_t, 256> table;
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        table[byte] = crc;
    }
    return table;
}

} // namespace

uint16_t crc16_kermit(const uint8_t* bytes, size_t length)
{
    if (bytes == nullptr)
        return 0;
    static const std::array<uint16_t, 256> table = crc16_table();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        // The table works from the highest bit while this CRC takes the lowest first, so each byte
        // is mirrored going in and the result coming out. The single byte 0x01 becomes 0x80, table
        // entry 0x9188, and returns as 0x1189.
        uint8_t in = static_cast<uint8_t>(reflect(bytes[i], 8));
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ in) & 0xFF]);
    }
    return reflect(crc, 16);
}
