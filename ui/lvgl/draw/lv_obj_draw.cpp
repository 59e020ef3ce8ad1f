/*
 * Turns an object's resolved styles into draw descriptors and paints the base object, the label
 * and the image with them. Each draw step takes the context from the event, gives the descriptor
 * its defaults, lets the matching fill function overwrite the styled fields, adds what the widget
 * itself holds, and then calls the drawing layer. The fill functions leave the other fields alone,
 * so a descriptor must be initialised before it is filled. The steps share no state except the
 * label's static text layout, which relies on everything running on the UI thread.
 */
#include "ui/lvgl/draw/lv_obj_draw.h"

#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/widgets/lv_img.h"
#include "ui/lvgl/widgets/lv_label.h"

namespace {

// An opacity scaled by the object's own ("opa"), as LVGL mixes them.
lv_opa_t scaled(lv_opa_t value, lv_opa_t opa)
{
    // The product is worked out as an int, so it can't overflow the 8-bit type, and the division
    // rounds down: 128 under an object opacity of 128 gives 16384 / 255 = 64.
    return opa >= LV_OPA_COVER ? value : static_cast<lv_opa_t>(value * opa / 255);
}

bool is_draw_main(lv_event_t* e)
{
    return lv_event_get_code(e) == LV_EVENT_DRAW_MAIN;
}

} // namespace

void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* dsc)
{
    const lv_opa_t opa = lv_obj_get_style_opa(obj, part);
    dsc->radius = lv_obj_get_style_radius(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    dsc->bg_opa = scaled(lv_obj_get_style_bg_opa(obj, part), opa);
    dsc->bg_color = lv_obj_get_style_bg_color(obj, part);
    dsc->bg_grad.dir = lv_obj_get_style_bg_grad_dir(obj, part);
    dsc->bg_grad.stops_count = 2;
    // Both stops are filled whatever the direction is; with LV_GRAD_DIR_NONE the plain bg_color
    // counts instead. A gradient therefore runs from the background colour at 0 to the gradient
    // colour at 255.
    dsc->bg_grad.stops[0].color = dsc->bg_color;
    dsc->bg_grad.stops[0].frac = 0;
    dsc->bg_grad.stops[1].color = lv_obj_get_style_bg_grad_color(obj, part);
    dsc->bg_grad.stops[1].frac = 255;
    dsc->border_width = lv_obj_get_style_border_width(obj, part);
    dsc->border_color = lv_obj_get_style_border_color(obj, part);
    dsc->border_opa = scaled(lv_obj_get_style_border_opa(obj, part), opa);
    dsc->border_side = lv_obj_get_style_border_side(obj, part);
    dsc->outline_width = lv_obj_get_style_outline_width(obj, part);
    dsc->outline_color = lv_obj_get_style_outline_color(obj, part);
    dsc->outline_opa = scaled(lv_obj_get_style_outline_opa(obj, part), opa);
    dsc->outline_pad = lv_obj_get_style_outline_pad(obj, part);
}

void lv_obj_init_draw_label_dsc(lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* dsc)
{
    dsc->font = lv_obj_get_style_text_font(obj, part);
    dsc->color = lv_obj_get_style_text_color(obj, part);
    dsc->opa = scaled(lv_obj_get_style_text_opa(obj, part), lv_obj_get_style_opa(obj, part));
    dsc->letter_space = lv_obj_get_style_text_letter_space(obj, part);
    dsc->line_space = lv_obj_get_style_text_line_space(obj, part);
    dsc->decor = lv_obj_get_style_text_decor(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
    const lv_text_align_t align = lv_obj_get_style_text_align(obj, part);
    // AUTO is settled here as left, so the drawing layer gets a definite alignment.
    dsc->align = align == LV_TEXT_ALIGN_AUTO ? static_cast<lv_text_align_t>(LV_TEXT_ALIGN_LEFT) : align;
}

void lv_obj_init_draw_img_dsc(lv_obj_t* obj, uint32_t part, lv_draw_img_dsc_t* dsc)
{
    dsc->opa = scaled(lv_obj_get_style_img_opa(obj, part), lv_obj_get_style_opa(obj, part));
    dsc->recolor = lv_obj_get_style_img_recolor(obj, part);
    // The object's opacity is not mixed in here: it already fades the whole picture through opa,
    // while this value sets how strongly the tint covers the picture's own colours.
    dsc->recolor_opa = lv_obj_get_style_img_recolor_opa(obj, part);
    dsc->blend_mode = lv_obj_get_style_blend_mode(obj, part);
}

void lv_obj_draw_step(lv_obj_t* obj, lv_event_t* e)
{
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    // The context is null unless the renderer's own walk sent the event, and the second test drops
    // the other draw phases, so the object is painted once per walk.
    if (ctx == nullptr || !is_draw_main(e))
        return;
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    lv_obj_init_draw_rect_dsc(obj, LV_PART_MAIN, &dsc);
    lv_draw_rect(ctx, &dsc, &obj->coords);
}

void lv_label_draw_step(lv_obj_t* obj, lv_event_t* e)
{
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    if (ctx == nullptr || !is_draw_main(e))
        return;
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    lv_obj_init_draw_label_dsc(obj, LV_PART_MAIN, &dsc);
    const char* text = lv_label_get_text(obj);
    if (dsc.font == nullptr || text == nullptr)
        return;
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    const lv_label_long_mode_t mode = lv_label_get_long_mode(obj);
    // One layout for every label: a redraw of known texts allocates nothing.
    static lv_text_layout_t layout;
    lv_text_layout_params_t params;
    lv_text_layout_params_init(&params);
    params.text = text;
    params.font = dsc.font;
    params.max_width = lv_area_get_width(&content);
    params.max_height = lv_area_get_height(&content);
    params.letter_space = dsc.letter_space;
    params.line_space = dsc.line_space;
    // These flags must follow the same rules as measure_label in lv_refr_draw.cpp, or a label
    // sized by its text would be drawn with other line breaks than it was measured with.
    params.flag = lv_label_get_recolor(obj) ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;
    // A label as wide as its text, and a scrolling one, keep each line whole;
    // the scrolling modes show the start of the line until the label animates.
    if (lv_obj_get_style_width(obj, LV_PART_MAIN) == LV_SIZE_CONTENT || mode == LV_LABEL_LONG_SCROLL ||
        mode == LV_LABEL_LONG_SCROLL_CIRCULAR)
        params.flag = static_cast<lv_text_flag_t>(params.flag | LV_TEXT_FLAG_EXPAND);
    params.dots = mode == LV_LABEL_LONG_DOT;
    // This overwrites the layout left by the previous label, so it has to be drawn before another
    // label is laid out.
    lv_text_layout(&layout, &params);
    lv_draw_label_layout(ctx, &dsc, &content, &layout);
}

void lv_img_draw_step(lv_obj_t* obj, lv_event_t* e)
{
    lv_draw_ctx_t* ctx = lv_event_get_draw_ctx(e);
    if (ctx == nullptr || !is_draw_main(e))
        return;
    // The cast is unchecked: the step may run only for objects that really are images.
    const lv_img_t* img = reinterpret_cast<const lv_img_t*>(obj);
    if (img->src == nullptr || img->src_type == LV_IMG_SRC_SYMBOL || img->src_type == LV_IMG_SRC_UNKNOWN)
        return;
    lv_draw_img_dsc_t dsc;
    lv_draw_img_dsc_init(&dsc);
    lv_obj_init_draw_img_dsc(obj, LV_PART_MAIN, &dsc);
    dsc.angle = static_cast<int16_t>(img->angle);
    dsc.zoom = img->zoom;
    // The pivot counts from the picture's top-left corner, so it moves along with the offset
    // applied below.
    dsc.pivot = img->pivot;
    dsc.antialias = img->antialias;
    // The picture's unturned place: the content's top-left, moved by the
    // offset. A turned or zoomed picture draws within its object's area, as
    // the walk clips it there.
    lv_area_t content;
    lv_obj_get_content_coords(obj, &content);
    // Areas include their last pixel, hence the - 1: content at x 10, offset 5 and width 20 give
    // 15 to 34.
    const lv_area_t place{static_cast<lv_coord_t>(content.x1 + img->offset.x),
                          static_cast<lv_coord_t>(content.y1 + img->offset.y),
                          static_cast<lv_coord_t>(content.x1 + img->offset.x + img->w - 1),
                          static_cast<lv_coord_t>(content.y1 + img->offset.y + img->h - 1)};
    lv_draw_img(ctx, &dsc, &place, img->src);
}
