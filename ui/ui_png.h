// PNG files for the boot animation, read before the interface runs: a file
// named with the drive letter "S:" (the root file system) and its decoding
// into 32-bit RGBA pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool ui_png_load_file(const std::string& path, std::vector<uint8_t>* bytes);
bool ui_png_decode32(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* pixels, unsigned* width,
                     unsigned* height);
