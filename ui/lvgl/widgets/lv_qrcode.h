// The QR code: a square of the given size showing the module matrix that
// libqrencode makes of the data (byte mode, error correction level M, the
// smallest version that holds it), each module a whole number of pixels,
// centred, the rest in the light colour.
#pragma once

#include "ui/lvgl/lv_obj.h"

#include <cstdint>

typedef struct {
    lv_obj_t obj;
    lv_coord_t size;
    lv_color_t dark_color;
    lv_color_t light_color;
    uint8_t* modules;  // width x width, 1 for a dark module; null before an update
    uint16_t width;
} lv_qrcode_t;

extern const lv_obj_class_t lv_qrcode_class;

lv_obj_t* lv_qrcode_create(lv_obj_t* parent, lv_coord_t size, lv_color_t dark_color, lv_color_t light_color);
// LV_RES_INV when the data cannot be encoded (empty, or too long); the code
// shown before stays.
lv_res_t lv_qrcode_update(lv_obj_t* qrcode, const void* data, uint32_t data_len);
// The module matrix shown, rows of *width bytes (1 dark, 0 light); null
// before a successful update.
const uint8_t* lv_qrcode_get_modules(const lv_obj_t* qrcode, uint16_t* width);
void lv_qrcode_delete(lv_obj_t* qrcode);
