// Builds firmware packages for the update tests: the zip archive encrypted
// with the package key, behind the 32-byte header with its digest.
#pragma once

#include "net/ota_dec.h"
#include "platform/device_path.h"
#include "platform/file_cipher.h"
#include "platform/qm_file_transforms.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

// Reads a whole file at a device path.
inline std::string device_file_text(const std::string& path)
{
    std::ifstream in(device_path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Encrypts the archive (device paths) into a package; false on failure.
inline bool make_firmware_package(const std::string& zip, const std::string& package, int target = 2,
                                  const char* key = PRINTER_OTA_KEY, const char* iv = PRINTER_OTA_IV)
{
    const std::string payload = package + ".payload";
    if (qm_aes_encrypt_file(zip.c_str(), payload.c_str(), key, iv) != 0)
        return false;
    unsigned char header[OTA_PACKAGE_HEADER_SIZE] = {};
    std::memcpy(header, OTA_PACKAGE_MAGIC, sizeof OTA_PACKAGE_MAGIC);
    header[OTA_PACKAGE_TARGET_OFFSET] = static_cast<unsigned char>(target);
    if (qm_md5(payload.c_str(), header + OTA_PACKAGE_DIGEST_OFFSET) != 0)
        return false;
    std::string body = device_file_text(payload);
    device_remove(payload);
    std::ofstream out(device_path(package), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out << body;
    return static_cast<bool>(out);
}
