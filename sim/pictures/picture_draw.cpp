/*
 * Renders one picture from its specification into a PNG file. write_picture first checks that the
 * needed fonts are open, then draw takes the colours of the look from paint_of, lays down the
 * plate if there is one, and puts the symbol into the square that symbol_square works out. Glyphs
 * and text are drawn here, other shapes by draw_built. The glyph and text helpers save and restore
 * the Cairo state, so their font and colour do not leak into later steps.
 */
#include "sim/pictures/icon_font.h"
#include "sim/pictures/picture_paint.h"
#include "sim/pictures/picture_table.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>

namespace sim_pictures {

Paint paint_of(Look look)
{
    using namespace colour;
    switch (look) {
    case Look::RELEASED: return {true, false, BLUE, WHITE, WHITE};
    case Look::PRESSED: return {true, false, DARK_BLUE, 0xD6E4FF, 0xD6E4FF};
    case Look::DISABLED: return {true, false, DARK_GREY, 0x7A7A7A, 0x7A7A7A};
    case Look::ALERT: return {true, false, RED, WHITE, WHITE};
    case Look::SELECTED: return {true, true, BLUE, BLUE, BLUE};
    case Look::OFF: return {false, false, MID_GREY, 0x9A9A9A, 0xD0D0D0};
    case Look::ON: return {false, false, GREEN, GREEN, WHITE};
    case Look::FAILED: return {false, false, RED, RED, WHITE};
    case Look::ACTIVE:
    case Look::TAB_ACTIVE: return {false, false, BLUE, BLUE, BLUE};
    case Look::INACTIVE:
    case Look::TAB_INACTIVE: return {false, false, GREY, GREY, GREY};
    case Look::ICON:
    case Look::CAPTIONED: return {false, false, WHITE, WHITE, WHITE};
    case Look::PICTURE: return {false, false, DIM, SOFT, BLUE};
    case Look::BOOT: return {false, false, 0x000000, BLUE, 0x1E6E5A};
    }
    // Reached only by a value that matches no case above: white, without a plate.
    return {false, false, WHITE, WHITE, WHITE};
}

void set_rgb(cairo_t* cr, uint32_t rgb, double alpha)
{
    // Cairo wants each channel from 0 to 1: 0xD6E4FF becomes 214/255, 228/255 and 255/255, about
    // 0.84, 0.89 and 1.
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    constexpr double kPi = 3.14159265358979323846;
    // Held to half the shorter side so that the corners cannot overlap: a bar 3 high gets a radius
    // of 1.5 at most.
    r = std::fmin(r, std::fmin(w, h) / 2);
    // Without a new sub-path, Cairo would join the current point to the first arc. The arcs run
    // clockwise from the top right, and Cairo adds the straight edges between them; the caller
    // fills or strokes the path.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// Centres the em square, not the ink, on (cx, cy), and rounds to whole pixels. With a centre of
// 40, 40 and an em of 30, the left edge is at 25 and the baseline at 25 + 30 = 55.
void draw_glyph(cairo_t* cr, char32_t code_point, double cx, double cy, double em, uint32_t rgb)
{
    // The font's em square sits on the baseline (ascent = em, no descent).
    cairo_glyph_t glyph{icon_glyph_index(code_point), std::round(cx - em / 2), std::round(cy - em / 2) + em};
    cairo_save(cr);
    cairo_set_font_face(cr, icon_font());
    cairo_set_font_size(cr, em);
    set_rgb(cr, rgb);
    cairo_show_glyphs(cr, &glyph, 1);
    cairo_restore(cr);
}

void draw_text_line(cairo_t* cr, const char* text, double cx, double cy, double max_w, double max_h, uint32_t rgb)
{
    cairo_save(cr);
    cairo_set_font_face(cr, text_font());
    // Sized by the line's ink, placed by the font's own ascent and descent,
    // so that lines of one size share their baseline wherever they go.
    double size = max_h;
    cairo_text_extents_t ink;
    // Shrinks by 8% a pass until the ink fits both limits. At 6 or below it stops even if the text
    // is still too wide: 6.4 becomes about 5.9 and is kept. The extents left in ink are those of
    // the final size.
    for (;;) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, text, &ink);
        if ((ink.width <= max_w && ink.height <= max_h) || size <= 6)
            break;
        size *= 0.92;
    }
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    set_rgb(cr, rgb);
    // Taking off x_bearing centres the ink itself: with cx 50, a width of 20 and a bearing of 2,
    // the pen starts at 38 and the ink spans 40 to 60.
    cairo_move_to(cr, std::round(cx - ink.width / 2 - ink.x_bearing),
                  std::round(cy + (font.ascent - font.descent) / 2 - font.descent / 4));
    cairo_show_text(cr, text);
    cairo_restore(cr);
}

namespace {

// A button's plate: inset from the picture's edge, rounded; a tinted one is
// edged with its colour.
void draw_plate(cairo_t* cr, double w, double h, uint32_t rgb, bool tinted)
{
    const double m = std::fmin(w, h);
    // A shorter side of 48 gives an inset of 4 and a radius of about 10.6. Below 10 there is no
    // inset, and the ends of an untinted plate are fully round.
    const double inset = m >= 10 ? std::round(m * 0.08) : 0;
    if (!tinted) {
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, m >= 10 ? m * 0.22 : m / 2);
        set_rgb(cr, rgb);
        cairo_fill(cr);
        return;
    }
    // Moved in by half the 1.5 line width, so the stroke's outer edge falls on the inset line. The
    // fill keeps the path for the stroke that follows.
    rounded_rect(cr, inset + 0.75, inset + 0.75, w - 2 * inset - 1.5, h - 2 * inset - 1.5, m * 0.22);
    set_rgb(cr, rgb, 0.22);
    cairo_fill_preserve(cr);
    set_rgb(cr, rgb);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
}

bool is_tab(Look look) { return look == Look::TAB_ACTIVE || look == Look::TAB_INACTIVE; }

// The square the symbol fills: within the plate, above a tab's caption, or
// the whole picture.
void symbol_square(const PictureSpec& spec, const Paint& paint, double* cx, double* cy, double* em)
{
    const double w = spec.width, h = spec.height, m = std::fmin(w, h);
    *cx = w / 2;
    *cy = h / 2;
    // A tab 56 high gets an em of 28 centred at 18, so the symbol spans 4 to 32 and the rest is
    // left to the caption.
    if (is_tab(spec.look)) {
        *em = std::round(h * 0.5);
        *cy = std::round(h * 0.32);
    } else if (spec.look == Look::CAPTIONED) {
        *em = std::round(m * 0.62);
        *cy = *em / 2 + 1;
    } else if (paint.has_plate) {
        *em = std::round(m * 0.62);
    } else if (spec.look == Look::PICTURE) {
        *em = std::round(m * 0.8);
    } else {
        *em = m;
    }
    // A size given in the specification replaces the computed em, for glyphs only; the centre
    // stays as chosen above.
    if (spec.symbol.shape == Shape::GLYPH && spec.symbol.size > 0)
        *em = spec.symbol.size;
}

void draw(cairo_t* cr, const PictureSpec& spec)
{
    const Paint paint = paint_of(spec.look);
    const Symbol& symbol = spec.symbol;
    const double w = spec.width, h = spec.height;
    // A PLATE shape is the plate alone, drawn whether or not the look has one; returning here
    // keeps it from being drawn twice.
    if (symbol.shape == Shape::PLATE) {
        draw_plate(cr, w, h, paint.plate, paint.tinted);
        return;
    }
    if (paint.has_plate)
        draw_plate(cr, w, h, paint.plate, paint.tinted);
    double cx = 0, cy = 0, em = 0;
    symbol_square(spec, paint, &cx, &cy, &em);
    // A glyph in the PICTURE look is inked with the plate colour; text and axis pictures keep the
    // symbol colour.
    const uint32_t ink = spec.look == Look::PICTURE && symbol.shape == Shape::GLYPH ? paint.plate : paint.symbol;
    switch (symbol.shape) {
    case Shape::GLYPH:
        draw_glyph(cr, symbol.glyph, cx, cy, em, ink);
        break;
    case Shape::TEXT:
        draw_text_line(cr, symbol.text, cx, cy, w * 0.8, paint.has_plate ? std::round(h * 0.45) : h * 0.8, ink);
        break;
    case Shape::AXIS: {
        // The axis letter, then its arrow: "X ->", "Z ^".
        const double m = std::fmin(w, h);
        draw_text_line(cr, symbol.text, w * 0.34, cy, m * 0.4, std::round(m * 0.4), ink);
        draw_glyph(cr, symbol.glyph, w * 0.64, cy, std::round(m * 0.5), ink);
        break;
    }
    default:
        // Built shapes are confined to the symbol square where a plate or caption needs room;
        // otherwise they get the whole picture, which need not be square.
        if (is_tab(spec.look) || spec.look == Look::CAPTIONED || paint.has_plate)
            draw_built(cr, symbol, spec.look, cx - em / 2, cy - em / 2, em, em);
        else
            draw_built(cr, symbol, spec.look, 0, 0, w, h);
        break;
    }
    // The active tab's marker is drawn last, over the bottom 3 pixels: on a width of 100 it runs
    // from 25 to 75.
    if (spec.look == Look::TAB_ACTIVE) {
        rounded_rect(cr, w * 0.25, h - 3, w * 0.5, 3, 1.5);
        set_rgb(cr, colour::BLUE);
        cairo_fill(cr);
    }
}

// The icon font is required even for shapes that only write text; the text font is checked only
// for the three shapes that write characters.
bool fonts_for(const Symbol& symbol)
{
    if (symbol.shape == Shape::BOOT_FRAME || symbol.shape == Shape::PLATE)
        return true;
    if (icon_font() == nullptr)
        return false;
    const bool writes =
        symbol.shape == Shape::TEXT || symbol.shape == Shape::AXIS || symbol.shape == Shape::HINT_BUBBLE;
    return !writes || text_font() != nullptr;
}

} // namespace

bool write_picture(const PictureSpec& spec, const std::string& host_path)
{
    if (!fonts_for(spec.symbol)) {
        std::fprintf(stderr, "cannot draw the picture %s: a font is missing\n", spec.name);
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width, spec.height);
    cairo_t* cr = cairo_create(surface);
    draw(cr, spec);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // A surface that could not be created is reported here too: Cairo carries the error through
    // the drawing calls and returns it from the write.
    const cairo_status_t status = cairo_surface_write_to_png(surface, host_path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write the picture %s: %s\n", host_path.c_str(), cairo_status_to_string(status));
        return false;
    }
    return true;
}

} // namespace sim_pictures
