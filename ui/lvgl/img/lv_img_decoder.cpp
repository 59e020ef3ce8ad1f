/*
 * Turns an image source, either a path or a pixel descriptor in memory, into a Cairo surface on
 * which the caller holds a reference. Descriptors are converted at each call, while paths go
 * through a list of decoded pictures kept in order of use. A kept picture is handed out again only
 * while the file's stamp equals the one stored with it; otherwise it is dropped and the file is
 * decoded afresh. The list, its limit and the decode counter are shared by all calls without a
 * lock, so calls must not overlap.
 */
#include "ui/lvgl/img/lv_img_decoder.h"

#include "ui/lvgl/img/lodepng.h"
#include "ui/lvgl/img/lv_fs.h"

#include <cairo.h>
#include <cstdlib>
#include <cstring>
#include <list>
#include <png.h>
#include <string>

namespace {

struct CacheEntry {
    std::string path;
    lv_fs_stamp_t stamp;
    // The cache's own reference, given back in drop(); callers hold separate ones, so a picture
    // still being drawn survives its eviction.
    cairo_surface_t* surface;
};

std::list<CacheEntry> cache;  // most recently used first
size_t cache_limit = 32;
uint32_t decodes = 0;

bool same_stamp(const lv_fs_stamp_t& a, const lv_fs_stamp_t& b)
{
    return a.size == b.size && a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns && a.inode == b.inode;
}

void drop(std::list<CacheEntry>::iterator it)
{
    cairo_surface_destroy(it->surface);
    cache.erase(it);
}

// PNG bytes into a premultiplied ARGB32 surface (Cairo's pixel, 0xAARRGGBB
// in memory order blue, green, red, alpha like the draw buffer).
cairo_surface_t* decode_png(const unsigned char* bytes, size_t size)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes, size))
        return nullptr;
    // Set between the two read steps: libpng then converts whatever the file holds, palette or
    // grey included, to four bytes a pixel in Cairo's little-endian order.
    image.format = PNG_FORMAT_BGRA;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(image.width),
                                                          static_cast<int>(image.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        png_image_free(&image);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (!png_image_finish_read(&image, nullptr, data, stride, nullptr)) {
        png_image_free(&image);
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // libpng delivers straight alpha, Cairo expects colours already multiplied by it. With alpha
    // 128 a colour byte of 200 becomes (200 * 128 + 127) / 255 = 100. Opaque pixels would not
    // change and are skipped.
    for (unsigned y = 0; y < image.height; ++y) {
        unsigned char* p = data + static_cast<size_t>(y) * stride;
        for (unsigned x = 0; x < image.width; ++x, p += 4) {
            const unsigned a = p[3];
            if (a != 255) {
                p[0] = static_cast<unsigned char>((p[0] * a + 127) / 255);
                p[1] = static_cast<unsigned char>((p[1] * a + 127) / 255);
                p[2] = static_cast<unsigned char>((p[2] * a + 127) / 255);
            }
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

cairo_surface_t* decode_file(const char* path)
{
    unsigned char* bytes = nullptr;
    size_t size = 0;
    if (lodepng_load_file(&bytes, &size, path) != 0)
        return nullptr;
    // Counted once the file is loaded, so a file that loads but is no valid PNG counts too, and
    // one that cannot be loaded does not.
    ++decodes;
    cairo_surface_t* surface = decode_png(bytes, size);
    std::free(bytes);
    return surface;
}

cairo_surface_t* from_variable(const lv_img_dsc_t* dsc)
{
    const int w = dsc->header.w;
    const int h = dsc->header.h;
    // The rows are read without further checks, so the data must cover them all: a 100 x 50
    // picture needs 20000 bytes.
    if (dsc->data == nullptr || w == 0 || h == 0 || dsc->data_size < static_cast<uint32_t>(w) * h * 4)
        return nullptr;
    // This surface uses the descriptor's pixels in place, so they must stay valid and unchanged in
    // address for as long as the surface lives. The alpha format below is copied instead, because
    // its colours have to be premultiplied.
    if (dsc->header.cf == LV_IMG_CF_TRUE_COLOR)
        return cairo_image_surface_create_for_data(const_cast<uint8_t*>(dsc->data), CAIRO_FORMAT_RGB24, w, h, w * 4);
    if (dsc->header.cf != LV_IMG_CF_TRUE_COLOR_ALPHA)
        return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = dsc->data + static_cast<size_t>(y) * w * 4;
        unsigned char* out = data + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w * 4; x += 4) {
            const unsigned a = in[x + 3];
            for (int c = 0; c < 3; ++c)
                out[x + c] = static_cast<unsigned char>((in[x + c] * a + 127) / 255);
            out[x + 3] = static_cast<unsigned char>(a);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

} // namespace

lv_img_src_t lv_img_src_get_type(const void* src)
{
    if (src == nullptr)
        return LV_IMG_SRC_UNKNOWN;
    const uint8_t first = *static_cast<const uint8_t*>(src);
    // A printable ASCII byte starts a path. A descriptor starts with its colour format in the low
    // five bits, with three zero bits above, so its first byte stays below 0x20;
    // LV_IMG_CF_TRUE_COLOR_ALPHA gives 5.
    if (first >= 0x20 && first <= 0x7F)
        return LV_IMG_SRC_FILE;
    if (first >= 0x80)
        return LV_IMG_SRC_SYMBOL;
    return LV_IMG_SRC_VARIABLE;
}

cairo_surface_t* lv_img_decoder_open_surface(const void* src)
{
    switch (lv_img_src_get_type(src)) {
    case LV_IMG_SRC_VARIABLE:
        return from_variable(static_cast<const lv_img_dsc_t*>(src));
    case LV_IMG_SRC_FILE:
        break;
    default:
        return nullptr;
    }
    const char* path = static_cast<const char*>(src);
    lv_fs_stamp_t stamp{};
    // Taken before decoding: if the file is rewritten in between, the stored stamp is the older
    // one and the next use decodes again.
    const bool stamped = lv_fs_stamp(path, &stamp) == LV_FS_RES_OK;
    for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->path != path)
            continue;
        if (stamped && same_stamp(it->stamp, stamp)) {
            // Splicing moves the list node without copying it, so the iterator still points at the
            // entry on the next line.
            cache.splice(cache.begin(), cache, it);
            return cairo_surface_reference(it->surface);
        }
        drop(it);  // rewritten, removed, or from a drive without stamps
        break;
    }
    cairo_surface_t* surface = decode_file(path);
    // A failed decode is not remembered, so the next use tries the file again.
    if (surface == nullptr || !stamped || cache_limit == 0)
        return surface;
    // The extra reference is the cache's; the one from decoding goes to the caller. Both share the
    // same pixels, so a caller must not draw into the surface.
    cache.push_front(CacheEntry{path, stamp, cairo_surface_reference(surface)});
    while (cache.size() > cache_limit)
        drop(std::prev(cache.end()));
    return surface;
}

lv_res_t lv_img_decoder_get_info(const void* src, lv_img_header_t* header)
{
    *header = lv_img_header_t{};
    if (lv_img_src_get_type(src) == LV_IMG_SRC_VARIABLE) {
        *header = static_cast<const lv_img_dsc_t*>(src)->header;
        return LV_RES_OK;
    }
    // For a path this decodes the whole picture, and the cache usually keeps it for the drawing
    // that follows. Only this call's reference is released below.
    cairo_surface_t* surface = lv_img_decoder_open_surface(src);
    if (surface == nullptr)
        return LV_RES_INV;
    header->cf = LV_IMG_CF_TRUE_COLOR_ALPHA;
    header->w = static_cast<uint32_t>(cairo_image_surface_get_width(surface)) & 0x7FF;
    header->h = static_cast<uint32_t>(cairo_image_surface_get_height(surface)) & 0x7FF;
    cairo_surface_destroy(surface);
    return LV_RES_OK;
}

void lv_img_cache_set_size(uint16_t new_entry_cnt)
{
    cache_limit = new_entry_cnt;
    while (cache.size() > cache_limit)
        drop(std::prev(cache.end()));
}

void lv_img_cache_invalidate_src(const void* src)
{
    if (src == nullptr) {
        while (!cache.empty())
            drop(cache.begin());
        return;
    }
    if (lv_img_src_get_type(src) != LV_IMG_SRC_FILE)
        return;
    // A path has at most one entry, since opening drops the old one before adding another, so the
    // search ends at the first match.
    for (auto it = cache.begin(); it != cache.end(); ++it)
        if (it->path == static_cast<const char*>(src)) {
            drop(it);
            return;
        }
}

uint32_t lv_img_cache_decode_count()
{
    return decodes;
}
