// Reference images: a small scene rendered into a 32-bit buffer is compared
// with its reviewed PNG, pixel by pixel, with room for anti-aliasing (edge
// pixels may differ a little after a library update; shapes may not). With
// UI_REFERENCE_REWRITE=1 in the environment the scene is written as the new
// reference instead, for review (scripts/ui-references.sh; CI never sets it).
// A mismatch leaves "<name>.actual.png" in the working folder to look at.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace reference_image {

// Pixels are 0xAARRGGBB words, rows `width` long.
inline bool write_png(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_BGRA;  // the words' bytes in memory order
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

inline bool read_png(const std::string& path, std::vector<uint32_t>* pixels, int* width, int* height)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_BGRA;
    pixels->assign(static_cast<size_t>(image.width) * image.height, 0);
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
}

// A channel further off than this makes a pixel differ; at most one pixel
// in 200 may differ, and the mean difference of every channel stays small.
constexpr int CHANNEL_TOLERANCE = 48;
constexpr double DIFFERING_SHARE = 0.005;
constexpr double MEAN_TOLERANCE = 1.5;

// The reference of the same size as the picture, into `expected`; or the
// outcome when there is nothing to compare: the reference rewritten
// (UI_REFERENCE_REWRITE=1), missing, or of another size.
inline bool reference_to_compare(const std::string& folder, const std::string& name,
                                 const std::vector<uint32_t>& pixels, int width, int height,
                                 std::vector<uint32_t>* expected, ::testing::AssertionResult* outcome)
{
    const std::string reference = folder + "/" + name + ".png";
    const char* rewrite = std::getenv("UI_REFERENCE_REWRITE");
    if (rewrite != nullptr && std::strcmp(rewrite, "1") == 0) {
        *outcome = write_png(reference, pixels, width, height)
                       ? ::testing::AssertionSuccess() << "rewrote " << reference
                       : ::testing::AssertionFailure() << "cannot write " << reference;
        return false;
    }
    int w = 0, h = 0;
    if (!read_png(reference, expected, &w, &h)) {
        *outcome = ::testing::AssertionFailure() << "no reference " << reference
                                                 << " (UI_REFERENCE_REWRITE=1 writes it for review)";
        return false;
    }
    if (w != width || h != height) {
        write_png(name + ".actual.png", pixels, width, height);
        *outcome = ::testing::AssertionFailure() << name << ": " << width << "x" << height << ", reference " << w
                                                 << "x" << h;
        return false;
    }
    return true;
}

inline ::testing::AssertionResult matches(const std::string& folder, const std::string& name,
                                          const std::vector<uint32_t>& pixels, int width, int height)
{
    std::vector<uint32_t> expected;
    ::testing::AssertionResult outcome = ::testing::AssertionSuccess();
    if (!reference_to_compare(folder, name, pixels, width, height, &expected, &outcome))
        return outcome;
    const std::string actual = name + ".actual.png";
    size_t differing = 0;
    double total = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        int worst = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const int d = std::abs(static_cast<int>((pixels[i] >> shift) & 0xFF) -
                                   static_cast<int>((expected[i] >> shift) & 0xFF));
            total += d;
            worst = d > worst ? d : worst;
        }
        differing += worst > CHANNEL_TOLERANCE ? 1 : 0;
    }
    const double mean = total / (pixels.size() * 4.0);
    if (differing > pixels.size() * DIFFERING_SHARE || mean > MEAN_TOLERANCE) {
        write_png(actual, pixels, width, height);
        return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ, mean difference "
                                             << mean << "; the scene is in " << actual;
    }
    return ::testing::AssertionSuccess();
}

// A part of the screen that shows a live value (a temperature, a time, a
// signal): left out of an exact comparison and checked another way.
struct LiveArea {
    int x, y, width, height;
    const char* what;
};

inline bool in_live_area(const std::vector<LiveArea>& live, int x, int y)
{
    for (const LiveArea& a : live)
        if (x >= a.x && x < a.x + a.width && y >= a.y && y < a.y + a.height)
            return true;
    return false;
}

// Pixels equal outside the live areas (their colour only: the alpha byte of
// a framebuffer carries nothing).
inline bool equal_outside(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int width,
                          const std::vector<LiveArea>& live, int* first_x = nullptr, int* first_y = nullptr,
                          size_t* count = nullptr)
{
    if (a.size() != b.size() || width <= 0)
        return false;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int x = static_cast<int>(i % static_cast<size_t>(width));
        const int y = static_cast<int>(i / static_cast<size_t>(width));
        if (((a[i] ^ b[i]) & 0xFFFFFF) == 0 || in_live_area(live, x, y))
            continue;
        if (differing++ == 0 && first_x != nullptr && first_y != nullptr) {
            *first_x = x;
            *first_y = y;
        }
        if (count == nullptr)
            return false;
    }
    if (count != nullptr)
        *count = differing;
    return differing == 0;
}

// The whole screen against its reviewed PNG, exactly, except the live areas.
// UI_REFERENCE_REWRITE=1 writes it as the new reference instead, for review;
// a mismatch leaves "<name>.actual.png" in the working folder.
inline ::testing::AssertionResult matches_exactly(const std::string& folder, const std::string& name,
                                                  const std::vector<uint32_t>& pixels, int width, int height,
                                                  const std::vector<LiveArea>& live)
{
    std::vector<uint32_t> expected;
    ::testing::AssertionResult outcome = ::testing::AssertionSuccess();
    if (!reference_to_compare(folder, name, pixels, width, height, &expected, &outcome))
        return outcome;
    const std::string actual = name + ".actual.png";
    int x = 0, y = 0;
    size_t differing = 0;
    if (!equal_outside(pixels, expected, width, live, &x, &y, &differing)) {
        write_png(actual, pixels, width, height);
        return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ from " << folder
                                             << "/" << name << ".png, the first at (" << x << ", " << y << "); the screen is in "
                                             << actual;
    }
    return ::testing::AssertionSuccess();
}

} // namespace reference_image
