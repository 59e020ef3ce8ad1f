// The UI library the screens are written against: LVGL 8.3's calls,
// constants and behaviour for the objects, screens, events, input, timers
// and animations, the drawing (lv_draw_init joins it to the refresh), the
// FreeType fonts, and the widgets built so far.
#pragma once

#include "ui/lvgl/draw/lv_obj_draw.h"
#include "ui/lvgl/font/lv_freetype.h"
#include "ui/lvgl/lv_anim.h"
#include "ui/lvgl/lv_disp.h"
#include "ui/lvgl/lv_indev.h"
#include "ui/lvgl/lv_misc.h"
#include "ui/lvgl/lv_obj.h"
#include "ui/lvgl/lv_obj_style.h"
#include "ui/lvgl/lv_timer.h"
#include "ui/lvgl/lv_types.h"
#include "ui/lvgl/widgets/lv_btn.h"
#include "ui/lvgl/widgets/lv_img.h"
#include "ui/lvgl/widgets/lv_label.h"
#include "ui/lvgl/widgets/lv_bar.h"
#include "ui/lvgl/widgets/lv_imgbtn.h"
#include "ui/lvgl/widgets/lv_line.h"
#include "ui/lvgl/widgets/lv_msgbox.h"
#include "ui/lvgl/widgets/lv_qrcode.h"
#include "ui/lvgl/widgets/lv_tabview.h"
#include "ui/lvgl/widgets/lv_textarea.h"
