// The small building blocks the pages share: a plain box, a label in one of
// the interface's fonts, a picture, and the showing and clickable switches.
// A page's file pulls in the ones it uses with using-declarations.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>

namespace ui_kit {

// What a page shows in place of a value it does not have (no address, no
// registration) or that means nothing (a faulty sensor's reading).
constexpr const char* NO_VALUE = "--";

// A box of the size and colour, without pads, border, rounding or scrolling.
lv_obj_t* box(lv_obj_t* parent, lv_coord_t width, lv_coord_t height, uint32_t colour);
// A label of the text in the colour and the interface's font of that pixel size.
lv_obj_t* label(lv_obj_t* parent, const char* text, uint32_t colour = 0xFFFFFFFF, int size = 16);
lv_obj_t* image(lv_obj_t* parent, const char* src);
void show(lv_obj_t* obj, bool shown);
// A label standing at x: wrapped on as many lines as its text needs, as
// wide as the screen leaves it (10 pixels from the right edge).
void wrap_to_screen(lv_obj_t* label, lv_coord_t x);
void clickable(lv_obj_t* obj, bool on);
// A row of choices, each with its highlight: shows the highlight of the
// clicked button only and gives its index (-1 for none of them, which
// leaves the highlights as they are).
int choose(lv_obj_t* clicked, lv_obj_t* const* buttons, lv_obj_t* const* highlights, int count);

} // namespace ui_kit
