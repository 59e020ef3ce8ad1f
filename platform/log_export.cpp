// The encrypted export of the two log files. The AES-256 key and IV are a
// setting: the key file holds the key (64 hexadecimal digits) and the IV
// (32 digits), separated by white space; without the file the defaults hold.
#include "platform/log.h"

#include "platform/log_export_key.h"
#include "platform/log_file.h"
#include "platform/log_writer.h"
#include "platform/device_path.h"
#include "platform/file_cipher.h"

#include <fstream>
#include <sstream>

namespace {

bool is_hex(const std::string& text, size_t digits)
{
    unsigned char bytes[32];
    return digits / 2 <= sizeof bytes && qm_hex_to_bytes(text.c_str(), bytes, static_cast<unsigned>(digits / 2));
}

} // namespace

bool log_export_key_read(std::string* key, std::string* iv)
{
    std::ifstream in(device_path(LOG_EXPORT_KEY_FILE));
    if (!in) {
        *key = LOG_EXPORT_DEFAULT_KEY;
        *iv = LOG_EXPORT_DEFAULT_IV;
        return true;
    }
    std::string read_key, read_iv;
    in >> read_key >> read_iv;
    if (!is_hex(read_key, 64) || !is_hex(read_iv, 32))
        return false;
    *key = read_key;
    *iv = read_iv;
    return true;
}

int logger_export(const char* directory)
{
    std::string key, iv;
    if (!log_export_key_read(&key, &iv)) {
        LOG_ERROR("logger", "log export key file %s is not valid\n", LOG_EXPORT_KEY_FILE);
        return -1;
    }
    std::string first = std::string(directory) + "/log_1";
    std::string second = std::string(directory) + "/log_2";
    int result = -1;
    logger_flush_pass();
    logger_with_stream([&] {
        qm_aes_encrypt_file(LogFile::FIRST, first.c_str(), key.c_str(), iv.c_str());
        result = qm_aes_encrypt_file(LogFile::SECOND, second.c_str(), key.c_str(), iv.c_str());
    });
    return result;
}
