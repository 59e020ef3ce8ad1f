// The UI library on a fake clock, for tests: a 272 x 480 display that draws
// nothing, a pointer whose state the test sets, and the helpers the screen
// tests use: advance the clock (running lv_timer_handler as the UI loop
// does), press, release and tap through the library's real input path, find
// a visible object by its text or image source, its centre, and a dump of
// the tree. One harness at a time: the library is one per process.
#pragma once

#include "ui/lvgl/lvgl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class UiHarness {
public:
    // The panel's resolution and the display's rotation; the default is the
    // interface's own portrait screen, unrotated.
    explicit UiHarness(lv_coord_t hor_res = 272, lv_coord_t ver_res = 480, lv_disp_rot_t rotated = LV_DISP_ROT_NONE)
    {
        now_ms() = 1000;
        lv_tick_set_source([] { return now_ms(); });
        lv_init();
        lv_disp_drv_init(&disp_drv_);
        disp_drv_.hor_res = hor_res;
        disp_drv_.ver_res = ver_res;
        disp_drv_.rotated = rotated;
        disp_drv_.sw_rotate = rotated != LV_DISP_ROT_NONE;
        disp_ = lv_disp_drv_register(&disp_drv_);
        lv_indev_drv_init(&indev_drv_);
        indev_drv_.type = LV_INDEV_TYPE_POINTER;
        indev_drv_.user_data = this;
        indev_drv_.read_cb = [](lv_indev_drv_t* drv, lv_indev_data_t* data) {
            UiHarness* self = static_cast<UiHarness*>(drv->user_data);
            data->point = self->point_;
            data->state = self->pressed_ ? LV_INDEV_STATE_PRESSED : LV_INDEV_STATE_RELEASED;
        };
        indev_ = lv_indev_drv_register(&indev_drv_);
    }
    ~UiHarness()
    {
        lv_deinit();
        lv_tick_set_source(nullptr);
    }
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    lv_disp_t* disp() const { return disp_; }
    lv_indev_t* indev() const { return indev_; }
    static uint32_t now() { return now_ms(); }

    // Moves the clock in the UI loop's 10 ms steps, running the timers after each.
    void advance(uint32_t ms)
    {
        while (ms > 0) {
            uint32_t step = ms < 10 ? ms : 10;
            now_ms() += step;
            ms -= step;
            lv_timer_handler();
        }
    }

    // Press, move and release in the panel's own coordinates, each held until
    // the input device has read it.
    void press(lv_point_t point)
    {
        point_ = point;
        pressed_ = true;
        advance(LV_INDEV_DEF_READ_PERIOD);
    }
    void press(lv_coord_t x, lv_coord_t y) { press(lv_point_t{x, y}); }
    void release()
    {
        pressed_ = false;
        advance(LV_INDEV_DEF_READ_PERIOD);
    }
    void tap(lv_point_t point)
    {
        press(point);
        release();
    }
    void tap(lv_coord_t x, lv_coord_t y) { tap(lv_point_t{x, y}); }
    // Taps the centre of an object (on an unrotated display).
    void tap(const lv_obj_t* obj) { tap(centre(obj)); }

    static lv_point_t centre(const lv_obj_t* obj)
    {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        return lv_point_t{static_cast<lv_coord_t>((a.x1 + a.x2) / 2), static_cast<lv_coord_t>((a.y1 + a.y2) / 2)};
    }

    // A visible object (on the active screen or a layer) whose label text or
    // image file (an image button's: the picture it shows now) is the one
    // given, topmost first; null when there is none.
    static lv_obj_t* find_by_text(const char* text)
    {
        return find_visible([&](lv_obj_t* obj) {
            return lv_obj_check_type(obj, &lv_label_class) && std::strcmp(lv_label_get_text(obj), text) == 0;
        });
    }
    static lv_obj_t* find_by_img_src(const char* src)
    {
        return find_visible([&](lv_obj_t* obj) {
            // An image button by the picture it shows in its state now.
            if (lv_obj_check_type(obj, &lv_imgbtn_class)) {
                const void* shown = lv_imgbtn_get_src_middle(obj, lv_imgbtn_get_shown_state(obj));
                return shown != nullptr && lv_img_src_get_type(shown) == LV_IMG_SRC_FILE &&
                       std::strcmp(static_cast<const char*>(shown), src) == 0;
            }
            if (!lv_obj_check_type(obj, &lv_img_class))
                return false;
            const void* own = lv_img_get_src(obj);
            return own != nullptr && lv_img_src_get_type(own) == LV_IMG_SRC_FILE &&
                   std::strcmp(static_cast<const char*>(own), src) == 0;
        });
    }

    // One line per object, indented by depth: its class, coordinates, flags
    // that matter to input, its text or image source.
    static std::string dump_tree(const lv_obj_t* root)
    {
        std::string out;
        dump(root, 0, &out);
        return out;
    }

private:
    static uint32_t& now_ms()
    {
        static uint32_t now = 0;
        return now;
    }

    template <typename Match>
    static lv_obj_t* find_in(lv_obj_t* obj, Match& match)
    {
        if (obj == nullptr || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
            return nullptr;
        for (int32_t i = static_cast<int32_t>(lv_obj_get_child_cnt(obj)) - 1; i >= 0; --i) {
            lv_obj_t* found = find_in(lv_obj_get_child(obj, i), match);
            if (found != nullptr)
                return found;
        }
        return match(obj) ? obj : nullptr;
    }

    template <typename Match>
    static lv_obj_t* find_visible(Match match)
    {
        for (lv_obj_t* root : {lv_layer_sys(), lv_layer_top(), lv_scr_act()}) {
            lv_obj_t* found = find_in(root, match);
            if (found != nullptr)
                return found;
        }
        return nullptr;
    }

    static void dump(const lv_obj_t* obj, int depth, std::string* out)
    {
        lv_area_t a;
        lv_obj_get_coords(obj, &a);
        char line[160];
        std::snprintf(line, sizeof line, "%*s%s (%d,%d)-(%d,%d)", depth * 2, "", obj->class_p->name, a.x1, a.y1,
                      a.x2, a.y2);
        *out += line;
        if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN))
            *out += " hidden";
        if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICKABLE))
            *out += " clickable";
        if (lv_obj_has_state(obj, LV_STATE_CHECKED))
            *out += " checked";
        if (lv_obj_has_state(obj, LV_STATE_DISABLED))
            *out += " disabled";
        if (lv_obj_check_type(obj, &lv_label_class))
            *out += std::string(" \"") + lv_label_get_text(obj) + "\"";
        if (lv_obj_check_type(obj, &lv_img_class)) {
            const void* src = lv_img_get_src(const_cast<lv_obj_t*>(obj));
            if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE)
                *out += std::string(" src=") + static_cast<const char*>(src);
        }
        if (lv_obj_check_type(obj, &lv_imgbtn_class)) {
            lv_obj_t* btn = const_cast<lv_obj_t*>(obj);
            const void* src = lv_imgbtn_get_src_middle(btn, lv_imgbtn_get_shown_state(btn));
            if (src != nullptr && lv_img_src_get_type(src) == LV_IMG_SRC_FILE)
                *out += std::string(" src=") + static_cast<const char*>(src);
        }
        *out += "\n";
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i)
            dump(lv_obj_get_child(obj, static_cast<int32_t>(i)), depth + 1, out);
    }

    lv_disp_drv_t disp_drv_{};
    lv_indev_drv_t indev_drv_{};
    lv_disp_t* disp_ = nullptr;
    lv_indev_t* indev_ = nullptr;
    lv_point_t point_{0, 0};
    bool pressed_ = false;
};
