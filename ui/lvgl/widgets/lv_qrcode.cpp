/*
 * Turns data into a module matrix with libqrencode and paints it as filled rectangles. Size and
 * colours reach the constructor through file-level variables that the create function fills first.
 * Each update replaces the heap matrix and its width together, and the draw handler reads both.
 * Until the first successful update only the light square is drawn.
 */
#include "ui/lvgl/widgets/lv_qrcode.h"

#include "ui/lvgl/draw/lv_draw.h"

#include <qrencode.h>

#include <cstdlib>

namespace {

lv_qrcode_t* as_qr(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_qrcode_t*>(const_cast<lv_obj_t*>(obj));
}

// Colours and size come with create; the constructor takes them from here.
lv_coord_t pending_size = 100;
lv_color_t pending_dark;
lv_color_t pending_light;

void qrcode_draw_main(lv_obj_t* obj, lv_draw_ctx_t* ctx)
{
    lv_qrcode_t* qr = as_qr(obj);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_opa = LV_OPA_COVER;
    dsc.bg_color = qr->light_color;
    // Areas include their last pixel, hence the - 1 here and in the runs below.
    lv_area_t square{obj->coords.x1, obj->coords.y1, static_cast<lv_coord_t>(obj->coords.x1 + qr->size - 1),
                     static_cast<lv_coord_t>(obj->coords.y1 + qr->size - 1)};
    lv_draw_rect(ctx, &dsc, &square);
    if (qr->modules == nullptr || qr->width == 0)
        return;
    // Whole-pixel modules keep the edges sharp, and what is left over becomes the margin: size 100
    // with 21 modules gives scale 4 and a margin of (100 - 84) / 2 = 8.
    lv_coord_t scale = static_cast<lv_coord_t>(qr->size / qr->width);
    if (scale < 1)
        scale = 1;
    lv_coord_t margin = static_cast<lv_coord_t>((qr->size - scale * qr->width) / 2);
    dsc.bg_color = qr->dark_color;
    // A run of dark modules in a row is one rectangle.
    for (uint16_t y = 0; y < qr->width; ++y) {
        uint16_t x = 0;
        while (x < qr->width) {
            if (!qr->modules[y * qr->width + x]) {
                ++x;
                continue;
            }
            // The end is exclusive. Modules 1 1 1 0 at scale 4 and margin 8 give x 0 and end 3, so
            // one rectangle covers pixels 8 to 19 of the square.
            uint16_t end = x;
            while (end < qr->width && qr->modules[y * qr->width + end])
                ++end;
            lv_area_t run{static_cast<lv_coord_t>(square.x1 + margin + x * scale),
                          static_cast<lv_coord_t>(square.y1 + margin + y * scale),
                          static_cast<lv_coord_t>(square.x1 + margin + end * scale - 1),
                          static_cast<lv_coord_t>(square.y1 + margin + (y + 1) * scale - 1)};
            lv_draw_rect(ctx, &dsc, &run);
            x = end;
        }
    }
}

void qr_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_qrcode_t* qr = as_qr(obj);
    qr->size = pending_size;
    qr->dark_color = pending_dark;
    qr->light_color = pending_light;
    lv_obj_set_size(obj, pending_size, pending_size);
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SCROLLABLE);
}

void qr_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    // The matrix belongs to the object. One that was never updated holds null, which free accepts.
    std::free(as_qr(obj)->modules);
    as_qr(obj)->modules = nullptr;
}

void qr_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    if (e->code == LV_EVENT_DRAW_MAIN && e->param != nullptr)
        qrcode_draw_main(e->current_target, static_cast<lv_draw_ctx_t*>(e->param));
}

} // namespace

const lv_obj_class_t lv_qrcode_class = {
    &lv_obj_class, qr_constructor, qr_destructor, nullptr, qr_event, 100, 100,
    LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_qrcode_t), "qrcode",
};

lv_obj_t* lv_qrcode_create(lv_obj_t* parent, lv_coord_t size, lv_color_t dark_color, lv_color_t light_color)
{
    // These have to be set before lv_obj_class_init_obj, which runs the constructor that copies
    // them. They are shared by all QR codes, so creations must not overlap.
    pending_size = size;
    pending_dark = dark_color;
    pending_light = light_color;
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_qrcode_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

lv_res_t lv_qrcode_update(lv_obj_t* obj, const void* data, uint32_t data_len)
{
    if (data == nullptr || data_len == 0)
        return LV_RES_INV;
    // Version 0 lets the library choose the size. Nothing in the object has changed yet, so a null
    // result leaves the old matrix in place.
    QRcode* code = QRcode_encodeData(static_cast<int>(data_len), static_cast<const unsigned char*>(data), 0,
                                     QR_ECLEVEL_M);
    if (code == nullptr)
        return LV_RES_INV;
    // The matrix is square, one byte a module: width 21 takes 441 bytes.
    size_t count = static_cast<size_t>(code->width) * static_cast<size_t>(code->width);
    uint8_t* modules = static_cast<uint8_t*>(std::malloc(count));
    for (size_t i = 0; i < count; ++i)
        modules[i] = code->data[i] & 1;  // bit 0 is the module's colour; the rest says what it belongs to
    lv_qrcode_t* qr = as_qr(obj);
    // Matrix and width have to change together, since drawing finds a module at y * width + x. The
    // object keeps its own copy, so the library's result can be freed right after.
    std::free(qr->modules);
    qr->modules = modules;
    qr->width = static_cast<uint16_t>(code->width);
    QRcode_free(code);
    lv_obj_invalidate(obj);
    return LV_RES_OK;
}

const uint8_t* lv_qrcode_get_modules(const lv_obj_t* obj, uint16_t* width)
{
    const lv_qrcode_t* qr = as_qr(obj);
    *width = qr->width;
    // The matrix is still the object's: the next successful update or the deletion of the object
    // frees it, so the caller must not free or keep it.
    return qr->modules;
}

void lv_qrcode_delete(lv_obj_t* obj) { lv_obj_del(obj); }
