// The built shapes: what the icon font has no symbol of, drawn with Cairo on
// the font's own 24-unit grid where they stand beside its symbols, so that
// they share its proportions and stroke weights.
#include "sim/pictures/icon_font.h"
#include "sim/pictures/picture_paint.h"

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

namespace sim_pictures {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Draws on the 24-unit grid, the grid's square `em` pixels wide centred on
// (cx, cy); restored by the destructor.
class Grid {
public:
    Grid(cairo_t* cr, double cx, double cy, double em) : cr_(cr)
    {
        cairo_save(cr_);
        cairo_translate(cr_, cx - em / 2, cy - em / 2);
        cairo_scale(cr_, em / 24, em / 24);
    }
    ~Grid() { cairo_restore(cr_); }
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

private:
    cairo_t* cr_;
};

void fill_rect(cairo_t* cr, double x, double y, double w, double h, double r, uint32_t rgb)
{
    rounded_rect(cr, x, y, w, h, r);
    set_rgb(cr, rgb);
    cairo_fill(cr);
}

void fill_polygon(cairo_t* cr, std::initializer_list<double> xy, uint32_t rgb)
{
    const double* p = xy.begin();
    cairo_move_to(cr, p[0], p[1]);
    for (size_t i = 2; i + 1 < xy.size(); i += 2)
        cairo_line_to(cr, p[i], p[i + 1]);
    cairo_close_path(cr);
    set_rgb(cr, rgb);
    cairo_fill(cr);
}

void stroke_line(cairo_t* cr, double x1, double y1, double x2, double y2, double width, uint32_t rgb)
{
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_rgb(cr, rgb);
    cairo_stroke(cr);
}

// Clears a disc to transparent, to part a shape from what lies inside it.
void clear_disc(cairo_t* cr, double cx, double cy, double r)
{
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
}

// The hot end: the filament tube, the heater block, the nozzle and its tip.
void nozzle(cairo_t* cr, uint32_t rgb)
{
    fill_rect(cr, 10.5, 2.5, 3, 4.5, 0.4, rgb);
    fill_rect(cr, 5, 7, 14, 7, 1.5, rgb);
    fill_polygon(cr, {8, 14.8, 16, 14.8, 13.4, 19, 10.6, 19}, rgb);
    fill_rect(cr, 11, 18.5, 2, 3, 0.3, rgb);
}

// The bed and three waves of heat rising from it.
void heated_bed(cairo_t* cr, uint32_t rgb)
{
    fill_rect(cr, 2, 17.5, 20, 3.5, 1, rgb);
    for (double x : {6.5, 12.0, 17.5}) {
        cairo_move_to(cr, x, 14.5);
        cairo_curve_to(cr, x - 2.2, 12.5, x + 2.2, 10.5, x, 8.5);
        cairo_curve_to(cr, x - 2.2, 6.5, x + 2.2, 4.5, x, 2.5);
    }
    cairo_set_line_width(cr, 1.9);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_rgb(cr, rgb);
    cairo_stroke(cr);
}

// Four swept blades round a hub, in a ring.
void fan(cairo_t* cr, uint32_t rgb)
{
    set_rgb(cr, rgb);
    cairo_arc(cr, 12, 12, 10.2, 0, 2 * kPi);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    for (int i = 0; i < 4; ++i) {
        cairo_save(cr);
        cairo_translate(cr, 12, 12);
        cairo_rotate(cr, i * kPi / 2);
        cairo_translate(cr, 1.6, -4.4);
        cairo_rotate(cr, 0.55);
        cairo_scale(cr, 2.4, 4.3);
        cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
        cairo_restore(cr);
        cairo_fill(cr);
    }
    clear_disc(cr, 12, 12, 3.1);
    set_rgb(cr, rgb);
    cairo_arc(cr, 12, 12, 2.1, 0, 2 * kPi);
    cairo_fill(cr);
}

// A filament spool from the front: the wound filament round its hub, and
// the strand running off it.
void spool(cairo_t* cr, uint32_t rgb)
{
    set_rgb(cr, rgb);
    cairo_arc(cr, 11, 12, 9.6, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_set_line_width(cr, 0.7);
    for (double r : {6.2, 8.0}) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, 11, 12, r, 0, 2 * kPi);
    }
    cairo_stroke(cr);
    cairo_arc(cr, 11, 12, 4.3, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
    set_rgb(cr, rgb);
    cairo_arc(cr, 11, 12, 2.6, 0, 2 * kPi);
    cairo_fill(cr);
    clear_disc(cr, 11, 12, 1.1);
    stroke_line(cr, 20.6, 12, 20.6, 22.5, 1.6, rgb);
}

// Filament pushed into (down) or pulled out of (up) a smaller nozzle.
void filament_move(cairo_t* cr, bool down, uint32_t rgb, uint32_t arrow)
{
    cairo_save(cr);
    cairo_translate(cr, 12, 24);
    cairo_scale(cr, 0.7, 0.7);
    cairo_translate(cr, -12, -21.5);
    nozzle(cr, rgb);
    cairo_restore(cr);
    if (down) {
        stroke_line(cr, 12, 0.8, 12, 6, 2, arrow);
        fill_polygon(cr, {8.2, 5, 15.8, 5, 12, 9.2}, arrow);
    } else {
        stroke_line(cr, 12, 4.5, 12, 9.2, 2, arrow);
        fill_polygon(cr, {8.2, 4.6, 15.8, 4.6, 12, 0.4}, arrow);
    }
}

// A 3D printer: frame, gantry and bed in the body colour, the print head
// and the part on the bed in the accent.
void printer(cairo_t* cr, uint32_t body, uint32_t accent)
{
    fill_rect(cr, 3, 2, 2.2, 19, 0.6, body);
    fill_rect(cr, 18.8, 2, 2.2, 19, 0.6, body);
    fill_rect(cr, 3, 2, 18, 2.2, 0.6, body);
    fill_rect(cr, 2, 20, 20, 2.5, 0.8, body);
    fill_rect(cr, 5.2, 8, 13.6, 1.6, 0, body);
    fill_rect(cr, 6, 17, 12, 1.5, 0.3, body);
    fill_rect(cr, 9.4, 5.8, 5.2, 5.6, 0.8, accent);
    fill_polygon(cr, {10.6, 11.2, 13.4, 11.2, 12, 13.1}, accent);
    fill_rect(cr, 9.6, 14, 4.8, 3, 0.3, accent);
}

// A U-disk above its port, with the way it goes in.
void usb_insert(cairo_t* cr, uint32_t body, uint32_t accent)
{
    fill_rect(cr, 7.5, 0.5, 9, 9.5, 1.6, body);
    rounded_rect(cr, 9.1, 10, 5.8, 4.2, 0.4);
    cairo_set_line_width(cr, 0.9);
    set_rgb(cr, body);
    cairo_stroke(cr);
    fill_rect(cr, 10.3, 11.3, 1.3, 1.3, 0, body);
    fill_rect(cr, 12.4, 11.3, 1.3, 1.3, 0, body);
    stroke_line(cr, 12, 15.6, 12, 18.2, 1.6, accent);
    fill_polygon(cr, {9.6, 17.4, 14.4, 17.4, 12, 20.2}, accent);
    fill_rect(cr, 3, 21, 18, 2.6, 0.8, body);
    fill_rect(cr, 8.6, 21.6, 6.8, 1.2, 0.3, accent);
}

// Waves on both sides of the printer: it is shaken.
void shaking_printer(cairo_t* cr, double x, double y, double w, double h, const Paint& paint, bool one_axis_done)
{
    const double em = std::round(h * 0.9), cx = x + w / 2, cy = y + h / 2;
    {
        Grid grid(cr, cx, cy, em);
        printer(cr, paint.symbol, paint.accent);
    }
    cairo_set_line_width(cr, em * 0.03);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int i = 0; i < 3; ++i) {
        const double r = em * (0.58 + 0.1 * i);
        set_rgb(cr, paint.accent, 1.0 - 0.28 * i);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, -0.35, 0.35);
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy, r, kPi - 0.35, kPi + 0.35);
        cairo_stroke(cr);
    }
    if (one_axis_done) {
        const double bx = cx + em * 0.5, by = cy - em * 0.38, size = em * 0.3;
        clear_disc(cr, bx, by, size * 0.46);
        draw_glyph(cr, icon::PASSED, bx, by, size, colour::GREEN);
    }
}

// The plate under a model's thumbnail, seen from the front and above; kept
// to the picture's lower part, as the thumbnail's frame may cover the rest.
void build_plate(cairo_t* cr, double x, double y, double w, double h, const Paint& paint)
{
    const double top = y + h * 0.42, front = y + h * 0.8, bottom = y + h * 0.94;
    const double l_top = x + w * 0.14, r_top = x + w * 0.86, l = x + w * 0.03, r = x + w * 0.97;
    cairo_move_to(cr, l_top, top);
    cairo_line_to(cr, r_top, top);
    cairo_line_to(cr, r, front);
    cairo_line_to(cr, l, front);
    cairo_close_path(cr);
    set_rgb(cr, paint.plate, 0.7);
    cairo_fill(cr);
    // A grid on the surface, converging to the back.
    cairo_set_line_width(cr, 1);
    set_rgb(cr, paint.symbol, 0.35);
    for (int i = 1; i < 8; ++i) {
        const double t = i / 8.0;
        cairo_move_to(cr, l_top + (r_top - l_top) * t, top);
        cairo_line_to(cr, l + (r - l) * t, front);
    }
    const double mid = (top + front) / 2;
    cairo_move_to(cr, (l_top + l) / 2, mid);
    cairo_line_to(cr, (r_top + r) / 2, mid);
    cairo_stroke(cr);
    fill_rect(cr, l, front, r - l, bottom - front, 1.5, paint.symbol);
}

// A QR code's place: the font's QR symbol, dark on a white tile.
void qr_code(cairo_t* cr, double x, double y, double w, double h)
{
    const double m = std::fmin(w, h);
    fill_rect(cr, x + 1, y + 1, w - 2, h - 2, m * 0.08, colour::WHITE);
    draw_glyph(cr, icon::QR_CODE, x + w / 2, y + h / 2, std::round(m * 1.05), 0x000000);
}

void sliding_switch(cairo_t* cr, double x, double y, double w, double h, const Paint& paint, bool on)
{
    const double r = (h - 2) / 2;
    fill_rect(cr, x + 1, y + 1, w - 2, h - 2, r, paint.plate);
    set_rgb(cr, paint.accent);
    cairo_arc(cr, on ? x + w - 1 - r : x + 1 + r, y + h / 2, r - 2.5, 0, 2 * kPi);
    cairo_fill(cr);
}

// A progress step: a filled dot, or a ring for one to come.
void dot(cairo_t* cr, double x, double y, double w, double h, const Paint& paint, bool ring)
{
    const double m = std::fmin(w, h);
    set_rgb(cr, paint.symbol);
    if (ring) {
        cairo_arc(cr, x + w / 2, y + h / 2, m / 2 - 1.5, 0, 2 * kPi);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
    } else {
        cairo_arc(cr, x + w / 2, y + h / 2, m / 2 - 1, 0, 2 * kPi);
        cairo_fill(cr);
    }
}

// The chosen row: a light band, its edge and a check at its end; the row's
// own text shows through.
void selected_row(cairo_t* cr, double x, double y, double w, double h, const Paint& paint)
{
    rounded_rect(cr, x + 6.5, y + 4.5, w - 13, h - 9, 10);
    set_rgb(cr, paint.symbol, 0.16);
    cairo_fill_preserve(cr);
    set_rgb(cr, paint.symbol, 0.9);
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
    draw_glyph(cr, icon::CHECK, x + w - 32, y + h / 2, 26, paint.symbol);
}

// The wait ring: a tail that fades behind its head, so its turning shows.
void spinner(cairo_t* cr, double x, double y, double w, double h)
{
    const double m = std::fmin(w, h), line = m / 8, r = m / 2 - line / 2 - 1;
    const int steps = 24;
    cairo_set_line_width(cr, line);
    for (int i = 0; i < steps - 4; ++i) {
        const double a = -kPi / 2 + i * 2 * kPi / steps;
        set_rgb(cr, colour::BLUE, 0.1 + 0.9 * i / (steps - 5));
        cairo_arc(cr, x + w / 2, y + h / 2, r, a, a + 2 * kPi / steps + 0.02);
        cairo_stroke(cr);
    }
    const double head = -kPi / 2 + (steps - 4) * 2 * kPi / steps;
    set_rgb(cr, colour::WHITE);
    cairo_arc(cr, x + w / 2 + r * std::cos(head), y + h / 2 + r * std::sin(head), line * 0.7, 0, 2 * kPi);
    cairo_fill(cr);
}

uint32_t mix(uint32_t a, uint32_t b, double t)
{
    uint32_t out = 0;
    for (int shift : {16, 8, 0}) {
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

// A frame of the start animation: a ring of twelve dots whose bright head
// goes round, and a bar that fills over the 21 frames.
void boot_frame(cairo_t* cr, double w, double h, int frame, const Paint& paint)
{
    set_rgb(cr, paint.plate);
    cairo_paint(cr);
    const double cx = w / 2, cy = h / 2, ring = 40;
    for (int i = 0; i < 12; ++i) {
        const int behind = ((frame - i) % 12 + 12) % 12;
        const double a = -kPi / 2 + i * kPi / 6;
        set_rgb(cr, mix(paint.symbol, paint.accent, behind / 11.0));
        cairo_arc(cr, cx + ring * std::cos(a), cy + ring * std::sin(a), 5, 0, 2 * kPi);
        cairo_fill(cr);
    }
    const double full = w - 72;
    fill_rect(cr, 36, cy + 80, std::fmax(8, full * frame / 20), 6, 0, paint.symbol);
}

// The text's pieces that a line may break between: words, or single
// characters where the text has no spaces (Chinese).
std::vector<std::string> pieces(const std::string& text)
{
    std::vector<std::string> out;
    const bool words = text.find(' ') != std::string::npos;
    std::string piece;
    for (size_t i = 0; i < text.size();) {
        size_t len = 1;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0)
            len = 4;
        else if (c >= 0xE0)
            len = 3;
        else if (c >= 0xC0)
            len = 2;
        piece += text.substr(i, len);
        i += len;
        if (!words || text[i - 1] == ' ' || i >= text.size()) {
            // A line never starts with a comma or a full stop: they stay
            // with the character before them.
            static const std::string closing[] = {"，", "。", "、", "：", "；", "！", "？"};
            bool closes = false;
            for (const std::string& mark : closing)
                closes = closes || piece == mark;
            if (closes && !out.empty())
                out.back() += piece;
            else
                out.push_back(piece);
            piece.clear();
        }
    }
    return out;
}

// A speech bubble pointing up to the button that opened it, the sentence
// wrapped in it.
void hint_bubble(cairo_t* cr, const char* text, double x, double y, double w, double h)
{
    const double tail = 8;
    rounded_rect(cr, x + 1, y + tail + 1, w - 2, h - tail - 2, 10);
    cairo_move_to(cr, x + w - 34, y + tail + 1.5);
    cairo_line_to(cr, x + w - 24, y + 1);
    cairo_line_to(cr, x + w - 16, y + tail + 1.5);
    cairo_close_path(cr);
    set_rgb(cr, 0x424242);
    cairo_fill(cr);
    cairo_save(cr);
    cairo_set_font_face(cr, text_font());
    const double room_w = w - 20, room_h = h - tail - 14;
    std::vector<std::string> lines;
    double size = 15, line_h = 0;
    for (; size >= 8; size -= 1) {
        cairo_set_font_size(cr, size);
        lines.clear();
        std::string line;
        for (const std::string& piece : pieces(text)) {
            cairo_text_extents_t ext;
            cairo_text_extents(cr, (line + piece).c_str(), &ext);
            if (!line.empty() && ext.x_advance > room_w) {
                lines.push_back(line);
                line.clear();
            }
            line += piece;
        }
        lines.push_back(line);
        line_h = size * 1.3;
        if (line_h * lines.size() <= room_h)
            break;
    }
    cairo_restore(cr);
    const double first = y + tail + (h - tail) / 2 - line_h * (lines.size() - 1) / 2;
    for (size_t i = 0; i < lines.size(); ++i)
        draw_text_line(cr, lines[i].c_str(), x + w / 2, first + i * line_h, room_w, size, colour::WHITE);
}

} // namespace

namespace {

// The shapes drawn on the icon font's grid; false for the others.
bool draw_on_grid(cairo_t* cr, Shape shape, const Paint& paint)
{
    switch (shape) {
    case Shape::NOZZLE: nozzle(cr, paint.symbol); return true;
    case Shape::HEATED_BED: heated_bed(cr, paint.symbol); return true;
    case Shape::FAN: fan(cr, paint.symbol); return true;
    case Shape::SPOOL: spool(cr, paint.symbol); return true;
    case Shape::EXTRUDE: filament_move(cr, true, paint.symbol, paint.accent); return true;
    case Shape::RETRACT: filament_move(cr, false, paint.symbol, paint.accent); return true;
    case Shape::PRINTER: printer(cr, paint.symbol, paint.accent); return true;
    case Shape::USB_INSERT: usb_insert(cr, paint.symbol, paint.accent); return true;
    default: return false;
    }
}

} // namespace

void draw_built(cairo_t* cr, const Symbol& symbol, Look look, double x, double y, double w, double h)
{
    const Paint paint = paint_of(look);
    const double m = std::fmin(w, h);
    {
        // Illustrations keep a margin; icons fill their square as the font's do.
        Grid grid(cr, x + w / 2, y + h / 2, look == Look::PICTURE ? std::round(m * 0.9) : m);
        if (draw_on_grid(cr, symbol.shape, paint))
            return;
    }
    switch (symbol.shape) {
    case Shape::SHAKING_PRINTER:
    case Shape::SHAKEN_ONE_AXIS:
        shaking_printer(cr, x, y, w, h, paint, symbol.shape == Shape::SHAKEN_ONE_AXIS);
        break;
    case Shape::BUILD_PLATE: build_plate(cr, x, y, w, h, paint); break;
    case Shape::QR_CODE: qr_code(cr, x, y, w, h); break;
    case Shape::SWITCH: sliding_switch(cr, x, y, w, h, paint, look == Look::ON); break;
    case Shape::DOT: dot(cr, x, y, w, h, paint, look == Look::INACTIVE); break;
    case Shape::SELECTED_ROW: selected_row(cr, x, y, w, h, paint); break;
    case Shape::SPINNER: spinner(cr, x, y, w, h); break;
    case Shape::BOOT_FRAME: boot_frame(cr, w, h, symbol.size, paint); break;
    case Shape::HINT_BUBBLE: hint_bubble(cr, symbol.text, x, y, w, h); break;
    default: break;  // the grid's shapes above; the look draws glyphs, text and plates
    }
}

} // namespace sim_pictures
