// Small helpers for the UI library's tests: objects named through their user
// data, and a log of the events they receive.
#pragma once

#include "tests/support/ui_harness.h"

#include <string>
#include <vector>

inline const char* obj_name(lv_obj_t* obj)
{
    if (obj == nullptr)
        return "none";
    return obj->user_data != nullptr ? static_cast<const char*>(obj->user_data) : "unnamed";
}

inline lv_obj_t* named(lv_obj_t* obj, const char* name)
{
    lv_obj_set_user_data(obj, const_cast<char*>(name));
    return obj;
}

// A plain box without theme padding or border, so coordinates read plainly.
inline lv_obj_t* plain_box(lv_obj_t* parent, const char* name, lv_coord_t x, lv_coord_t y, lv_coord_t w, lv_coord_t h)
{
    lv_obj_t* obj = named(lv_obj_create(parent), name);
    lv_obj_set_style_pad_all(obj, 0, 0);
    lv_obj_set_style_border_width(obj, 0, 0);
    lv_obj_set_pos(obj, x, y);
    lv_obj_set_size(obj, w, h);
    return obj;
}

inline lv_obj_t* named_screen(const char* name)
{
    lv_obj_t* scr = named(lv_obj_create(nullptr), name);
    lv_obj_set_style_pad_all(scr, 0, 0);
    return scr;
}

// Records "<object>:<code>" for each event of the listed codes an object
// receives (as current target).
struct EventLog {
    std::vector<std::string> lines;
    std::vector<lv_event_code_t> codes;

    explicit EventLog(std::vector<lv_event_code_t> wanted) : codes(std::move(wanted)) {}

    // Only for the wanted codes: the log may go before the objects do.
    void watch(lv_obj_t* obj)
    {
        for (lv_event_code_t code : codes)
            lv_obj_add_event_cb(obj, on_event, code, this);
    }

    static void on_event(lv_event_t* e)
    {
        EventLog* log = static_cast<EventLog*>(lv_event_get_user_data(e));
        log->lines.push_back(std::string(obj_name(lv_event_get_current_target(e))) + ":" +
                             std::to_string(static_cast<int>(lv_event_get_code(e))));
    }
};

// An event callback that counts: adds one to the int its user data points to.
inline void count_event(lv_event_t* e) { ++*static_cast<int*>(lv_event_get_user_data(e)); }
