/*
 * Draws LVGL's rectangles, labels, images and lines with Cairo onto a 32-bit pixel buffer in
 * memory. lv_draw_ctx_init() ties a Cairo context to the buffer and shifts it to screen
 * coordinates; the drawing calls work on that context until lv_draw_ctx_deinit() flushes and frees
 * it. A drawing call runs between begin(), which saves the state and clips to the visible part,
 * and end(), which restores it, so operators, clips and transforms do not leak from one call into
 * the next. Descriptors carry the style and start from their init functions' defaults.
 */
#include "ui/lvgl/draw/lv_draw.h"

#include "ui/lvgl/font/lv_ft_glyphs.h"
#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/img/lv_img_decoder.h"

#include <algorithm>
#include <cairo.h>
#include <cmath>

namespace {

// Below this opacity nothing is drawn, as in LVGL.
constexpr lv_opa_t OPA_MIN = 2;

cairo_t* cr_of(lv_draw_ctx_t* ctx)
{
    return static_cast<cairo_t*>(ctx->cairo);
}

// Corners are inclusive, so areas that share one column still meet: 0..9 and 9..20 give 9..9.
// `out` may be the same object as `a` or `b`, since each field is computed from the same field of
// the inputs; begin() relies on that.
bool intersect(const lv_area_t& a, const lv_area_t& b, lv_area_t* out)
{
    out->x1 = std::max(a.x1, b.x1);
    out->y1 = std::max(a.y1, b.y1);
    out->x2 = std::min(a.x2, b.x2);
    out->y2 = std::min(a.y2, b.y2);
    return out->x1 <= out->x2 && out->y1 <= out->y2;
}

// Saves the context and clips it to the draw area (and `within`, when
// given); false, with nothing saved, when nothing of it can be touched.
bool begin(lv_draw_ctx_t* ctx, const lv_area_t* within)
{
    lv_area_t clip = ctx->clip_area != nullptr ? *ctx->clip_area : *ctx->buf_area;
    if (!intersect(clip, *ctx->buf_area, &clip))
        return false;
    if (within != nullptr && !intersect(clip, *within, &clip))
        return false;
    cairo_t* cr = cr_of(ctx);
    cairo_save(cr);
    // Cairo's save does not cover the path, so one left over from earlier would otherwise join the
    // clip rectangle.
    cairo_new_path(cr);
    cairo_rectangle(cr, clip.x1, clip.y1, clip.x2 - clip.x1 + 1, clip.y2 - clip.y1 + 1);
    cairo_clip(cr);
    return true;
}

// Pairs with a begin() that returned true; after a false one nothing was saved, and a restore
// would be unmatched.
void end(lv_draw_ctx_t* ctx)
{
    cairo_restore(cr_of(ctx));
}

cairo_operator_t operator_of(lv_blend_mode_t mode)
{
    switch (mode) {
    case LV_BLEND_MODE_ADDITIVE:
        return CAIRO_OPERATOR_ADD;
    case LV_BLEND_MODE_SUBTRACTIVE:
        return CAIRO_OPERATOR_DIFFERENCE;
    case LV_BLEND_MODE_MULTIPLY:
        return CAIRO_OPERATOR_MULTIPLY;
    default:
        return CAIRO_OPERATOR_OVER;
    }
}

void set_color(cairo_t* cr, lv_color_t color, lv_opa_t opa)
{
    cairo_set_source_rgba(cr, color.ch.red / 255.0, color.ch.green / 255.0, color.ch.blue / 255.0, opa / 255.0);
}

// A rounded rectangle over whole pixels: x, y the top-left pixel's corner.
void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r)
{
    // A radius past half the shorter side would make the arcs overlap: 100 x 20 with r = 30 is
    // drawn with r = 10.
    r = std::min(r, std::min(w, h) / 2);
    if (r <= 0) {
        cairo_rectangle(cr, x, y, w, h);
        return;
    }
    // Starts a separate outline, so that no line is drawn from an earlier one's current point;
    // draw_ring() puts two in one path. Cairo joins the four arcs with the straight sides.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Limits the radius to half the shorter side, rounded down (15 pixels give 7), and raises a
// negative one to 0; border and outline derive their radii from the result.
lv_coord_t radius_of(const lv_draw_rect_dsc_t* dsc, const lv_area_t& a)
{
    const lv_coord_t half = static_cast<lv_coord_t>(std::min(lv_area_get_width(&a), lv_area_get_height(&a)) / 2);
    return std::max<lv_coord_t>(0, std::min(dsc->radius, half));
}

void draw_background(cairo_t* cr, const lv_draw_rect_dsc_t* dsc, const lv_area_t& a, lv_coord_t r)
{
    if (dsc->bg_opa < OPA_MIN)
        return;
    const double w = lv_area_get_width(&a);
    const double h = lv_area_get_height(&a);
    rounded_path(cr, a.x1, a.y1, w, h, r);
    const lv_grad_dsc_t& grad = dsc->bg_grad;
    if (grad.dir == LV_GRAD_DIR_NONE || grad.stops_count < 2) {
        set_color(cr, dsc->bg_color, dsc->bg_opa);
        cairo_fill(cr);
        return;
    }
    // The gradient spans the rectangle's full extent, not the clip, so a partial redraw matches
    // its surroundings. A direction other than horizontal runs top to bottom.
    cairo_pattern_t* pattern = grad.dir == LV_GRAD_DIR_HOR ? cairo_pattern_create_linear(a.x1, 0, a.x1 + w, 0)
                                                           : cairo_pattern_create_linear(0, a.y1, 0, a.y1 + h);
    for (int i = 0; i < grad.stops_count && i < LV_GRADIENT_MAX_STOPS; ++i) {
        const lv_color_t c = grad.stops[i].color;
        cairo_pattern_add_color_stop_rgba(pattern, grad.stops[i].frac / 255.0, c.ch.red / 255.0, c.ch.green / 255.0,
                                          c.ch.blue / 255.0, dsc->bg_opa / 255.0);
    }
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

// A ring between a rounded outer rectangle and an inner one: the border's
// inner edge moves in only on the sides that have a border.
void draw_ring(cairo_t* cr, const lv_area_t& outer, lv_coord_t r_outer, const lv_area_t& inner, lv_coord_t r_inner,
               lv_color_t color, lv_opa_t opa)
{
    // Under the even-odd rule a point inside both outlines is counted twice and stays unpainted,
    // which leaves the ring.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    rounded_path(cr, outer.x1, outer.y1, lv_area_get_width(&outer), lv_area_get_height(&outer), r_outer);
    // A border thicker than the area leaves no inner rectangle, and the outer one is filled solid.
    if (inner.x1 <= inner.x2 && inner.y1 <= inner.y2)
        rounded_path(cr, inner.x1, inner.y1, lv_area_get_width(&inner), lv_area_get_height(&inner), r_inner);
    set_color(cr, color, opa);
    cairo_fill(cr);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void draw_border(cairo_t* cr, const lv_draw_rect_dsc_t* dsc, const lv_area_t& a, lv_coord_t r)
{
    const lv_border_side_t side = dsc->border_side;
    if (dsc->border_width <= 0 || dsc->border_opa < OPA_MIN || (side & LV_BORDER_SIDE_FULL) == 0)
        return;
    const lv_coord_t bw = dsc->border_width;
    lv_area_t inner = a;
    if (side & LV_BORDER_SIDE_LEFT)
        inner.x1 = static_cast<lv_coord_t>(inner.x1 + bw);
    if (side & LV_BORDER_SIDE_RIGHT)
        inner.x2 = static_cast<lv_coord_t>(inner.x2 - bw);
    if (side & LV_BORDER_SIDE_TOP)
        inner.y1 = static_cast<lv_coord_t>(inner.y1 + bw);
    if (side & LV_BORDER_SIDE_BOTTOM)
        inner.y2 = static_cast<lv_coord_t>(inner.y2 - bw);
    // Keeps the inner corner concentric with the outer: r = 8 and a width of 3 give 5; a border
    // wider than r gives square inner corners.
    draw_ring(cr, a, r, inner, static_cast<lv_coord_t>(std::max(0, r - bw)), dsc->border_color, dsc->border_opa);
}

// Lies outside the rectangle, past a gap of outline_pad. With x1 = 10, a pad of 2 and a width of
// 3, inner.x1 is 8 and outer.x1 is 5, so columns 5 to 7 are painted.
void draw_outline(cairo_t* cr, const lv_draw_rect_dsc_t* dsc, const lv_area_t& a, lv_coord_t r)
{
    if (dsc->outline_width <= 0 || dsc->outline_opa < OPA_MIN)
        return;
    const lv_coord_t pad = dsc->outline_pad;
    const lv_coord_t grow = static_cast<lv_coord_t>(pad + dsc->outline_width);
    lv_area_t inner{static_cast<lv_coord_t>(a.x1 - pad), static_cast<lv_coord_t>(a.y1 - pad),
                    static_cast<lv_coord_t>(a.x2 + pad), static_cast<lv_coord_t>(a.y2 + pad)};
    lv_area_t outer{static_cast<lv_coord_t>(a.x1 - grow), static_cast<lv_coord_t>(a.y1 - grow),
                    static_cast<lv_coord_t>(a.x2 + grow), static_cast<lv_coord_t>(a.y2 + grow)};
    const lv_coord_t r_inner = static_cast<lv_coord_t>(r > 0 ? r + pad : 0);
    const lv_coord_t r_outer = static_cast<lv_coord_t>(r > 0 ? r_inner + dsc->outline_width : 0);
    draw_ring(cr, outer, r_outer, inner, r_inner, dsc->outline_color, dsc->outline_opa);
}

} // namespace

// Keeps the pointers it is given: `buf` and `buf_area` stay the caller's and must outlive the
// context. Rows are packed without padding, four bytes a pixel.
void lv_draw_ctx_init(lv_draw_ctx_t* ctx, void* buf, lv_area_t* buf_area)
{
    ctx->buf = buf;
    ctx->buf_area = buf_area;
    ctx->clip_area = buf_area;
    const int w = lv_area_get_width(buf_area);
    const int h = lv_area_get_height(buf_area);
    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(buf), CAIRO_FORMAT_ARGB32, w, h, w * 4);
    cairo_t* cr = cairo_create(surface);
    cairo_surface_destroy(surface);  // the context holds it
    // Screen coordinates: the buffer's first pixel is buf_area's top-left.
    cairo_translate(cr, -buf_area->x1, -buf_area->y1);
    ctx->cairo = cr;
}

void lv_draw_ctx_deinit(lv_draw_ctx_t* ctx)
{
    if (ctx->cairo != nullptr) {
        // Lets Cairo finish pending writes to the buffer before the caller reads it.
        cairo_surface_flush(cairo_get_target(cr_of(ctx)));
        cairo_destroy(cr_of(ctx));
    }
    ctx->cairo = nullptr;
}

// Gives border and outline an opaque colour but sets no width; with a width of 0 or less neither
// is drawn.
void lv_draw_rect_dsc_init(lv_draw_rect_dsc_t* dsc)
{
    *dsc = lv_draw_rect_dsc_t{};
    dsc->bg_color = lv_color_white();
    dsc->bg_grad.stops[0].color = lv_color_white();
    dsc->bg_grad.stops[1].color = lv_color_black();
    dsc->bg_grad.stops[1].frac = 0xFF;
    dsc->bg_grad.stops_count = 2;
    dsc->bg_opa = LV_OPA_COVER;
    dsc->border_color = lv_color_black();
    dsc->border_opa = LV_OPA_COVER;
    dsc->border_side = LV_BORDER_SIDE_FULL;
    dsc->outline_color = lv_color_black();
    dsc->outline_opa = LV_OPA_COVER;
}

void lv_draw_label_dsc_init(lv_draw_label_dsc_t* dsc)
{
    *dsc = lv_draw_label_dsc_t{};
    dsc->color = lv_color_black();
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_img_dsc_init(lv_draw_img_dsc_t* dsc)
{
    *dsc = lv_draw_img_dsc_t{};
    dsc->zoom = LV_IMG_ZOOM_NONE;
    dsc->recolor = lv_color_black();
    dsc->opa = LV_OPA_COVER;
    dsc->antialias = 1;
}

void lv_draw_line_dsc_init(lv_draw_line_dsc_t* dsc)
{
    *dsc = lv_draw_line_dsc_t{};
    dsc->color = lv_color_black();
    dsc->width = 1;
    dsc->opa = LV_OPA_COVER;
}

void lv_draw_rect(lv_draw_ctx_t* ctx, const lv_draw_rect_dsc_t* dsc, const lv_area_t* coords)
{
    // begin() comes last, so nothing is left saved on an early return. It gets no inner limit
    // because the outline lies outside `coords`.
    if (coords->x1 > coords->x2 || coords->y1 > coords->y2 || !begin(ctx, nullptr))
        return;
    cairo_t* cr = cr_of(ctx);
    cairo_set_operator(cr, operator_of(dsc->blend_mode));
    const lv_coord_t r = radius_of(dsc, *coords);
    draw_background(cr, dsc, *coords, r);
    draw_border(cr, dsc, *coords, r);
    draw_outline(cr, dsc, *coords, r);
    end(ctx);
}

// Draws a finished layout clipped to `coords`, so overflowing text is cut off. Glyph positions
// come from the layout; this adds alignment, offsets and colours.
void lv_draw_label_layout(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords,
                          const lv_text_layout_t* layout)
{
    if (dsc->opa < OPA_MIN || layout->font == nullptr || !begin(ctx, coords))
        return;
    cairo_t* cr = cr_of(ctx);
    cairo_set_operator(cr, operator_of(dsc->blend_mode));
    double clip_x1, clip_y1, clip_x2, clip_y2;
    cairo_clip_extents(cr, &clip_x1, &clip_y1, &clip_x2, &clip_y2);
    const lv_coord_t area_width = lv_area_get_width(coords);
    const lv_coord_t ascent = static_cast<lv_coord_t>(layout->line_height - layout->font->base_line);
    uint32_t source = 0;
    bool have_source = false;
    for (const lv_text_line_t& line : layout->lines) {
        const int top = coords->y1 + dsc->ofs_y + line.y;
        // Skips lines wholly outside the clip: with top 100 and height 20, a clip starting at 120
        // is already clear of it.
        if (top >= clip_y2 || top + layout->line_height <= clip_y1)
            continue;
        int left = coords->x1 + dsc->ofs_x;
        if (dsc->align == LV_TEXT_ALIGN_CENTER)
            left += (area_width - line.width) / 2;
        else if (dsc->align == LV_TEXT_ALIGN_RIGHT)
            left += area_width - line.width;
        const int baseline = top + ascent;
        for (uint32_t g = line.first_glyph; g < line.first_glyph + line.glyph_count; ++g) {
            const lv_text_glyph_t& glyph = layout->glyphs[g];
            lv_ft_glyph_t rendered;
            if (!lv_ft_glyph_get(layout->font, glyph.index, &rendered) || rendered.mask == nullptr)
                continue;
            const uint32_t color = glyph.color != 0 ? glyph.color : dsc->color.full | 0xFF000000u;
            if (!have_source || color != source) {
                lv_color_t c;
                c.full = color;
                set_color(cr, c, dsc->opa);
                source = color;
                have_source = true;
            }
            // Layout positions are in 1/64 pixel; adding 32 rounds to the nearest: 100 gives 132
            // >> 6 = 2. y counts upwards from the baseline, hence the minus below.
            const int x = left + ((glyph.x + 32) >> 6) + rendered.left;
            const int y = baseline - ((glyph.y + 32) >> 6) - rendered.top;
            cairo_mask_surface(cr, rendered.mask, x, y);
        }
        if (dsc->decor != LV_TEXT_DECOR_NONE && line.width > 0) {
            lv_color_t c = dsc->color;
            set_color(cr, c, dsc->opa);
            // The decoration replaced the source colour, so the next line's first glyph must set
            // its own again.
            have_source = false;
            const int thickness = std::max<int>(1, layout->font->underline_thickness);
            if (dsc->decor & LV_TEXT_DECOR_UNDERLINE)
                cairo_rectangle(cr, left, baseline - layout->font->underline_position, line.width, thickness);
            if (dsc->decor & LV_TEXT_DECOR_STRIKETHROUGH)
                cairo_rectangle(cr, left, baseline - ascent / 3, line.width, thickness);
            cairo_fill(cr);
        }
    }
    end(ctx);
}

void lv_draw_label(lv_draw_ctx_t* ctx, const lv_draw_label_dsc_t* dsc, const lv_area_t* coords, const char* txt)
{
    if (txt == nullptr || dsc->font == nullptr)
        return;
    // One layout kept for every call: a redraw of known texts allocates nothing.
    static lv_text_layout_t layout;
    // The layout is static, so calls must not overlap, as from two threads.
    lv_text_layout_params_t params;
    lv_text_layout_params_init(&params);
    params.text = txt;
    params.font = dsc->font;
    params.max_width = lv_area_get_width(coords);
    params.letter_space = dsc->letter_space;
    params.line_space = dsc->line_space;
    params.flag = dsc->flag;
    lv_text_layout(&layout, &params);
    lv_draw_label_layout(ctx, dsc, coords, &layout);
}

void lv_draw_img(lv_draw_ctx_t* ctx, const lv_draw_img_dsc_t* dsc, const lv_area_t* coords, const void* src)
{
    // A zoom of 0 would give Cairo a matrix it cannot invert, which puts the context in a lasting
    // error state.
    if (dsc->opa < OPA_MIN || dsc->zoom == 0)
        return;
    cairo_surface_t* picture = lv_img_decoder_open_surface(src);
    if (picture == nullptr)
        return;
    if (!begin(ctx, nullptr)) {
        cairo_surface_destroy(picture);
        return;
    }
    cairo_t* cr = cr_of(ctx);
    cairo_set_operator(cr, operator_of(dsc->blend_mode));
    const bool transformed = dsc->zoom != LV_IMG_ZOOM_NONE || dsc->angle % 3600 != 0;
    // Read from the last call back: the pivot moves to the origin, the picture is scaled and
    // turned about it, then the pivot lands at coords + pivot. With coords (100, 50) and pivot
    // (10, 10) that is (110, 60), whatever the zoom or angle.
    cairo_translate(cr, coords->x1 + dsc->pivot.x, coords->y1 + dsc->pivot.y);
    if (dsc->angle % 3600 != 0)
        cairo_rotate(cr, dsc->angle * M_PI / 1800.0);
    if (dsc->zoom != LV_IMG_ZOOM_NONE)
        cairo_scale(cr, dsc->zoom / 256.0, dsc->zoom / 256.0);
    cairo_translate(cr, -dsc->pivot.x, -dsc->pivot.y);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), !transformed    ? CAIRO_FILTER_NEAREST
                                                   : dsc->antialias ? CAIRO_FILTER_GOOD
                                                                    : CAIRO_FILTER_FAST);
    // Only the picture itself: a turned picture's source does not repeat
    // and paints nothing outside its edges.
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(picture), cairo_image_surface_get_height(picture));
    cairo_clip(cr);
    if (dsc->opa >= LV_OPA_COVER)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, dsc->opa / 255.0);
    if (dsc->recolor_opa >= OPA_MIN) {
        // The recolour mixes into the picture's own pixels: its alpha is the mask.
        set_color(cr, dsc->recolor, static_cast<lv_opa_t>(dsc->recolor_opa * dsc->opa / 255));
        cairo_mask_surface(cr, picture, 0, 0);
    }
    end(ctx);
    cairo_surface_destroy(picture);
}

void lv_draw_line(lv_draw_ctx_t* ctx, const lv_draw_line_dsc_t* dsc, const lv_point_t* p1, const lv_point_t* p2)
{
    if (dsc->width <= 0 || dsc->opa < OPA_MIN || !begin(ctx, nullptr))
        return;
    cairo_t* cr = cr_of(ctx);
    cairo_set_operator(cr, operator_of(dsc->blend_mode));
    // A line covers whole pixels across it: an odd width is centred on the
    // pixels' middle, an even one on their edge. Along a straight line it runs
    // from p1's pixel edge to p2's, so that lines that meet do not overlap.
    const double centre = (dsc->width & 1) ? 0.5 : 0.0;
    double x1 = p1->x, y1 = p1->y, x2 = p2->x, y2 = p2->y;
    // Width 3 at y = 10 is centred on 10.5 and covers rows 9 to 11; width 2 is centred on 10 and
    // covers rows 9 and 10. From x = 5 to x = 10 it fills columns 5 to 9.
    if (p1->y == p2->y) {
        y1 += centre;
        y2 += centre;
    } else if (p1->x == p2->x) {
        x1 += centre;
        x2 += centre;
    } else {
        // A slanted line has no pixel edge to keep to, so both ends go to their pixels' middles,
        // whatever the width.
        x1 += 0.5, y1 += 0.5, x2 += 0.5, y2 += 0.5;
    }
    set_color(cr, dsc->color, dsc->opa);
    cairo_set_line_width(cr, dsc->width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (dsc->dash_width > 0 && dsc->dash_gap > 0) {
        const double dashes[2] = {static_cast<double>(dsc->dash_width), static_cast<double>(dsc->dash_gap)};
        cairo_set_dash(cr, dashes, 2, 0);
    }
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    // Stroking also clears the path, so the round ends below start from an empty one.
    cairo_stroke(cr);
    // Each end is rounded on its own (Cairo caps both ends alike).
    const double radius = dsc->width / 2.0;
    // raw_end turns off both round ends. A round end is a full circle about the end point, so it
    // reaches half the width past it.
    if (!dsc->raw_end && dsc->round_start) {
        cairo_arc(cr, x1, y1, radius, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    if (!dsc->raw_end && dsc->round_end) {
        cairo_arc(cr, x2, y2, radius, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    end(ctx);
}
