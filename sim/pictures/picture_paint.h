// Painting helpers the picture drawing and the built shapes share: the set's
// colours, rounded boxes, icon-font symbols and text fitted into a box.
#pragma once

#include "sim/pictures/picture_table.h"

#include <cairo.h>

#include <cstdint>

namespace sim_pictures {

// The set's colours (the interface's own: its blue, pressed blue, green,
// greys and red).
namespace colour {
constexpr uint32_t BLUE = 0x438DFF;
constexpr uint32_t DARK_BLUE = 0x185FCE;
constexpr uint32_t GREEN = 0x1ED690;
constexpr uint32_t RED = 0xD93A3A;
constexpr uint32_t WHITE = 0xFFFFFF;
constexpr uint32_t GREY = 0x808080;
constexpr uint32_t DARK_GREY = 0x3A3A3A;
constexpr uint32_t MID_GREY = 0x5C5C5C;
constexpr uint32_t SOFT = 0x8DA0BE;  // an illustration's body
constexpr uint32_t DIM = 0x566179;   // an empty page's large symbol
} // namespace colour

// What a look paints.
struct Paint {
    bool has_plate;   // a button's plate behind the symbol
    bool tinted;      // the plate a light tint of its colour, edged with it
    uint32_t plate;   // the plate; a switch's track; an illustration's dim parts
    uint32_t symbol;  // the symbol
    uint32_t accent;  // a built shape's second colour: a print head, a knob
};
Paint paint_of(Look look);

void set_rgb(cairo_t* cr, uint32_t rgb, double alpha = 1.0);
void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r);
// An icon-font symbol whose em square (the font's 24-unit design grid) is
// `em` pixels wide, centred on (cx, cy).
void draw_glyph(cairo_t* cr, char32_t code_point, double cx, double cy, double em, uint32_t rgb);
// One line of text in the interface's font, centred on (cx, cy), as large
// as fits in max_w x max_h.
void draw_text_line(cairo_t* cr, const char* text, double cx, double cy, double max_w, double max_h, uint32_t rgb);

// Built shapes, drawn into the box (x, y, w, h) in the look's colours.
void draw_built(cairo_t* cr, const Symbol& symbol, Look look, double x, double y, double w, double h);

} // namespace sim_pictures
