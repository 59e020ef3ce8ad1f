// The drawing half joined to the object tree: the refresh's renderer, which
// redraws each invalidated area into the display's one full-screen draw
// buffer through the object walk, turns it for the panel and flushes it;
// and the draw steps of the base object, the label and the image, which
// fill the draw descriptors from an object's styles.
//
// lv_draw_init, once after lv_init, installs the renderer, the labels' text
// measure and the images' size reader, and registers the drive `S`. Without
// it the library stays headless: refreshes only forget their areas.
//
// The renderer draws a display whose driver has a draw buffer of at least
// the whole screen and a flush callback; any other display keeps what it
// shows. The buffer holds the portrait screen as the interface sees it
// (rows lv_disp_get_hor_res long). Each area is flushed on its own: under
// software rotation by 270 degrees (LV_DISP_ROT_270) as the panel area that
// lv_disp_rot270_area_to_panel gives, its pixels turned with the one
// mapping; unrotated as it is. The other rotations are not drawn (the panel
// of this device is turned by 270 degrees only). The flush callback must
// call lv_disp_flush_ready; the renderer waits for it (through the driver's
// wait_cb when it has one) before it reuses its turn buffer. Every flush is
// the last of its refresh as lv_disp_flush_is_last sees it: each area is
// complete once flushed.
#pragma once

#include "ui/lvgl/draw/lv_draw.h"
#include "ui/lvgl/lv_obj.h"

void lv_draw_init();
// Uninstalls it again and lets go of the draw buffer (tests that end a display).
void lv_draw_deinit();

// The drawing context of a draw event (LV_EVENT_DRAW_MAIN ... DRAW_POST_END)
// sent by the renderer; null for any other event, and for the walks that
// other code runs with contexts of its own.
lv_draw_ctx_t* lv_event_get_draw_ctx(lv_event_t* e);

// The descriptors as an object's styles of a part fill them, its opacity
// (the "opa" style) applied. The base object's draw step draws its
// background, border (after its children when border_post is set) and
// outline with the first; the label its text with the second; the image
// its picture with the third.
void lv_obj_init_draw_rect_dsc(lv_obj_t* obj, uint32_t part, lv_draw_rect_dsc_t* dsc);
void lv_obj_init_draw_label_dsc(lv_obj_t* obj, uint32_t part, lv_draw_label_dsc_t* dsc);
void lv_obj_init_draw_img_dsc(lv_obj_t* obj, uint32_t part, lv_draw_img_dsc_t* dsc);

// The draw steps the classes run on their draw events.
void lv_obj_draw_step(lv_obj_t* obj, lv_event_t* e);
void lv_label_draw_step(lv_obj_t* obj, lv_event_t* e);
void lv_img_draw_step(lv_obj_t* obj, lv_event_t* e);
