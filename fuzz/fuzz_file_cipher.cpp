// Arbitrary bytes through the file cipher and the log export key file. The
// first byte picks what the rest is:
//   even: a plaintext, encrypted and decrypted with a key and IV made of its
//         first bytes; invariant: decrypt(encrypt(x)) == x, and the cipher
//         text is whole blocks, longer than x;
//   odd:  a key file; invariant: a key file taken as valid gives 64 and 32
//         hexadecimal digits, and those encrypt and decrypt.
#include "fuzz/fuzz_root.h"
#include "platform/device_path.h"
#include "platform/file_cipher.h"
#include "platform/log_export_key.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace {

void write_device_file(const std::string& device, const std::string& content)
{
    std::ofstream out(device_path(device), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_device_file(const std::string& device)
{
    std::ifstream in(device_path(device), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string hex_of(const std::string& bytes, size_t digits)
{
    static const char digit[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; text.size() < digits; ++i) {
        unsigned char c = i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0;
        text += digit[c >> 4];
        text += digit[c & 15];
    }
    return text;
}

bool all_hex(const std::string& text)
{
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void round_trip(const std::string& plain, const std::string& key, const std::string& iv)
{
    write_device_file("/plain", plain);
    FUZZ_CHECK(qm_aes_encrypt_file("/plain", "/cipher", key.c_str(), iv.c_str()) == 0, "encryption failed");
    std::string cipher = read_device_file("/cipher");
    FUZZ_CHECK(cipher.size() % 16 == 0 && cipher.size() > plain.size(), "cipher text is not whole padded blocks");
    FUZZ_CHECK(qm_aes_decrypt_file("/cipher", "/back", key.c_str(), iv.c_str(), 0) == 0, "decryption failed");
    FUZZ_CHECK(read_device_file("/back") == plain, "decrypt(encrypt(x)) differs from x");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_device_root();
    if (size == 0)
        return 0;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0) {
        round_trip(rest, hex_of(rest, 64), hex_of(rest.size() > 32 ? rest.substr(32) : "", 32));
        return 0;
    }
    device_make_dirs("/user");
    write_device_file(LOG_EXPORT_KEY_FILE, rest);
    std::string key, iv;
    if (log_export_key_read(&key, &iv)) {
        FUZZ_CHECK(key.size() == 64 && iv.size() == 32 && all_hex(key) && all_hex(iv),
                   "a key file was taken with a key or IV that is not hexadecimal of the right length");
        round_trip(rest, key, iv);
    }
    return 0;
}
