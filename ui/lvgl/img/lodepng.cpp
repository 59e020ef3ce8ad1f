/*
 * Loads a file through the lv_fs drives into a malloc buffer and decodes PNG bytes to RGBA with
 * libpng's simplified API. The two are separate steps joined by the caller, and both set their
 * outputs to null and 0 first, so a failure leaves nothing to free.
 */
#include "ui/lvgl/img/lodepng.h"

#include "ui/lvgl/img/lv_fs.h"

#include <cstdlib>
#include <cstring>
#include <png.h>

unsigned lodepng_load_file(unsigned char** out, size_t* outsize, const char* filename)
{
    *out = nullptr;
    *outsize = 0;
    lv_fs_file_t file;
    if (lv_fs_open(&file, filename, LV_FS_MODE_RD) != LV_FS_RES_OK)
        return 78;
    uint32_t size = 0;
    bool ok = lv_fs_seek(&file, 0, LV_FS_SEEK_END) == LV_FS_RES_OK && lv_fs_tell(&file, &size) == LV_FS_RES_OK &&
              lv_fs_seek(&file, 0, LV_FS_SEEK_SET) == LV_FS_RES_OK;
    // At least one byte, so that null means failure; an empty file succeeds with a buffer and size
    // 0.
    unsigned char* bytes = ok ? static_cast<unsigned char*>(std::malloc(size > 0 ? size : 1)) : nullptr;
    uint32_t read = 0;
    ok = bytes != nullptr && lv_fs_read(&file, bytes, size, &read) == LV_FS_RES_OK && read == size;
    lv_fs_close(&file);
    if (!ok) {
        std::free(bytes);
        return 78;
    }
    *out = bytes;
    *outsize = size;
    return 0;
}

unsigned lodepng_decode32(unsigned char** out, unsigned* w, unsigned* h, const unsigned char* in, size_t insize)
{
    *out = nullptr;
    *w = 0;
    *h = 0;
    if (in == nullptr || insize == 0)
        return 1;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, in, insize))
        return 1;
    image.format = PNG_FORMAT_RGBA;
    // The size depends on the format chosen above: 2 x 3 pixels take 24 bytes.
    unsigned char* pixels = static_cast<unsigned char*>(std::malloc(PNG_IMAGE_SIZE(image)));
    if (pixels == nullptr) {
        png_image_free(&image);
        return 83;
    }
    // A row stride of 0 means rows packed without padding.
    if (!png_image_finish_read(&image, nullptr, pixels, 0, nullptr)) {
        png_image_free(&image);
        std::free(pixels);
        return 1;
    }
    *out = pixels;
    *w = image.width;
    *h = image.height;
    return 0;
}
