// Builds zip archives for the unpacking and package tests with minizip's
// writer: plain files, folders, and entries carrying a Unix file type (a
// link, a device) as a crafted archive would.
#pragma once

#include <minizip/zip.h>

#include <string>
#include <sys/stat.h>
#include <vector>

struct ZipEntry {
    std::string name;
    std::string content;
    unsigned mode = 0;  // Unix type and permissions; 0: none recorded
};

// Writes the archive to a host path; false on failure.
inline bool write_zip(const std::string& host_path, const std::vector<ZipEntry>& entries)
{
    zipFile zip = zipOpen64(host_path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        return false;
    bool ok = true;
    for (const ZipEntry& entry : entries) {
        zip_fileinfo info = {};
        info.tmz_date.tm_year = 2024;
        info.tmz_date.tm_mon = 4;
        info.tmz_date.tm_mday = 17;
        info.tmz_date.tm_hour = 10;
        info.external_fa = static_cast<uLong>(entry.mode) << 16;
        // "Made by" Unix (3), so that a reader takes the type from the high half.
        ok = ok && zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                           Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                           Z_DEFAULT_STRATEGY, nullptr, 0, entry.mode != 0 ? 3 << 8 : 0, 0,
                                           0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size())) ==
                       ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}
