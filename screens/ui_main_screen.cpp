/*
 * Builds the main tab view with its own icon bar and keeps that bar in step with the chosen tab.
 * ui_main_create makes the screen, fills the page, icon and label arrays and only then calls the
 * tab builders, so they can already use the accessors. A tab change beeps, settles the extrusion
 * mode, loads the main screen and redraws the bar, while a refresh only redraws it.
 */
#include "screens/ui_main_screen.h"

#include "screens/ui_main_tabs.h"
#include "screens/ui_print_guard.h"
#include "screens/ui_services.h"
#include "screens/ui_texts.h"
#include "ui/ui_printer_api.h"

// The accessors take a null here as the sign that their arrays are not filled yet.
lv_obj_t* ui_main_screen = nullptr;

namespace {

constexpr lv_coord_t BAR_HEIGHT = 68;
constexpr uint32_t BAR_TEXT_COLOUR = 0xFF438DFF;
// Text numbers of the tab names, indexed like TAB_IMAGES and the arrays below by the UI_MAIN_TAB_
// constants; a reordered tab must move in all of them.
constexpr int TAB_NAME_TEXT[UI_MAIN_TABS] = {18, 19, 20};

struct TabLook {
    const char* active;
    const char* inactive;
};
constexpr TabLook TAB_IMAGES[UI_MAIN_TABS] = {
    {"S:/app/resources/images/20.png", "S:/app/resources/images/21.png"},
    {"S:/app/resources/images/22.png", "S:/app/resources/images/23.png"},
    {"S:/app/resources/images/24.png", "S:/app/resources/images/25.png"},
};

lv_obj_t* pages[UI_MAIN_TABS];
lv_obj_t* icons[UI_MAIN_TABS];
lv_obj_t* labels[UI_MAIN_TABS];

// lv_color_hex uses only the low 24 bits: 0xFF438DFF gives red 0x43, green 0x8D, blue 0xFF. The
// top byte has no effect, so opacity needs its own style call.
lv_color_t colour(uint32_t argb)
{
    return lv_color_hex(argb);
}

void redraw_bar(int active)
{
    for (int tab = 0; tab < UI_MAIN_TABS; ++tab) {
        lv_img_set_src(icons[tab], tab == active ? TAB_IMAGES[tab].active : TAB_IMAGES[tab].inactive);
        // The name is looked up again at each redraw, which is how a refresh after a language
        // change brings in the new text.
        const char* name = tab == active ? ui_text(TAB_NAME_TEXT[tab]) : "";
        lv_label_set_text(labels[tab], name != nullptr ? name : "");
    }
}

// Hands the extrusion mode to the host and shows the main screen again; a
// running print keeps the mode its file chose.
void send_extrusion_mode(const char* line)
{
    if (!ui_print_busy())
        ui_printer_api.send_gcode(line);
    // Runs even when the line was held back, so a tab change during a print still brings the main
    // screen up.
    lv_disp_load_scr(ui_main_screen);
}

} // namespace

void ui_main_tab_changed_handler(lv_event_t* event)
{
    lv_event_code_t code = lv_event_get_code(event);
    if (code != LV_EVENT_VALUE_CHANGED && code != LV_EVENT_REFRESH)
        return;
    int active = lv_tabview_get_tab_act(ui_main_screen);
    // The index selects array entries in redraw_bar, so anything outside 0 to 2 stops here.
    if (active < 0 || active >= UI_MAIN_TABS)
        return;
    // A refresh is not a key press: it must neither click nor change the extrusion mode.
    if (code == LV_EVENT_VALUE_CHANGED) {
        ui_key_beep(event);
        bool relative = active == UI_MAIN_TAB_TOOLS && ui_tools_filament_subtab_active();
        send_extrusion_mode(relative ? "M83" : "M82");
    }
    redraw_bar(active);
}

void ui_main_create()
{
    ui_main_screen = lv_tabview_create(nullptr, LV_DIR_BOTTOM, BAR_HEIGHT);
    lv_obj_set_size(ui_main_screen, 272, 480);
    lv_obj_clear_flag(ui_main_screen, LV_OBJ_FLAG_SCROLLABLE);
    for (int tab = 0; tab < UI_MAIN_TABS; ++tab) {
        // The button text is a blank because the visible names are the labels created on the icons
        // below.
        pages[tab] = lv_tabview_add_tab(ui_main_screen, " ");
        lv_obj_clear_flag(pages[tab], LV_OBJ_FLAG_SCROLLABLE);
    }
    lv_obj_add_event_cb(ui_main_screen, ui_main_tab_changed_handler, LV_EVENT_VALUE_CHANGED, nullptr);
    lv_obj_add_event_cb(ui_main_screen, ui_main_tab_changed_handler, LV_EVENT_REFRESH, nullptr);
    // An opaque black background (alpha 0xFF): the tab view of the library
    // starts transparent.
    lv_obj_set_style_bg_color(ui_main_screen, colour(0xFF000000), 0);
    lv_obj_set_style_bg_opa(ui_main_screen, LV_OPA_COVER, 0);
    // Tabs change only through the bar, never by swiping the content.
    lv_obj_clear_flag(lv_tabview_get_content(ui_main_screen), LV_OBJ_FLAG_SCROLLABLE);

    lv_obj_t* bar = lv_tabview_get_tab_btns(ui_main_screen);
    lv_obj_set_style_bg_color(bar, colour(0xFF000000), 0);
    lv_obj_set_style_text_color(bar, colour(BAR_TEXT_COLOUR), 0);
    // Hides the library's own mark of the checked button; the active icon and its name show the
    // choice instead.
    lv_obj_set_style_bg_opa(bar, LV_OPA_0, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_border_opa(bar, LV_OPA_0, LV_PART_ITEMS | LV_STATE_CHECKED);
    lv_obj_set_style_radius(bar, 18, 0);
    lv_obj_set_style_pad_all(bar, 0, 0);
    lv_obj_clear_flag(bar, LV_OBJ_FLAG_SCROLLABLE);

    // A dimmed plate behind the icons, passing presses on to the bar.
    lv_obj_t* plate = lv_btn_create(bar);
    // Two pixels wider than the 272-pixel screen and placed at x = -1, so it reaches one pixel
    // past both sides.
    lv_obj_set_size(plate, 274, 86);
    lv_obj_set_pos(plate, -1, 0);
    lv_obj_add_state(plate, LV_STATE_DISABLED);
    lv_obj_clear_flag(plate, LV_OBJ_FLAG_SCROLLABLE);
    lv_obj_add_flag(plate, LV_OBJ_FLAG_EVENT_BUBBLE);
    lv_obj_set_style_radius(plate, 18, 0);
    lv_obj_set_style_bg_color(plate, colour(0xFF000000), 0);
    // 76 of 255 is about 30 % opacity.
    lv_obj_set_style_bg_opa(plate, 76, 0);
    // The first child is drawn first, which keeps the plate beneath the icons.
    lv_obj_move_to_index(plate, 0);

    for (int tab = 0; tab < UI_MAIN_TABS; ++tab) {
        icons[tab] = lv_img_create(bar);
        lv_obj_set_size(icons[tab], 90, 68);
        // A 91-pixel pitch with 90-pixel icons leaves a one-pixel gap: x is 0, 91 and 182, and the
        // last icon ends at 272, the screen width.
        lv_obj_set_pos(icons[tab], static_cast<lv_coord_t>(tab * 91), 0);
        lv_obj_add_flag(icons[tab], LV_OBJ_FLAG_EVENT_BUBBLE);
        // Tab 0 starts as the active one, matching the tab a new tab view opens on.
        lv_img_set_src(icons[tab], tab == 0 ? TAB_IMAGES[tab].active : TAB_IMAGES[tab].inactive);

        // The label is a child of its icon, so the alignment below is relative to the icon and not
        // to the bar.
        labels[tab] = lv_label_create(icons[tab]);
        lv_obj_align(labels[tab], LV_ALIGN_BOTTOM_MID, 0, -9);
        if (const lv_font_t* font = ui_font(14))
            lv_obj_set_style_text_font(labels[tab], font, 0);
        lv_obj_set_style_text_color(labels[tab], colour(BAR_TEXT_COLOUR), 0);
        lv_obj_add_flag(labels[tab], LV_OBJ_FLAG_EVENT_BUBBLE);
        const char* name = ui_text(TAB_NAME_TEXT[tab]);
        lv_label_set_text(labels[tab], name != nullptr ? name : "");
        // Only the active tab shows its name.
        if (tab != 0)
            lv_label_set_text(labels[tab], "");
    }

    for (lv_obj_t* page : pages)
        lv_obj_set_style_pad_all(page, 0, 0);
    // The builders run last, when the pages have their final padding and flags.
    ui_print_tab_create(pages[UI_MAIN_TAB_PRINT]);
    ui_tools_tab_create(pages[UI_MAIN_TAB_TOOLS]);
    ui_settings_tab_create(pages[UI_MAIN_TAB_SETTINGS]);
    ui_more_settings_create();
}

lv_obj_t* ui_main_tab_page(int tab)
{
    return tab >= 0 && tab < UI_MAIN_TABS && ui_main_screen != nullptr ? pages[tab] : nullptr;
}

lv_obj_t* ui_main_tab_icon(int tab)
{
    return tab >= 0 && tab < UI_MAIN_TABS && ui_main_screen != nullptr ? icons[tab] : nullptr;
}

lv_obj_t* ui_main_tab_label(int tab)
{
    return tab >= 0 && tab < UI_MAIN_TABS && ui_main_screen != nullptr ? labels[tab] : nullptr;
}
