// The image, its headless half: the source (a file path such as
// "S:/app/resources/images/wait_img.png", a symbol text, or an image
// descriptor), the angle in tenths of a degree, the zoom (256 = 1:1), the
// pivot and the offset. Its size follows the source through the header
// reader the image half installs; without one its own content is empty.
#pragma once

#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/lvgl/lv_obj.h"

#include <cstdint>

typedef struct {
    lv_obj_t obj;
    const void* src;  // a copy of the text for a file or a symbol
    lv_point_t offset;
    lv_coord_t w;
    lv_coord_t h;
    uint16_t angle;
    lv_point_t pivot;
    uint16_t zoom;
    uint8_t src_type : 2;
    uint8_t antialias : 1;
} lv_img_t;

extern const lv_obj_class_t lv_img_class;

lv_obj_t* lv_img_create(lv_obj_t* parent);
// Texts starting with a printable character are file paths; those starting
// with a byte of 0x80 or more are symbols; anything else is a descriptor.
lv_img_src_t lv_img_src_get_type(const void* src);
void lv_img_set_src(lv_obj_t* obj, const void* src);
const void* lv_img_get_src(lv_obj_t* obj);
// Tenths of a degree, kept within 0 to 3599 (3600 turns to 0).
void lv_img_set_angle(lv_obj_t* obj, int16_t angle);
uint16_t lv_img_get_angle(lv_obj_t* obj);
void lv_img_set_zoom(lv_obj_t* obj, uint16_t zoom);
uint16_t lv_img_get_zoom(lv_obj_t* obj);
void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y);
void lv_img_get_pivot(lv_obj_t* obj, lv_point_t* pivot);
void lv_img_set_offset_x(lv_obj_t* obj, lv_coord_t x);
void lv_img_set_offset_y(lv_obj_t* obj, lv_coord_t y);
void lv_img_set_antialias(lv_obj_t* obj, bool antialias);

// Reads an image's size from its source, for the image's content size:
// true with the size, false when the source cannot be read. The picture's
// header (through the decoder) unless another reader is installed.
typedef bool (*lv_img_size_cb_t)(const void* src, lv_coord_t* w, lv_coord_t* h);
void lv_img_set_size_cb(lv_img_size_cb_t size_cb);
