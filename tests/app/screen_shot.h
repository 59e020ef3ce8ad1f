// A screenshot's pixels, read back to probe what the screen shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct Shot {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    // The pixel at a place, 0xAARRGGBB.
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool dark(int x, int y) const { return (at(x, y) & 0xFFFFFF) < 0x404040; }
};
