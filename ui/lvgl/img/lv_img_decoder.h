// Pictures for drawing: the sources LVGL 8.3 knows (a path on a drive, or
// an lv_img_dsc_t of pixels in memory), PNG files decoded through libpng,
// and a cache of decoded pictures. The cache checks a file's stamp at every
// use, so a file rewritten at the same path (the preview thumbnail is
// rewritten for every file) is decoded again and never shown stale.
#pragma once

#include "ui/lvgl/lv_types.h"

#include <cstdint>

typedef struct _cairo_surface cairo_surface_t;

typedef uint8_t lv_img_cf_t;
enum {
    LV_IMG_CF_UNKNOWN = 0,
    LV_IMG_CF_RAW = 1,
    LV_IMG_CF_RAW_ALPHA = 2,
    LV_IMG_CF_RAW_CHROMA_KEYED = 3,
    LV_IMG_CF_TRUE_COLOR = 4,
    LV_IMG_CF_TRUE_COLOR_ALPHA = 5,
    LV_IMG_CF_TRUE_COLOR_CHROMA_KEYED = 6,
};

typedef struct {
    uint32_t cf : 5;
    uint32_t always_zero : 3;
    uint32_t reserved : 2;
    uint32_t w : 11;
    uint32_t h : 11;
} lv_img_header_t;

// Pixels in memory: for LV_IMG_CF_TRUE_COLOR and _ALPHA four bytes a pixel
// in the draw buffer's order (blue, green, red, alpha), rows w pixels long;
// TRUE_COLOR ignores the alpha byte.
typedef struct {
    lv_img_header_t header;
    uint32_t data_size;
    const uint8_t* data;
} lv_img_dsc_t;

typedef uint8_t lv_img_src_t;
enum {
    LV_IMG_SRC_VARIABLE,
    LV_IMG_SRC_FILE,
    LV_IMG_SRC_SYMBOL,
    LV_IMG_SRC_UNKNOWN,
};

lv_img_src_t lv_img_src_get_type(const void* src);

// The size and colour format of a picture; LV_RES_INV when it cannot be read.
lv_res_t lv_img_decoder_get_info(const void* src, lv_img_header_t* header);

// The decoded picture as a Cairo surface of premultiplied 32-bit pixels, or
// null when it cannot be read; the caller releases it with
// cairo_surface_destroy. File pictures come from the cache.
cairo_surface_t* lv_img_decoder_open_surface(const void* src);

// How many decoded file pictures the cache keeps (the least recently used
// goes first); 0 keeps none.
void lv_img_cache_set_size(uint16_t new_entry_cnt);
// Forgets one source's picture, or every picture for null.
void lv_img_cache_invalidate_src(const void* src);
// How many times a file was decoded since the start: for tests that tell a
// cached picture from a decoded one.
uint32_t lv_img_cache_decode_count();
