/*
 * Turns a PNG file into RGBA pixels in two separate steps: one reads the whole file into a byte
 * vector, the other decodes such a vector with libpng's simplified API.
 */
#include "ui/ui_png.h"

#include "platform/device_path.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <png.h>

bool ui_png_load_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::string file = path;
    // Searching from position 0 tests the prefix only: "S:/a.png" becomes "/a.png", other paths
    // pass unchanged.
    if (file.rfind("S:", 0) == 0)
        file = file.substr(2);
    const std::string host_path = device_resolved_path(file);
    if (host_path.empty())
        return false;
    std::ifstream in(host_path, std::ios::binary);
    if (!in)
        return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool ui_png_decode32(const std::vector<uint8_t>& bytes, std::vector<uint8_t>* pixels, unsigned* width,
                     unsigned* height)
{
    if (bytes.empty())
        return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    // Four bytes a pixel: 480 x 272 needs 522240. If decoding then fails, the vector stays resized
    // but width and height are untouched.
    pixels->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}
