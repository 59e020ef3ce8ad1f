// The setting that holds the key and IV of the encrypted log export.
#pragma once

#include <string>

// The key file: the key (64 hexadecimal digits), white space, the IV (32).
constexpr const char* LOG_EXPORT_KEY_FILE = "/user/log_export_key";
// Used while the key file does not exist. The tool that reads exported logs
// must use the same values.
constexpr const char* LOG_EXPORT_DEFAULT_KEY = "85e9f0c86e3a7ed69c9b2bfe759291e70003a1abad642cc477a33a22fdcb4db7";
constexpr const char* LOG_EXPORT_DEFAULT_IV = "f14c89b9d09f49cb6ef5b2fdb359d9e3";

// The key and IV in force: the key file's, or the defaults when it is
// missing. False when the file exists but does not hold two valid values.
bool log_export_key_read(std::string* key, std::string* iv);
