// The library's own bookkeeping, shared by its source files only.
#pragma once

#include "ui/lvgl/lv_disp.h"
#include "ui/lvgl/lv_indev.h"
#include "ui/lvgl/lv_obj.h"
#include "ui/lvgl/lv_obj_style.h"

#include <vector>

struct LvLocalStyle {
    lv_style_selector_t selector;
    lv_style_prop_t prop;
    lv_style_value_t value;
};

struct LvStyleRef {
    lv_style_selector_t selector;
    lv_style_t* style;
};

struct _lv_obj_spec_attr_t {
    std::vector<lv_obj_t*> children;
    std::vector<lv_event_dsc_t*> events;
    std::vector<LvLocalStyle> local_styles;
    std::vector<LvStyleRef> shared_styles;  // in the order added
    std::vector<LvLocalStyle> theme_styles;
    lv_disp_t* disp = nullptr;  // of a screen or layer (no parent)
    lv_point_t scroll{0, 0};    // how far the content is scrolled (positive: down, right)
    lv_coord_t ext_click_pad = 0;
    lv_coord_t ext_draw_size = 0;  // drawn this far outside the area (lv_obj_refresh_ext_draw_size)
    bool layout_dirty = true;   // of a screen or layer: its tree must be laid out again
    bool deleting = false;      // its deletion has begun (its DELETE handlers run)
    bool deleted = false;       // deleted, waiting for the dispatch to end to be freed
};

namespace lv_private {

struct Globals {
    bool initialized = false;
    uint32_t (*tick_source)() = nullptr;
    uint32_t sys_time = 0;
    std::vector<lv_disp_t*> displays;
    lv_disp_t* default_disp = nullptr;
    std::vector<lv_indev_t*> indevs;
    lv_indev_t* indev_act = nullptr;
    lv_event_t* event_head = nullptr;
    int dispatch_depth = 0;
    std::vector<lv_obj_t*> graveyard;
    bool layout_dirty = true;      // some screen's layout is out of date
    bool layout_all_dirty = true;  // every screen's
    lv_disp_render_cb_t render_cb = nullptr;
};

Globals& globals();

// Areas, inclusive on both ends.
bool area_intersect(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);
bool area_is_in(const lv_area_t* inner, const lv_area_t* holder);
bool area_is_point_on(const lv_area_t* a, const lv_point_t* p);
void area_join(lv_area_t* result, const lv_area_t* a, const lv_area_t* b);

// Object internals.
void timers_init();
void timers_deinit();
void anims_init();
void anims_deinit();
void disp_deinit_all();
void indev_deinit_all();
void indev_forget_obj(lv_obj_t* obj);
void disp_forget_screen(lv_disp_t* disp, lv_obj_t* scr);
lv_obj_t* layer_create(lv_disp_t* disp);
void theme_apply(lv_obj_t* obj);
// The layout of the object's screen (or layer) must be brought up to date;
// null: of every screen.
void mark_layout_dirty(const lv_obj_t* obj);
void update_layout_all();
// Called when the outermost event dispatch returns: frees what was deleted.
void free_graveyard();
void obj_del_now(lv_obj_t* obj);

} // namespace lv_private
