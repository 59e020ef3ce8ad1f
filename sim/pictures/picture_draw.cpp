#include "sim/pictures/picture_table.h"

#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace sim_pictures {

namespace {

constexpr double kPi = 3.14159265358979323846;

void set_rgb(cairo_t* cr, uint32_t rgb, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    if (r > w / 2)
        r = w / 2;
    if (r > h / 2)
        r = h / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
    cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
    cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

// The label centred, as large as fits in the given box.
void centred_text(cairo_t* cr, const char* text, double cx, double cy, double max_w, double max_h, uint32_t rgb)
{
    if (text == nullptr || text[0] == 0)
        return;
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    double size = max_h;
    cairo_text_extents_t ext;
    for (;;) {
        cairo_set_font_size(cr, size);
        cairo_text_extents(cr, text, &ext);
        if ((ext.width <= max_w && ext.height <= max_h) || size <= 4)
            break;
        size *= 0.9;
    }
    set_rgb(cr, rgb);
    cairo_move_to(cr, cx - ext.width / 2 - ext.x_bearing, cy - ext.height / 2 - ext.y_bearing);
    cairo_show_text(cr, text);
}

void draw(cairo_t* cr, const PictureSpec& spec)
{
    const double w = spec.width, h = spec.height;
    const double r = std::fmin(w, h) * 0.2;
    const double inset = std::fmin(w, h) >= 10 ? 1 : 0;
    const double text_h = std::fmin(h * 0.55, 40.0);
    switch (spec.look) {
    case Look::RELEASED:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
        set_rgb(cr, 0x438DFF);
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0xFFFFFF);
        break;
    case Look::PRESSED:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
        set_rgb(cr, 0x185FCE);
        cairo_fill_preserve(cr);
        set_rgb(cr, 0xFFFFFF);
        cairo_set_line_width(cr, std::fmax(1.0, std::fmin(w, h) / 16));
        cairo_stroke(cr);
        centred_text(cr, spec.label, w / 2 + 1, h / 2 + 1, w * 0.7, text_h * 0.9, 0xFFFF80);
        break;
    case Look::DISABLED:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
        set_rgb(cr, 0x4D4D4D);
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0x999999);
        set_rgb(cr, 0x999999);
        cairo_set_line_width(cr, std::fmax(1.0, std::fmin(w, h) / 16));
        cairo_move_to(cr, 0, h);
        cairo_line_to(cr, w, 0);
        cairo_stroke(cr);
        break;
    case Look::ACTIVE:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
        set_rgb(cr, 0x438DFF, 0.35);
        cairo_fill(cr);
        set_rgb(cr, 0x438DFF);
        cairo_rectangle(cr, 0, h - std::fmax(1.0, h / 12), w, std::fmax(1.0, h / 12));
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0x438DFF);
        break;
    case Look::INACTIVE:
        rounded_rect(cr, inset + 0.5, inset + 0.5, w - 2 * inset - 1, h - 2 * inset - 1, r);
        set_rgb(cr, 0x808080);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0x808080);
        break;
    case Look::ON:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r * 2);
        set_rgb(cr, 0x1ED690);
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0xFFFFFF);
        break;
    case Look::OFF:
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r * 2);
        set_rgb(cr, std::strcmp(spec.label, "x") == 0 ? 0xCB0003 : 0x666666);
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, text_h, 0xFFFFFF);
        break;
    case Look::ICON:
        if (std::strcmp(spec.name, "wait_img.png") == 0) {
            // A ring with a gap and a head, so that its turning shows.
            set_rgb(cr, 0x438DFF);
            cairo_set_line_width(cr, w / 8);
            cairo_arc(cr, w / 2, h / 2, w / 2 - w / 8, 0, 1.6 * kPi);
            cairo_stroke(cr);
            set_rgb(cr, 0xFFFFFF);
            cairo_arc(cr, w / 2 + (w / 2 - w / 8), h / 2, w / 10, 0, 2 * kPi);
            cairo_fill(cr);
            break;
        }
        rounded_rect(cr, inset, inset, w - 2 * inset, h - 2 * inset, r);
        set_rgb(cr, 0x2A2F3A);
        cairo_fill(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.85, text_h, 0xCCE0FF);
        break;
    case Look::PICTURE:
        rounded_rect(cr, 1, 1, w - 2, h - 2, std::fmin(8.0, r));
        set_rgb(cr, 0x2A2F3A);
        cairo_fill_preserve(cr);
        set_rgb(cr, 0x438DFF);
        cairo_set_line_width(cr, 2);
        cairo_stroke(cr);
        centred_text(cr, spec.label, w / 2, h / 2, w * 0.8, std::fmin(h * 0.3, 24.0), 0xFFFFFF);
        break;
    case Look::BOOT:
        set_rgb(cr, 0x000000);
        cairo_paint(cr);
        centred_text(cr, "loading", w / 2, h / 2 - 30, w * 0.6, 24, 0x438DFF);
        centred_text(cr, spec.label, w / 2, h / 2 + 20, w * 0.4, 40, 0xFFFFFF);
        break;
    }
}

} // namespace

bool write_picture(const PictureSpec& spec, const std::string& host_path)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width, spec.height);
    cairo_t* cr = cairo_create(surface);
    draw(cr, spec);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, host_path.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "cannot write the picture %s: %s\n", host_path.c_str(), cairo_status_to_string(status));
        return false;
    }
    return true;
}

} // namespace sim_pictures
