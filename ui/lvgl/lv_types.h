// The plain value types every part of the UI library shares: coordinates,
// points, areas, colours and opacities, laid out as LVGL 8.3 documents them
// for a 32-bit colour depth. The object tree and the drawing code both build
// on these, so they live apart from either.
#pragma once

#include <cstdint>

typedef int16_t lv_coord_t;

typedef struct {
    lv_coord_t x;
    lv_coord_t y;
} lv_point_t;

// Inclusive on both ends: a 10-pixel wide area starting at 0 has x2 == 9.
typedef struct {
    lv_coord_t x1;
    lv_coord_t y1;
    lv_coord_t x2;
    lv_coord_t y2;
} lv_area_t;

// 32-bit colour as it sits in the draw buffer: 0xAARRGGBB in memory order
// blue, green, red, alpha on a little-endian machine.
typedef union {
    struct {
        uint8_t blue;
        uint8_t green;
        uint8_t red;
        uint8_t alpha;
    } ch;
    uint32_t full;
} lv_color_t;

typedef uint8_t lv_opa_t;

enum {
    LV_OPA_TRANSP = 0,
    LV_OPA_0 = 0,
    LV_OPA_10 = 25,
    LV_OPA_20 = 51,
    LV_OPA_30 = 76,
    LV_OPA_40 = 102,
    LV_OPA_50 = 127,
    LV_OPA_60 = 153,
    LV_OPA_70 = 178,
    LV_OPA_80 = 204,
    LV_OPA_90 = 229,
    LV_OPA_100 = 255,
    LV_OPA_COVER = 255,
};

static inline lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
    lv_color_t c;
    c.ch.red = r;
    c.ch.green = g;
    c.ch.blue = b;
    c.ch.alpha = 0xFF;
    return c;
}

static inline lv_color_t lv_color_hex(uint32_t rgb) {
    return lv_color_make(static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                         static_cast<uint8_t>(rgb));
}

static inline lv_color_t lv_color_white() { return lv_color_make(0xFF, 0xFF, 0xFF); }
static inline lv_color_t lv_color_black() { return lv_color_make(0x00, 0x00, 0x00); }

static inline lv_coord_t lv_area_get_width(const lv_area_t* a) {
    return static_cast<lv_coord_t>(a->x2 - a->x1 + 1);
}
static inline lv_coord_t lv_area_get_height(const lv_area_t* a) {
    return static_cast<lv_coord_t>(a->y2 - a->y1 + 1);
}

// The result of a call that may fail, numbered as LVGL 8.3 numbers it.
typedef uint8_t lv_res_t;
enum {
    LV_RES_INV = 0,  // e.g. the object was deleted while the call ran
    LV_RES_OK = 1,
};
