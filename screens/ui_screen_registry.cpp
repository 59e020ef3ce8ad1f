/*
 * Keeps a fixed table that pairs names with the screen objects built by the pages, so one page can
 * reach another by name alone. A builder makes a root, then records it under a name; later lookups
 * run through the table in either direction, name to object or object to name. The active-screen
 * and busy checks combine that table with what the display currently shows. A rebuild has to reset
 * the table before adding its screens again, because lookups stop at the first match and would
 * return the earlier objects.
 */
#include "screens/ui_screen_registry.h"

#include <cstring>

ScreenQueue ui_status_bar;

namespace {

// The screens by name, in their creation order.
struct NamedScreen {
    // Only the pointer is stored, so the text has to outlive the entry; string literals do.
    const char* name;
    lv_obj_t* obj;
};
constexpr int MAX_SCREENS = 40;
NamedScreen screens[MAX_SCREENS];
int screen_count = 0;

} // namespace

lv_obj_t* ui_screen_root_create(lv_coord_t width, lv_coord_t height)
{
    // With no parent, LVGL creates the object as a screen of its own, which is what lets it be
    // loaded on the display.
    lv_obj_t* root = lv_obj_create(nullptr);
    lv_obj_set_size(root, width, height);
    lv_obj_set_style_pad_all(root, 0, 0);
    lv_obj_set_style_border_width(root, 0, 0);
    lv_obj_set_style_bg_color(root, lv_color_hex(0xFF000000), 0);
    lv_obj_clear_flag(root, LV_OBJ_FLAG_SCROLLABLE);
    return root;
}

lv_obj_t* ui_screen_add(const char* name, lv_obj_t* obj)
{
    // With 40 entries recorded, a 41st screen is still returned to its builder and usable, but no
    // lookup by name or by object finds it.
    if (screen_count < MAX_SCREENS)
        screens[screen_count++] = NamedScreen{name, obj};
    return obj;
}

void ui_screen_registry_reset()
{
    // Old entries stay in the array and are overwritten by later adds; the LVGL objects themselves
    // are not deleted here.
    screen_count = 0;
}

lv_obj_t* ui_main_screen_obj()
{
    return ui_screen_named("main");
}

lv_obj_t* ui_screen_named(const char* name)
{
    for (int i = 0; i < screen_count; ++i)
        if (std::strcmp(screens[i].name, name) == 0)
            return screens[i].obj;
    return nullptr;
}

const char* ui_screen_name(const lv_obj_t* screen)
{
    if (screen == nullptr)
        return nullptr;
    for (int i = 0; i < screen_count; ++i)
        if (screens[i].obj == screen)
            return screens[i].name;
    return nullptr;
}

lv_obj_t* ui_active_screen()
{
    lv_disp_t* disp = lv_disp_get_default();
    return disp != nullptr ? lv_disp_get_scr_act(disp) : nullptr;
}

bool ui_busy_page_active()
{
    lv_obj_t* screen = ui_active_screen();
    // The null check comes first because an unregistered name also gives null: without it, no
    // active screen would equal a missing "printing" page and count as busy.
    return screen != nullptr && (screen == ui_screen_named("printing") || screen == ui_screen_named("vibration"));
}
