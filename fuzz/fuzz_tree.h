// What an extraction target leaves alone: the fuzz targets of the archive
// extractors take a picture of the device root outside the folder they let
// the extractor write, and compare it after each input. Header only.
#pragma once

#include "fuzz/fuzz_root.h"
#include "platform/device_path.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

// Every entry under the device root but the given folder and what it holds:
// its kind and, for a file, its content, by host path.
inline std::map<std::string, std::string> fuzz_tree_outside(const std::string& device_folder)
{
    namespace fs = std::filesystem;
    const fs::path excluded = device_path(device_folder);
    std::map<std::string, std::string> seen;
    std::error_code error;
    for (fs::recursive_directory_iterator it(device_path("/"), error), end; it != end; it.increment(error)) {
        if (error)
            fuzz_fail("the device root cannot be walked: " + error.message());
        const fs::path& path = it->path();
        if (path == excluded) {
            it.disable_recursion_pending();
            continue;
        }
        std::string content = "folder";
        if (it->is_symlink()) {
            content = "link";
        } else if (it->is_regular_file()) {
            std::ifstream in(path, std::ios::binary);
            content = "file:" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        seen[path.string()] = content;
    }
    return seen;
}

// Writes a whole file at a device path.
inline void fuzz_write_file(const std::string& device, const std::string& content)
{
    std::ofstream out(device_path(device), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}
