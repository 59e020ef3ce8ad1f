#include "platform/file_cipher.h"

#include "platform/device_path.h"
#include "platform/qm_utils.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned KEY_BYTES = 32;
constexpr unsigned IV_BYTES = 16;
constexpr size_t BLOCK = 16;
constexpr size_t CHUNK = 4096;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct KeyMaterial {
    unsigned char key[KEY_BYTES];
    unsigned char iv[IV_BYTES];
};

// Exactly 2 * length hexadecimal digits.
bool read_hex(const char* text, unsigned char* bytes, unsigned length)
{
    return text != nullptr && std::strlen(text) == 2 * static_cast<size_t>(length) &&
           qm_hex_to_bytes(text, static_cast<int>(length), bytes) == 0;
}

bool read_key(const char* key, const char* iv, KeyMaterial* material)
{
    if (!read_hex(key, material->key, KEY_BYTES) || !read_hex(iv, material->iv, IV_BYTES)) {
        std::printf("Invalid key or IV\n");
        return false;
    }
    return true;
}

// Opens a file that outside input names (an export folder on a USB disk, a
// user file) so that no link takes it out of the device root.
FILE* open_named_file(const char* path, int flags, const char* mode)
{
    int fd = device_open_resolved(path, flags);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, mode);
    if (file == nullptr)
        ::close(fd);
    return file;
}

// Opens input and output, printing the messages the callers look for.
bool open_pair(const char* input, const char* output, bool output_readable, FILE** in, FILE** out)
{
    *in = open_named_file(input, O_RDONLY, "rb");
    if (*in == nullptr) {
        std::printf("Input file opening failed\n");
        return false;
    }
    *out = output_readable ? open_named_file(output, O_RDWR | O_CREAT | O_TRUNC, "wb+")
                           : open_named_file(output, O_WRONLY | O_CREAT | O_TRUNC, "wb");
    if (*out == nullptr) {
        std::printf("Output file opening failed\n");
        std::fclose(*in);
        return false;
    }
    return true;
}

void sync_and_close(FILE* file)
{
    std::fflush(file);
    ::fsync(fileno(file));
    std::fclose(file);
}

void write_all(FILE* out, const unsigned char* data, int length)
{
    if (length > 0)
        std::fwrite(data, 1, static_cast<size_t>(length), out);
}

// Runs the whole input through the context; a trailing part shorter than a
// block cannot be deciphered and is written as read.
void run_cipher(EVP_CIPHER_CTX* context, FILE* in, FILE* out, bool encrypt)
{
    std::vector<unsigned char> pending;
    unsigned char chunk[CHUNK];
    unsigned char result[CHUNK + 2 * BLOCK];
    int produced = 0;
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        pending.insert(pending.end(), chunk, chunk + got);
        size_t usable = encrypt ? pending.size() : pending.size() / BLOCK * BLOCK;
        if (usable == 0)
            continue;
        EVP_CipherUpdate(context, result, &produced, pending.data(), static_cast<int>(usable));
        write_all(out, result, produced);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(usable));
    }
    EVP_CipherFinal_ex(context, result, &produced);
    write_all(out, result, produced);
    write_all(out, pending.data(), static_cast<int>(pending.size()));
}

CipherContext make_context(const KeyMaterial& material, bool encrypt)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, material.key, material.iv,
                                      encrypt ? 1 : 0) != 1)
        return nullptr;
    // Encryption pads; decryption takes the padding off itself, below.
    EVP_CIPHER_CTX_set_padding(context.get(), encrypt ? 1 : 0);
    return context;
}

// Reads the last byte p of the output; when the last p bytes all equal p
// (1 <= p <= 16) they are padding and are cut off.
bool remove_padding(FILE* out)
{
    std::fflush(out);
    if (std::fseek(out, 0, SEEK_END) != 0)
        return false;
    long length = std::ftell(out);
    if (length <= 0)
        return false;
    std::fseek(out, length - 1, SEEK_SET);
    int p = std::fgetc(out);
    std::printf("padding = %d\n", p);
    if (p < 1 || p > 16)
        return false;
    if (length < p) {
        std::printf("padding error\n");
        return false;
    }
    long position = length - p;
    std::fseek(out, position, SEEK_SET);
    unsigned char tail[16];
    bool valid = std::fread(tail, 1, static_cast<size_t>(p), out) == static_cast<size_t>(p);
    for (int i = 0; valid && i < p; ++i)
        valid = tail[i] == p;
    if (!valid) {
        std::printf("padding error\n");
        return false;
    }
    std::printf("remove padding\n");
    std::fflush(out);
    if (::ftruncate(fileno(out), position) != 0) {
        std::printf("padding error\n");
        return false;
    }
    return true;
}

// padding_ok (decryption only, may be null): whether the input from the
// offset was whole blocks ending in a valid padding that was removed.
int cipher_file(const char* input, const char* output, const char* key, const char* iv, uint64_t offset,
                bool encrypt, bool* padding_ok = nullptr)
{
    if (padding_ok != nullptr)
        *padding_ok = false;
    KeyMaterial material;
    if (!read_key(key, iv, &material))
        return -1;
    FILE* in = nullptr;
    FILE* out = nullptr;
    // The decryption reads its output back to find the padding.
    if (!open_pair(input, output, !encrypt, &in, &out))
        return -1;
    bool whole_blocks = false;
    if (!encrypt && std::fseek(in, 0, SEEK_END) == 0) {
        long size = std::ftell(in);
        whole_blocks = size > static_cast<long>(offset) && (size - static_cast<long>(offset)) % 16 == 0;
        std::fseek(in, 0, SEEK_SET);
    }
    if (offset != 0)
        std::fseek(in, static_cast<long>(offset), SEEK_SET);
    CipherContext context = make_context(material, encrypt);
    if (context) {
        run_cipher(context.get(), in, out, encrypt);
        if (!encrypt) {
            bool removed = remove_padding(out);
            if (padding_ok != nullptr)
                *padding_ok = removed && whole_blocks;
        }
    }
    sync_and_close(out);
    sync_and_close(in);
    return context ? 0 : -1;
}

} // namespace

int qm_aes_encrypt_file(const char* input, const char* output, const char* key, const char* iv)
{
    return cipher_file(input, output, key, iv, 0, true);
}

int qm_aes_decrypt_file(const char* input, const char* output, const char* key, const char* iv, uint64_t offset)
{
    return cipher_file(input, output, key, iv, offset, false);
}

int qm_aes_decrypt_file_checked(const char* input, const char* output, const char* key, const char* iv,
                                uint64_t offset)
{
    bool padding_ok = false;
    if (cipher_file(input, output, key, iv, offset, false, &padding_ok) != 0)
        return -1;
    return padding_ok ? 0 : -1;
}
