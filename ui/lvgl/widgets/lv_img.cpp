/*
 * Keeps an image's source and the way it is to be shown, and reports its size to the layout.
 * lv_img_set_src stores the source and reads its size through size_reader, which all images share;
 * the size event then hands that size on, and the draw event goes to lv_img_draw_step. Setters
 * that change the look invalidate the object so that it is drawn again.
 */
#include "ui/lvgl/widgets/lv_img.h"

#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/lv_private.h"

#include <cstdlib>
#include <cstring>

namespace {

// The size in the picture's header, read through the decoder (a file on a
// drive or a descriptor); a symbol has none yet.
bool header_size(const void* src, lv_coord_t* w, lv_coord_t* h)
{
    if (lv_img_src_get_type(src) == LV_IMG_SRC_SYMBOL)
        return false;
    lv_img_header_t header;
    if (lv_img_decoder_get_info(src, &header) != LV_RES_OK)
        return false;
    *w = static_cast<lv_coord_t>(header.w);
    *h = static_cast<lv_coord_t>(header.h);
    return true;
}

// Shared by every image and asked only while a source is being set.
lv_img_size_cb_t size_reader = header_size;

lv_img_t* as_img(const lv_obj_t* obj)
{
    return reinterpret_cast<lv_img_t*>(const_cast<lv_obj_t*>(obj));
}

// Goes by the stored src_type, so it must run before src_type takes the new source's type.
// Descriptors belong to the caller and are not freed.
void free_src(lv_img_t* img)
{
    if (img->src_type == LV_IMG_SRC_FILE || img->src_type == LV_IMG_SRC_SYMBOL)
        std::free(const_cast<void*>(img->src));
    img->src = nullptr;
}

void lv_img_constructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    lv_img_t* img = as_img(obj);
    // Tells the first free_src that there is no text to free.
    img->src_type = LV_IMG_SRC_UNKNOWN;
    img->zoom = 256;
    img->antialias = 1;
    img->pivot = lv_point_t{0, 0};
    lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
    lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
}

void lv_img_destructor(const lv_obj_class_t*, lv_obj_t* obj)
{
    free_src(as_img(obj));
}

void lv_img_event(const lv_obj_class_t* class_p, lv_event_t* e)
{
    if (lv_obj_event_base(class_p, e) != LV_RES_OK)
        return;
    // The point holds the largest size asked for so far, so it is only ever raised. The size is
    // that of the source, without zoom or angle.
    if (e->code == LV_EVENT_GET_SELF_SIZE) {
        lv_img_t* img = as_img(e->current_target);
        lv_point_t* p = static_cast<lv_point_t*>(e->param);
        if (img->w > p->x)
            p->x = img->w;
        if (img->h > p->y)
            p->y = img->h;
    }
    if (e->code == LV_EVENT_DRAW_MAIN)
        lv_img_draw_step(e->current_target, e);
}

} // namespace

const lv_obj_class_t lv_img_class = {
    &lv_obj_class, lv_img_constructor, lv_img_destructor, nullptr, lv_img_event, LV_SIZE_CONTENT,
    LV_SIZE_CONTENT, LV_OBJ_CLASS_EDITABLE_INHERIT, LV_OBJ_CLASS_GROUP_DEF_FALSE, sizeof(lv_img_t), "img",
};

lv_obj_t* lv_img_create(lv_obj_t* parent)
{
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_img_class, parent);
    if (obj != nullptr)
        lv_obj_class_init_obj(obj);
    return obj;
}

void lv_img_set_src(lv_obj_t* obj, const void* src)
{
    lv_img_t* img = as_img(obj);
    lv_obj_invalidate(obj);
    lv_img_src_t type = lv_img_src_get_type(src);
    const void* kept = src;
    // Texts are copied, so the caller may reuse its buffer; a descriptor is kept by pointer and
    // must outlive its use here.
    if (type == LV_IMG_SRC_FILE || type == LV_IMG_SRC_SYMBOL) {
        const char* text = static_cast<const char*>(src);
        char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
        std::strcpy(copy, text);
        kept = copy;
    }
    free_src(img);
    img->src = kept;
    img->src_type = type;
    // A source whose size cannot be read leaves the image at 0 by 0 instead of the previous
    // picture's size.
    img->w = 0;
    img->h = 0;
    if (size_reader != nullptr && src != nullptr) {
        lv_coord_t w = 0, h = 0;
        if (size_reader(src, &w, &h)) {
            img->w = w;
            img->h = h;
        }
    }
    // Each new source moves the pivot back to the centre, 50,20 for a picture of 101 by 40, so a
    // pivot of one's own must be set after the source.
    img->pivot = lv_point_t{static_cast<lv_coord_t>(img->w / 2), static_cast<lv_coord_t>(img->h / 2)};
    lv_private::mark_layout_dirty(obj);
    lv_obj_invalidate(obj);
}

// For a file or symbol this is the image's own copy, valid until the next source is set or the
// image is deleted.
const void* lv_img_get_src(lv_obj_t* obj)
{
    return as_img(obj)->src;
}

void lv_img_set_angle(lv_obj_t* obj, int16_t angle)
{
    // The remainder keeps the sign of the angle, so -900 stays -900 and the added turn makes it
    // 2700.
    int32_t normal = angle % 3600;
    if (normal < 0)
        normal += 3600;
    lv_img_t* img = as_img(obj);
    if (img->angle == normal)
        return;
    lv_obj_invalidate(obj);
    img->angle = static_cast<uint16_t>(normal);
    lv_obj_invalidate(obj);
}

uint16_t lv_img_get_angle(lv_obj_t* obj) { return as_img(obj)->angle; }

void lv_img_set_zoom(lv_obj_t* obj, uint16_t zoom)
{
    lv_img_t* img = as_img(obj);
    if (zoom == 0)
        zoom = 1;  // a zoom of 0 would make the image vanish for good
    lv_obj_invalidate(obj);
    img->zoom = zoom;
    lv_obj_invalidate(obj);
}

uint16_t lv_img_get_zoom(lv_obj_t* obj) { return as_img(obj)->zoom; }

void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y)
{
    as_img(obj)->pivot = lv_point_t{x, y};
    lv_obj_invalidate(obj);
}

void lv_img_get_pivot(lv_obj_t* obj, lv_point_t* pivot) { *pivot = as_img(obj)->pivot; }

void lv_img_set_offset_x(lv_obj_t* obj, lv_coord_t x)
{
    as_img(obj)->offset.x = x;
    lv_obj_invalidate(obj);
}

void lv_img_set_offset_y(lv_obj_t* obj, lv_coord_t y)
{
    as_img(obj)->offset.y = y;
    lv_obj_invalidate(obj);
}

void lv_img_set_antialias(lv_obj_t* obj, bool antialias) { as_img(obj)->antialias = antialias ? 1 : 0; }

// Images that already have a source keep their size until it is set again. With null, new sources
// get a size of 0 by 0.
void lv_img_set_size_cb(lv_img_size_cb_t size_cb) { size_reader = size_cb; }
