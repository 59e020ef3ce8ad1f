// The refresh's renderer and the installation of the drawing half.
#include "ui/lvgl/draw/lv_disp_rotation.h"
#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/font/lv_text_layout.h"
#include "ui/lvgl/img/lv_fs.h"
#include "ui/lvgl/img/lv_img_decoder.h"
#include "ui/lvgl/lv_disp.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/widgets/lv_img.h"
#include "ui/lvgl/widgets/lv_label.h"

#include <cairo.h>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The draw buffer the renderer draws into, kept from one refresh to the next
// (the process has one display): its draw context is made again only when
// the display's buffer or resolution changes.
struct Target {
    void* buf = nullptr;
    lv_area_t screen{0, 0, -1, -1};
    lv_draw_ctx_t ctx{};
    std::vector<uint32_t> turned;  // the flushed area's pixels in the panel's order
};

Target& target()
{
    static Target t;
    return t;
}

// The context of the walk the renderer runs now; the draw steps draw only into it.
lv_draw_ctx_t* drawing = nullptr;

void set_clip(void* ctx, const lv_area_t* clip)
{
    static_cast<lv_draw_ctx_t*>(ctx)->clip_area = clip;
}

bool open_target(void* buf, lv_coord_t hor, lv_coord_t ver)
{
    Target& t = target();
    if (t.ctx.cairo != nullptr && t.buf == buf && t.screen.x2 == hor - 1 && t.screen.y2 == ver - 1)
        return true;
    if (t.ctx.cairo != nullptr)
        lv_draw_ctx_deinit(&t.ctx);
    t.buf = buf;
    t.screen = lv_area_t{0, 0, static_cast<lv_coord_t>(hor - 1), static_cast<lv_coord_t>(ver - 1)};
    lv_draw_ctx_init(&t.ctx, buf, &t.screen);
    t.turned.assign(static_cast<size_t>(hor) * ver, 0);
    return t.ctx.cairo != nullptr;
}

void flush(lv_disp_drv_t* drv, const lv_area_t& area, const uint32_t* pixels)
{
    drv->draw_buf->flushing = 1;
    drv->draw_buf->flushing_last = 1;
    drv->flush_cb(drv, &area, reinterpret_cast<lv_color_t*>(const_cast<uint32_t*>(pixels)));
    while (drv->draw_buf->flushing) {
        if (drv->wait_cb != nullptr)
            drv->wait_cb(drv);
        else
            std::this_thread::yield();
    }
}

void render(lv_disp_t* disp, const lv_area_t* area)
{
    lv_disp_drv_t* drv = disp->driver;
    if (drv == nullptr || drv->flush_cb == nullptr || drv->draw_buf == nullptr || drv->draw_buf->buf1 == nullptr)
        return;
    const bool turn = drv->sw_rotate && drv->rotated == LV_DISP_ROT_270;
    if (drv->rotated != LV_DISP_ROT_NONE && !turn)
        return;
    const lv_coord_t hor = lv_disp_get_hor_res(disp);
    const lv_coord_t ver = lv_disp_get_ver_res(disp);
    if (hor <= 0 || ver <= 0 || drv->draw_buf->size < static_cast<uint32_t>(hor) * static_cast<uint32_t>(ver) ||
        !open_target(drv->draw_buf->buf1, hor, ver))
        return;
    Target& t = target();
    // What no object covers shows white, the display's background.
    t.ctx.clip_area = area;
    lv_draw_rect_dsc_t white;
    lv_draw_rect_dsc_init(&white);
    lv_draw_rect(&t.ctx, &white, area);
    drawing = &t.ctx;
    lv_refr_objects(disp, area, &t.ctx, set_clip);
    drawing = nullptr;
    t.ctx.clip_area = t.ctx.buf_area;
    cairo_surface_flush(cairo_get_target(static_cast<cairo_t*>(t.ctx.cairo)));

    const uint32_t* screen = static_cast<const uint32_t*>(t.buf);
    const lv_coord_t w = lv_area_get_width(area);
    const lv_coord_t h = lv_area_get_height(area);
    if (turn) {
        const lv_area_t panel = lv_disp_rot270_area_to_panel(*area, ver);
        lv_disp_rot270_copy(screen, hor, *area, t.turned.data(), lv_area_get_width(&panel));
        flush(drv, panel, t.turned.data());
    } else if (w == hor) {
        flush(drv, *area, screen + static_cast<size_t>(area->y1) * hor);  // whole rows lie in one piece
    } else {
        for (lv_coord_t row = 0; row < h; ++row)
            std::memcpy(&t.turned[static_cast<size_t>(row) * w], screen + static_cast<size_t>(area->y1 + row) * hor + area->x1,
                        static_cast<size_t>(w) * 4);
        flush(drv, *area, t.turned.data());
    }
}

// The text size that gives a label its content size: wrapped at the label's
// content width unless the label is as wide as its text.
void measure_label(const lv_obj_t* label, const char* text, lv_point_t* size)
{
    lv_obj_t* obj = const_cast<lv_obj_t*>(label);
    const lv_font_t* font = lv_obj_get_style_text_font(obj, LV_PART_MAIN);
    if (font == nullptr || text == nullptr)
        return;
    lv_text_flag_t flag = lv_label_get_recolor(obj) ? LV_TEXT_FLAG_RECOLOR : LV_TEXT_FLAG_NONE;
    const lv_label_long_mode_t mode = lv_label_get_long_mode(obj);
    lv_coord_t max_width = LV_COORD_MAX;
    const lv_coord_t width = lv_obj_get_style_width(obj, LV_PART_MAIN);
    if (width == LV_SIZE_CONTENT || mode == LV_LABEL_LONG_SCROLL || mode == LV_LABEL_LONG_SCROLL_CIRCULAR)
        flag = static_cast<lv_text_flag_t>(flag | LV_TEXT_FLAG_EXPAND);
    else if (!LV_COORD_IS_SPEC(width))
        // The layout measures before it places the label: its set width holds, its coordinates may not yet.
        max_width = static_cast<lv_coord_t>(width - lv_obj_get_style_pad_left(obj, LV_PART_MAIN) -
                                            lv_obj_get_style_pad_right(obj, LV_PART_MAIN));
    else
        max_width = lv_obj_get_content_width(obj);
    lv_txt_get_size(size, text, font, lv_obj_get_style_text_letter_space(obj, LV_PART_MAIN),
                    lv_obj_get_style_text_line_space(obj, LV_PART_MAIN), max_width, flag);
}

} // namespace

void lv_draw_init()
{
    lv_fs_stdio_init();
    lv_disp_set_render_cb(render);
    lv_label_set_measure_cb(measure_label);
}

void lv_draw_deinit()
{
    lv_disp_set_render_cb(nullptr);
    lv_label_set_measure_cb(nullptr);
    Target& t = target();
    if (t.ctx.cairo != nullptr)
        lv_draw_ctx_deinit(&t.ctx);
    t = Target{};
}

lv_draw_ctx_t* lv_event_get_draw_ctx(lv_event_t* e)
{
    const lv_event_code_t code = lv_event_get_code(e);
    const bool draw_event = code >= LV_EVENT_DRAW_MAIN_BEGIN && code <= LV_EVENT_DRAW_POST_END;
    void* param = lv_event_get_param(e);
    return draw_event && drawing != nullptr && param == drawing ? drawing : nullptr;
}
